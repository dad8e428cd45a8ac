#pragma once
// Test-time certificates and the loopback HTTPS reception service (serveur_https.py), started
// and stopped by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "envoi/service_essai.hpp"

extern char** environ;

namespace essai {

namespace fs = std::filesystem;

inline fs::path dossier_temporaire(const char* prefixe) {
    std::string modele = (fs::temp_directory_path() / (std::string(prefixe) + "XXXXXX")).string();
    if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp");
    return modele;
}

// The test certificates of autorite_essai.sh (beside serveur_https.py), for this run only: "ac"
// signs the server's certificates (serveur: localhost and 127.0.0.1; autre_nom: a name we never
// connect to), "autre_ac" signs nothing we serve.
class Certificats {
public:
    Certificats() : dossier_(dossier_temporaire("envoi_ac_")) {
        const auto script = fs::path(RELEVE_SERVEUR_HTTPS).parent_path() / "autorite_essai.sh";
        const std::string commande = "sh '" + script.string() + "' '" + dossier_.string() + "'";
        if (std::system(commande.c_str()) != 0) throw std::runtime_error("échec : " + commande);
    }
    ~Certificats() {
        std::error_code ec;
        fs::remove_all(dossier_, ec);
    }
    const fs::path& dossier() const { return dossier_; }
    fs::path ac() const { return dossier_ / "ac.pem"; }
    fs::path autre_ac() const { return dossier_ / "autre_ac.pem"; }

private:
    fs::path dossier_;
};

// One server process per test, with its own folder of recordings; stopped by its pid.
class Serveur : public DossierService {
public:
    Serveur(const Certificats& certificats) {
        dossier_ = dossier_temporaire("envoi_srv_");
        const std::string script = RELEVE_SERVEUR_HTTPS;
        const std::string certs = certificats.dossier().string();
        const std::string dossier = dossier_.string();
        std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                                const_cast<char*>(certs.c_str()), const_cast<char*>(dossier.c_str()), nullptr};
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("python3 introuvable");
        // A loaded machine can take many seconds to start Python and its TLS module.
        for (int i = 0; i < 2400 && !fs::exists(dossier_ / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!fs::exists(dossier_ / "port")) {
            // No destructor runs for a constructor that throws: stop the server here.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            throw std::runtime_error("le serveur HTTPS d'essai n'a pas démarré");
        }
        lire_port();
    }
    ~Serveur() {
        kill(pid_, SIGKILL);
        int statut = 0;
        waitpid(pid_, &statut, 0);
        std::error_code ec;
        fs::remove_all(dossier_, ec);
    }

private:
    pid_t pid_ = -1;
};

#if defined(RELEVE_PROXY_ESSAI)
// The loopback CONNECT proxy (proxy_essai.py): "ouvert", "basic:USER:PASSWORD" or "refus".
class ProxyEssai {
public:
    explicit ProxyEssai(const std::string& mode) : dossier_(dossier_temporaire("envoi_proxy_")) {
        const std::string script = RELEVE_PROXY_ESSAI;
        const std::string dossier = dossier_.string();
        std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                                const_cast<char*>(dossier.c_str()), const_cast<char*>(mode.c_str()), nullptr};
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("python3 introuvable");
        for (int i = 0; i < 2400 && !fs::exists(dossier_ / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!fs::exists(dossier_ / "port")) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            throw std::runtime_error("le proxy d'essai n'a pas démarré");
        }
        port_ = std::stoi(lire(dossier_ / "port"));
    }
    ~ProxyEssai() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        std::error_code ec;
        fs::remove_all(dossier_, ec);
    }
    ProxyEssai(const ProxyEssai&) = delete;
    ProxyEssai& operator=(const ProxyEssai&) = delete;

    std::string adresse() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // Every CONNECT line received, and every octet the clients sent.
    std::string connect() const { return lire(dossier_ / "connect"); }
    std::string vu() const { return lire(dossier_ / "vu"); }

private:
    fs::path dossier_;
    pid_t pid_ = -1;
    int port_ = 0;
};
#endif

}  // namespace essai

#pragma once
// Test-time certificates and the loopback HTTPS reception service (serveur_https.py), started
// and stopped by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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

// A loopback port on which nothing listens.
inline int port_libre() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

// Starts "python3 script args..." and waits until it writes the file "port" in `dossier`
// (a loaded machine can take many seconds to start Python and its TLS module). Throws
// "<quoi> n'a pas démarré" after stopping it when it never does.
inline pid_t lancer_python(const std::string& script, std::vector<std::string> arguments, const fs::path& dossier,
                           const std::string& quoi) {
    arguments.insert(arguments.begin(), {"python3", script});
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("python3 introuvable");
    for (int i = 0; i < 2400 && !fs::exists(dossier / "port"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!fs::exists(dossier / "port")) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error(quoi + " n'a pas démarré");
    }
    return pid;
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
        // No destructor runs for a constructor that throws: lancer_python stops what it started.
        pid_ = lancer_python(RELEVE_SERVEUR_HTTPS, {certificats.dossier().string(), dossier_.string()}, dossier_,
                             "le serveur HTTPS d'essai");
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
        pid_ = lancer_python(RELEVE_PROXY_ESSAI, {dossier_.string(), mode}, dossier_, "le proxy d'essai");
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

#pragma once
// Test-time certificates and the loopback HTTPS reception service (serveur_https.py).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace essai {

namespace fs = std::filesystem;

inline fs::path dossier_temporaire(const char* prefixe) {
    std::string modele = (fs::temp_directory_path() / (std::string(prefixe) + "XXXXXX")).string();
    if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp");
    return modele;
}

inline std::string lire(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void ecrire(const fs::path& chemin, const std::string& contenu) {
    std::ofstream(chemin, std::ios::binary) << contenu;
}

// A file removed when the scope ends, also on failure (and a leftover of an earlier run first).
class Temporaire {
public:
    explicit Temporaire(fs::path chemin) : chemin_(std::move(chemin)) { effacer(); }
    ~Temporaire() { effacer(); }
    Temporaire(const Temporaire&) = delete;
    Temporaire& operator=(const Temporaire&) = delete;

private:
    void effacer() const {
        std::error_code ec;
        fs::remove(chemin_, ec);
    }
    fs::path chemin_;
};

// Two certificate authorities made with openssl for this run only: "ac" signs the server's
// certificates (serveur: localhost and 127.0.0.1; autre_nom: a name we never connect to),
// "autre_ac" signs nothing we serve.
class Certificats {
public:
    Certificats() : dossier_(dossier_temporaire("envoi_ac_")) {
        const auto d = dossier_.string();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string journal = " >>'" + d + "/openssl.log' 2>&1";
        for (const char* ac : {"ac", "autre_ac"}) {
            lancer("openssl req -x509" + ec + " -days 2 -subj '/CN=Essai " + ac + "'" + " -keyout '" + d + "/" + ac +
                   ".key' -out '" + d + "/" + ac + ".pem'" +
                   " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" + journal);
        }
        feuille("serveur", "DNS:localhost,IP:127.0.0.1", journal);
        feuille("autre_nom", "DNS:ailleurs.invalid", journal);
    }
    ~Certificats() {
        std::error_code ec;
        fs::remove_all(dossier_, ec);
    }
    const fs::path& dossier() const { return dossier_; }
    fs::path ac() const { return dossier_ / "ac.pem"; }
    fs::path autre_ac() const { return dossier_ / "autre_ac.pem"; }

private:
    static void lancer(const std::string& commande) {
        if (std::system(commande.c_str()) != 0) throw std::runtime_error("échec : " + commande);
    }
    void feuille(const std::string& nom, const std::string& noms, const std::string& journal) {
        const auto d = dossier_.string();
        ecrire(dossier_ / (nom + ".ext"), "subjectAltName=" + noms +
                                              "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                              "extendedKeyUsage=serverAuth\n");
        lancer("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + nom + " -keyout '" +
               d + "/" + nom + ".key' -out '" + d + "/" + nom + ".csr'" + journal);
        lancer("openssl x509 -req -days 2 -in '" + d + "/" + nom + ".csr' -CA '" + d + "/ac.pem' -CAkey '" + d +
               "/ac.key' -CAcreateserial -extfile '" + d + "/" + nom + ".ext' -out '" + d + "/" + nom + ".pem'" +
               journal);
    }
    fs::path dossier_;
};

struct Consigne {
    std::string mode = "normal";
    int statut = 200;
    std::string corps;  // octets of the answer's body
    std::string certificat = "serveur";
};
inline Consigne statut(int s, std::string corps = {}) {
    Consigne c;
    c.statut = s;
    c.corps = std::move(corps);
    return c;
}
inline Consigne mode(std::string m, int s = 200) {
    Consigne c;
    c.mode = std::move(m);
    c.statut = s;
    return c;
}
inline Consigne certificat(std::string nom) {
    Consigne c;
    c.certificat = std::move(nom);
    return c;
}

// One server process per test, with its own folder of recordings; stopped by its pid.
class Serveur {
public:
    Serveur(const Certificats& certificats) : dossier_(dossier_temporaire("envoi_srv_")) {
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
        port_ = std::stoi(lire(dossier_ / "port"));
    }
    ~Serveur() {
        kill(pid_, SIGKILL);
        int statut = 0;
        waitpid(pid_, &statut, 0);
        std::error_code ec;
        fs::remove_all(dossier_, ec);
    }
    void repondre(const Consigne& c) {
        std::string hex;
        static const char* chiffres = "0123456789abcdef";
        for (unsigned char o : c.corps) {
            hex.push_back(chiffres[o >> 4]);
            hex.push_back(chiffres[o & 15]);
        }
        ecrire(dossier_ / "reponse.json", R"({"mode": ")" + c.mode + R"(", "statut": )" + std::to_string(c.statut) +
                                              R"(, "corps_hex": ")" + hex + R"(", "certificat": ")" + c.certificat +
                                              R"("})");
    }
    std::string url(const std::string& hote = "127.0.0.1", const std::string& schema = "https") const {
        return schema + "://" + hote + ":" + std::to_string(port_) + "/api/releve";
    }
    int port() const { return port_; }
    int connexions() const {
        const auto texte = lire(dossier_ / "connexions");
        return static_cast<int>(std::count(texte.begin(), texte.end(), '\n'));
    }
    int requetes() const {
        int n = 0;
        while (fs::exists(dossier_ / ("requete_" + std::to_string(n + 1) + ".entetes"))) ++n;
        return n;
    }
    std::string entetes(int n = 1) const { return lire(dossier_ / ("requete_" + std::to_string(n) + ".entetes")); }
    std::string corps(int n = 1) const { return lire(dossier_ / ("requete_" + std::to_string(n) + ".corps")); }

private:
    fs::path dossier_;
    pid_t pid_ = -1;
    int port_ = 0;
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

#pragma once
// The loopback HTTPS reception service of the tests (serveur_https.py) as its folder shows it:
// what it is told to answer, and the requests it recorded. Portable: a Windows test program run
// under Wine reaches a service that the Linux side started, through the same folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace essai {

namespace fs = std::filesystem;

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

struct Consigne {
    std::string mode = "normal";
    int statut = 200;
    std::string corps;  // octets of the answer's body
    std::string certificat = "serveur";
    // A request whose body holds `marque` gets `statut_refus` and `corps_refus` instead.
    std::string marque;
    int statut_refus = 0;
    std::string corps_refus;
    double delai = 0;  // seconds before each answer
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

// The folder of a running service, which wrote its port there once it listened.
class DossierService {
public:
    DossierService() = default;
    explicit DossierService(fs::path dossier) : dossier_(std::move(dossier)) { lire_port(); }

    void repondre(const Consigne& c) {
        const auto hex = [](const std::string& octets) {
            std::string r;
            static const char* chiffres = "0123456789abcdef";
            for (unsigned char o : octets) {
                r.push_back(chiffres[o >> 4]);
                r.push_back(chiffres[o & 15]);
            }
            return r;
        };
        std::string json = R"({"mode": ")" + c.mode + R"(", "statut": )" + std::to_string(c.statut) +
                           R"(, "corps_hex": ")" + hex(c.corps) + R"(", "certificat": ")" + c.certificat +
                           R"(", "delai": )" + std::to_string(c.delai);
        if (!c.marque.empty())
            json += R"(, "refus": {"marque_hex": ")" + hex(c.marque) + R"(", "statut": )" +
                    std::to_string(c.statut_refus) + R"(, "corps_hex": ")" + hex(c.corps_refus) + R"("})";
        ecrire(dossier_ / "reponse.json", json + "}");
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
    // Where request n's body lands once received whole: a script may wait for it.
    fs::path fichier_requete(int n) const { return dossier_ / ("requete_" + std::to_string(n) + ".corps"); }

protected:
    void lire_port() { port_ = std::stoi(lire(dossier_ / "port")); }

    fs::path dossier_;
    int port_ = 0;
};

}  // namespace essai

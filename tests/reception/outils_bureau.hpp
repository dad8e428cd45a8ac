/*
 * Fixture for the desk's tests: each test gets a store in its own temporary folder, migrated and
 * holding one account, "agnes" with MOT_DE_PASSE, and a bureau::Bureau built on it. Tests put
 * documents made of machine() entries straight into the store with document(), then drive the desk
 * by building http::Requete values with requete() and passing them to traiter(), as the server
 * would. cookie() and entete() read the answers. se_connecter() and session() chain a GET and a
 * POST to reach a signed-in session and its form token.
 */
#pragma once
// The desk's tests: a store in a fresh folder, readings written straight into it, and requests
// handed to the desk as the server would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bureau/bureau.hpp"
#include "bureau/texte.hpp"
#include "outils/simulateur.hpp"
#include "stockage/depot_bureau.hpp"

namespace nubro::essais_bureau {

inline constexpr const char* MOT_DE_PASSE = "cheval agrafe pile 42";

struct Lecture {
    std::string le;   // 'YYYY-MM-DD HH:MM:SS'
    stockage::Compteurs c;
};

inline stockage::MachineRecue machine(const std::string& marque, const std::string& serie, const std::string& ip,
                                      const stockage::Compteurs& c) {
    stockage::MachineRecue m;
    m.marque = marque;
    m.modele = "Modèle " + serie;
    m.numero_serie = serie;
    // The key joins "serie", the brand and the serial with the 0x1F character, so two brands
    // sharing a serial give two different keys.
    m.cle = "serie\x1f" + marque + "\x1f" + serie;
    m.ip = ip;
    m.total = c.total;
    m.noir_et_blanc = c.noir_et_blanc;
    m.couleur = c.couleur;
    m.grand_format = c.grand_format;
    return m;
}

class Bureau : public ::testing::Test {
protected:
    void SetUp() override {
        depot_ = stockage::ouvrir_depot((dossier_.chemin() / "donnees").string());
        depot_->migrer();
        stockage::enregistrer_compte(*depot_, "agnes", bureau::hacher_mot_de_passe(MOT_DE_PASSE));
        // The desk is built in SetUp rather than in the constructor, so the virtual reglages()
        // call reaches a derived fixture's override; migrer() runs before the account is stored.
        bureau_ = std::make_unique<bureau::Bureau>(*depot_, reglages());
    }
    virtual bureau::ReglagesBureau reglages() { return {}; }

    // One document of one customer, holding these machines, read at `le`.
    void document(std::int64_t client, const std::string& le, std::vector<stockage::MachineRecue> machines) {
        stockage::DocumentRecu d;
        // Identifiers run doc-1, doc-2 and so on from documents_, so each document of a test is
        // distinct; the raw body stored with each one is always "{}".
        d.identifiant = "doc-" + std::to_string(++documents_);
        d.releve_le = le;
        d.date = le;
        d.machines = std::move(machines);
        depot_->enregistrer(client, d, "{}");
    }

    http::Requete requete(const std::string& methode, const std::string& cible, const std::string& cookie = {},
                          const std::string& corps = {}) {
        http::Requete r;
        r.methode = methode;
        // "/bureau/x?a=1" gives chemin "/bureau/x" and the parameters parsed from "a=1"; without a
        // '?', substr(0, npos) keeps the whole target.
        const auto q = cible.find('?');
        r.chemin = cible.substr(0, q);
        if (q != std::string::npos) r.parametres = bureau::lire_formulaire(cible.substr(q + 1));
        if (!cookie.empty()) r.entetes["cookie"] = cookie;
        r.entetes["host"] = "127.0.0.1:8443";
        r.corps = corps;
        r.adresse_distante = "127.0.0.1";
        return r;
    }

    static std::string cookie(const http::Reponse& r, const std::string& nom) {
        // For "s=abc; Path=/" and nom "s" this returns "abc"; with no ';' the computed length
        // underflows and substr clamps it, returning the rest of the value.
        for (const auto& [k, v] : r.entetes)
            if (k == "Set-Cookie" && v.rfind(nom + "=", 0) == 0) return v.substr(nom.size() + 1, v.find(';') - nom.size() - 1);
        return {};
    }
    static std::string entete(const http::Reponse& r, const std::string& nom) {
        for (const auto& [k, v] : r.entetes)
            if (k == nom) return v;
        return {};
    }

    // The sign-in as a browser does it: the form (its token and cookie), then the post.
    http::Reponse se_connecter(const std::string& nom, const std::string& mot_de_passe,
                               const std::string& adresse = "127.0.0.1") {
        const auto formulaire = bureau_->traiter(requete("GET", "/bureau/connexion"));
        const auto jeton = cookie(formulaire, bureau::COOKIE_CONNEXION);
        auto r = requete("POST", "/bureau/connexion", std::string(bureau::COOKIE_CONNEXION) + "=" + jeton,
                         "jeton=" + jeton + "&nom=" + nom + "&mot_de_passe=" + mot_de_passe);
        r.adresse_distante = adresse;
        return bureau_->traiter(r);
    }
    // A session's cookie header and its form token.
    std::pair<std::string, std::string> session() {
        const auto r = se_connecter("agnes", MOT_DE_PASSE);
        EXPECT_EQ(r.statut, 303);
        const std::string c = std::string(bureau::COOKIE_SESSION) + "=" + cookie(r, bureau::COOKIE_SESSION);
        const auto accueil = bureau_->traiter(requete("GET", "/bureau/", c));
        const auto i = accueil.corps.find("name=\"jeton\" value=\"");
        EXPECT_NE(i, std::string::npos);
        // The searched prefix is 20 characters long, so the token is taken as the 64 characters
        // right after it.
        return {c, accueil.corps.substr(i + 20, 64)};
    }

    // Declared first, so destroyed last: bureau_, which holds *depot_, goes before depot_, and the
    // folder is removed only after both.
    releve::essais::DossierTemporaire dossier_;
    std::unique_ptr<stockage::Depot> depot_;
    std::unique_ptr<bureau::Bureau> bureau_;
    int documents_ = 0;
};

}  // namespace nubro::essais_bureau

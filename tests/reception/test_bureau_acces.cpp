// Who opens the desk: sign-in and its limit, sessions that end, form tokens, and a customer's
// upload token that opens nothing here.
#include <fstream>
#include <sstream>

#include "bureau/commandes.hpp"
#include "reception/outils_bureau.hpp"

using namespace nubro;
using namespace nubro::essais_bureau;

namespace {

// Signs in, uses the session, signs out, then replays the old cookie. Max-Age=28800 is eight hours
// (28800 / 3600). The cookie flags are checked on the exact Set-Cookie line that carries the
// session.
TEST_F(Bureau, LaConnexionOuvreUneSessionQueLaDeconnexionFerme) {
    // Without a session every page sends to the sign-in form.
    const auto avant = bureau_->traiter(requete("GET", "/bureau/"));
    EXPECT_EQ(avant.statut, 303);
    EXPECT_EQ(entete(avant, "Location"), "/bureau/connexion");

    const auto r = se_connecter("agnes", MOT_DE_PASSE);
    ASSERT_EQ(r.statut, 303);
    std::string pose;
    // A response can carry several Set-Cookie headers. Only the one whose value starts with the
    // session cookie's name and "=" is kept; rfind(…, 0) == 0 is a prefix test, and a later match
    // overwrites an earlier one.
    for (const auto& [k, v] : r.entetes)
        if (k == "Set-Cookie" && v.rfind(bureau::COOKIE_SESSION + std::string("="), 0) == 0) pose = v;
    EXPECT_NE(pose.find("; HttpOnly; Secure; SameSite=Strict"), std::string::npos) << pose;
    EXPECT_NE(pose.find("Max-Age=28800"), std::string::npos) << pose;
    // Only a hash of the cookie is in the database.
    const auto valeur = cookie(r, bureau::COOKIE_SESSION);
    // The browser's value is 64 characters. The row read back must hold its empreinte_jeton, so a
    // stolen table alone cannot be replayed as a cookie.
    ASSERT_EQ(valeur.size(), 64u);
    const auto gardees = depot_->avec_connexion([](stockage::Connexion& c) { return c.requete("SELECT empreinte FROM sessions"); });
    ASSERT_EQ(gardees.size(), 1u);
    EXPECT_EQ(std::get<stockage::Octets>(gardees[0][0]), stockage::empreinte_jeton(valeur));

    const std::string c = std::string(bureau::COOKIE_SESSION) + "=" + valeur;
    const auto accueil = bureau_->traiter(requete("GET", "/bureau/", c));
    EXPECT_EQ(accueil.statut, 200);
    // The form token is scraped from the page. The offset 20 is the length of the searched text
    // name="jeton" value=", so the next 64 characters are the token itself.
    const auto i = accueil.corps.find("name=\"jeton\" value=\"");
    const auto jeton = accueil.corps.substr(i + 20, 64);
    const auto sortie = bureau_->traiter(requete("POST", "/bureau/deconnexion", c, "jeton=" + jeton));
    EXPECT_EQ(sortie.statut, 303);
    // Sign-out answers with the session cookie emptied, as the cookie helper reads it.
    EXPECT_EQ(cookie(sortie, bureau::COOKIE_SESSION), "");
    // The same cookie, sent again after sign-out, opens nothing.
    EXPECT_EQ(bureau_->traiter(requete("GET", "/bureau/", c)).statut, 303);
    EXPECT_EQ(bureau_->traiter(requete("GET", "/bureau/facturation.csv", c)).statut, 303);
    // With the session gone, a form post with the once-valid token is refused with 403, not sent
    // to the sign-in page like the GETs above.
    EXPECT_EQ(bureau_->traiter(requete("POST", "/bureau/clients", c, "jeton=" + jeton + "&nom=X")).statut, 403);

    // A wrong password, an unknown account: the same refusal.
    for (const auto& [nom, mdp] : std::vector<std::pair<std::string, std::string>>{
             {"agnes", "mauvais"}, {"inconnu", MOT_DE_PASSE}, {"agnes", ""}}) {
        // Each of the three pairs, including an empty password, must give the same 401, the same
        // message and no session cookie, so the answer never tells which part was wrong.
        const auto refus = se_connecter(nom, mdp);
        EXPECT_EQ(refus.statut, 401) << nom;
        EXPECT_EQ(cookie(refus, bureau::COOKIE_SESSION), "");
        EXPECT_NE(refus.corps.find("Identifiant ou mot de passe incorrect."), std::string::npos);
    }
}

// Every form of the desk must refuse a bad token with 403 and change nothing, and the sign-in form
// must tie its token to its own cookie.
TEST_F(Bureau, ChaqueFormulaireRefuseUnJetonAbsentOuFaux) {
    const auto [c, jeton] = session();
    const auto [c2, jeton_autre_session] = session();
    std::string faux = jeton;
    // Changing only the first character gives a token of the right length and form that differs
    // from the session's.
    faux[0] = faux[0] == 'a' ? 'b' : 'a';
    const std::vector<std::pair<std::string, std::string>> formulaires = {
        {"/bureau/clients", "nom=Intrus"},
        {"/bureau/seuils", "niveau_pourcent=99&silence_jours=1"},
        {"/bureau/config_envoi", "client=1&jeton_envoi=00&url=https%3A%2F%2Fx%2F"},
        {"/bureau/deconnexion", ""},
    };
    for (const auto& [chemin, champs] : formulaires) {
        // Five bad prefixes per form: no token field at all, an empty token, the altered token, a
        // valid token of the second session, and the right token cut to 63 characters. Each ends
        // with "&" so the form's fields follow.
        for (const auto& mauvais : std::vector<std::string>{std::string(), "jeton=&", "jeton=" + faux + "&", "jeton=" + jeton_autre_session + "&",
                                           "jeton=" + jeton.substr(0, 63) + "&"}) {
            const auto r = bureau_->traiter(requete("POST", chemin, c, mauvais + champs));
            EXPECT_EQ(r.statut, 403) << chemin << " " << mauvais;
        }
    }
    // Nothing of it happened: no customer, thresholds unchanged, the session still open.
    EXPECT_TRUE(stockage::clients_bureau(*depot_).empty());
    EXPECT_TRUE(stockage::lire_seuils(*depot_).empty());
    // Still 200 here proves none of the bad sign-out posts closed the session.
    EXPECT_EQ(bureau_->traiter(requete("GET", "/bureau/", c)).statut, 200);
    // With its own token, the same form goes through.
    EXPECT_EQ(bureau_->traiter(requete("POST", "/bureau/clients", c, "jeton=" + jeton + "&nom=Invite")).statut, 201);

    // The sign-in form: its token must match its cookie.
    const auto formulaire = bureau_->traiter(requete("GET", "/bureau/connexion"));
    // The GET of the sign-in form sets a 64-character sign-in cookie whose value is the token the
    // form must send back.
    const auto pre = cookie(formulaire, bureau::COOKIE_CONNEXION);
    ASSERT_EQ(pre.size(), 64u);
    const std::string champs = std::string("&nom=agnes&mot_de_passe=") + MOT_DE_PASSE;
    // The right token without its cookie is refused. The next call sends the cookie with a token
    // that is not its value.
    EXPECT_EQ(bureau_->traiter(requete("POST", "/bureau/connexion", "", "jeton=" + pre + champs)).statut, 403);
    EXPECT_EQ(bureau_->traiter(requete("POST", "/bureau/connexion", std::string(bureau::COOKIE_CONNEXION) + "=" + pre,
                                       "jeton=" + faux + champs)).statut, 403);
    // An emptied cookie and an empty field are not a match.
    EXPECT_EQ(bureau_->traiter(requete("POST", "/bureau/connexion", std::string(bureau::COOKIE_CONNEXION) + "=",
                                       "jeton=" + champs)).statut, 403);
}

// Failures are counted twice, per account and per source address. Each limit blocks even the right
// password with 429.
TEST_F(Bureau, LesEchecsDeConnexionSontLimitesParCompteEtParAdresse) {
    stockage::enregistrer_compte(*depot_, "bruno", bureau::hacher_mot_de_passe(MOT_DE_PASSE));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(se_connecter("agnes", "faux" + std::to_string(i), "127.0.0.7").statut, 401);
    // The right password no longer opens that account, from here or elsewhere, for a while.
    const auto bloque = se_connecter("agnes", MOT_DE_PASSE, "127.0.0.8");
    EXPECT_EQ(bloque.statut, 429);
    EXPECT_NE(bloque.corps.find("Trop de tentatives"), std::string::npos);
    EXPECT_EQ(cookie(bloque, bureau::COOKIE_SESSION), "");
    // Another account is not locked by them.
    EXPECT_EQ(se_connecter("bruno", MOT_DE_PASSE, "127.0.0.7").statut, 303);

    // One address that tries many accounts is stopped too, and only that address.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(se_connecter("compte" + std::to_string(i), "x", "127.0.0.9").statut, 401);
    EXPECT_EQ(se_connecter("bruno", MOT_DE_PASSE, "127.0.0.9").statut, 429);
    EXPECT_EQ(se_connecter("bruno", MOT_DE_PASSE, "127.0.0.10").statut, 303);

    // Once the window has passed, the account opens again, and a success clears its count.
    depot_->avec_connexion([](stockage::Connexion& c) {
        return c.requete("UPDATE tentatives_connexion SET le = $1", {stockage::utc_decale(-std::chrono::minutes(16))});
    });
    EXPECT_EQ(se_connecter("agnes", MOT_DE_PASSE, "127.0.0.7").statut, 303);
}

// Same fixture, but the desk is built with derriere_proxy set, through the overridden reglages.
class BureauDerriereProxy : public Bureau {
    bureau::ReglagesBureau reglages() override {
        bureau::ReglagesBureau r;
        r.acces.derriere_proxy = true;
        return r;
    }
};

TEST_F(BureauDerriereProxy, LAdresseCompteeEstCelleQueLeProxyAjoute) {
    bureau::Acces acces(*depot_, {.derriere_proxy = true});
    bureau::Acces direct(*depot_, {});
    auto r = requete("GET", "/bureau/");
    EXPECT_EQ(acces.adresse(r), "127.0.0.1");
    // The browser may send its own header; the proxy appends the address it saw, which counts.
    r.entetes["x-forwarded-for"] = "10.9.9.9, 203.0.113.7";
    // Only the last entry of x-forwarded-for counts, the one the proxy appended. A desk not set
    // behind a proxy ignores the header entirely.
    EXPECT_EQ(acces.adresse(r), "203.0.113.7");
    EXPECT_EQ(direct.adresse(r), "127.0.0.1");
}

// A customer's upload token is tried on every desk page and form. It must never open a session or
// show the customer's data.
TEST_F(Bureau, LeJetonDEnvoiDUnClientNOuvreAucunePageDuBureau) {
    const auto client = depot_->creer_client("Atelier Dupont");
    document(client.id, "2026-03-02 10:00:00", {machine("HP", "S1", "127.0.0.9", {10, 10, {}, {}})});
    const auto machine_id = stockage::machines_du_client(*depot_, client.id).at(0).machine.id;
    const std::string id = std::to_string(client.id);
    for (const auto& chemin : std::vector<std::string>{"/bureau/", "/bureau/client?id=" + id, "/bureau/machine?id=" + std::to_string(machine_id),
          "/bureau/facturation", "/bureau/facturation.csv?debut=2026-03-01&fin=2026-03-31", "/bureau/alertes",
          "/bureau/nouveau-client", "/bureau/inconnue"}) {
        // Three tries: the token as a bearer header, as the session cookie, and padded with its
        // first 16 characters. The upload token is 48 characters, so the padded value is 64, the
        // length of a real session cookie.
        for (const auto& [nom, valeur] : std::vector<std::pair<std::string, std::string>>{
                 {"authorization", "Bearer " + client.jeton},
                 {"cookie", std::string(bureau::COOKIE_SESSION) + "=" + client.jeton},
                 {"cookie", std::string(bureau::COOKIE_SESSION) + "=" + client.jeton + client.jeton.substr(0, 16)}}) {
            auto r = requete("GET", chemin);
            r.entetes[nom] = valeur;
            const auto rep = bureau_->traiter(r);
            EXPECT_EQ(rep.statut, 303) << chemin << " " << nom;
            EXPECT_EQ(rep.corps.find("Atelier"), std::string::npos);
        }
    }
    // The form posts carry the upload token, but no session cookie and no form token. Each must
    // answer 403, and the count of one customer afterwards shows /bureau/clients created nothing.
    for (const std::string chemin : {"/bureau/clients", "/bureau/seuils", "/bureau/config_envoi"}) {
        auto r = requete("POST", chemin, "", "nom=X&client=" + id + "&jeton_envoi=" + client.jeton);
        r.entetes["authorization"] = "Bearer " + client.jeton;
        EXPECT_EQ(bureau_->traiter(r).statut, 403) << chemin;
    }
    EXPECT_EQ(stockage::clients_bureau(*depot_).size(), 1u);
}

TEST_F(Bureau, LeMotDePasseDuCompteSeLitHorsDeLaLigneDeCommande) {
    namespace po = boost::program_options;
    po::options_description o;
    bureau::ajouter_options(o);
    // Parses the arguments with the options ajouter_options registered. It feeds entree as
    // standard input and returns the command's status with what it printed.
    auto lancer = [&](std::vector<std::string> arguments, const std::string& entree) {
        po::variables_map v;
        po::store(po::command_line_parser(arguments).options(o).run(), v);
        std::istringstream in(entree);
        std::ostringstream out;
        const auto statut = bureau::commande(v, *depot_, in, out);
        return std::make_pair(statut, out.str());
    };
    // A password as short as "court" is rejected with an exception and leaves no account behind.
    EXPECT_THROW(lancer({"--compte", "chloe"}, "court\n"), std::invalid_argument);
    EXPECT_FALSE(stockage::trouver_compte(*depot_, "chloe"));
    const auto [statut, texte] = lancer({"--compte", "chloe"}, "une phrase assez longue\n");
    EXPECT_EQ(statut, 0);
    EXPECT_EQ(texte, "Compte « chloe » créé.\n");
    const auto compte = stockage::trouver_compte(*depot_, "chloe");
    ASSERT_TRUE(compte);
    EXPECT_EQ(compte->mot_de_passe.rfind("$argon2id$", 0), 0u);
    // The form body is URL-encoded, so each "+" stands for a space of the stored phrase.
    EXPECT_EQ(se_connecter("chloe", "une+phrase+assez+longue").statut, 303);

    // A new password ends the account's sessions.
    const auto fichier = dossier_.chemin() / "mdp";
    { std::ofstream(fichier) << "une autre phrase longue\n"; }
    // This session is opened before the change, so the 303 after it shows the change closed it.
    const auto [c, jeton] = session();
    EXPECT_EQ(lancer({"--compte", "agnes", "--mot-de-passe-fichier", fichier.string()}, "").second,
              "Mot de passe du compte « agnes » changé ; ses sessions sont fermées.\n");
    EXPECT_EQ(bureau_->traiter(requete("GET", "/bureau/", c)).statut, 303);
}

}  // namespace

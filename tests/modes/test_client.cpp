// The client mode in process: the question, status and local-range hooks replaced by the test,
// the console captured, simulated devices on loopback. The binary runs in a network namespace of
// its own (see test_client_isolement.hpp), and every test's fixture replaces the local range
// before anything else, so this computer's network is never looked at, let alone swept.
//
// Sending is configured towards a loopback port where nothing listens: every run here that
// reaches the delivery goes through a failed upload, then the result file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <regex>

#include "agent/agent_test.hpp"
#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/interruption.hpp"
#include "commun/plateforme.hpp"
#include "envoi/envoi.hpp"
#include "lecture/machine.hpp"
#include "modes/client.hpp"
#include "modes/crochets.hpp"
#include "modes/detail.hpp"
#include "modes/test_client_isolement.hpp"
#include "outils/simulateur.hpp"
#include "reseau/adresses.hpp"
#include "reseau/plage.hpp"
#include "snmp/client.hpp"

using namespace releve;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace releve::modes {
// For the checks and their messages (found by argument lookup).
inline bool operator==(const DernierResultat& a, const DernierResultat& b) {
    // Compares all three fields, so a test can check the whole last result in one EXPECT_EQ.
    return a.envoye == b.envoye && a.fichier == b.fichier && a.copieurs == b.copieurs;
}
// Google Test calls this on failure. An absent file is printed as "null".
inline void PrintTo(const DernierResultat& r, std::ostream* o) {
    *o << "{envoye " << r.envoye << ", fichier " << r.fichier.value_or("null") << ", copieurs " << r.copieurs << "}";
}
}  // namespace releve::modes

namespace {

// The simulators share this one port, because each has its own loopback address. It is also the
// default port of the fixture's lancer.
constexpr int PORT_SIMULATEURS = 16161;
// EGAL is 70 '=' characters, framing the banner and the delivery block. POINTS is the run of dots
// the console shows for a reading that goes to its end. Readings that stop early show none, as
// later tests expect.
const std::string EGAL(70, '=');
const std::string POINTS(57, '.');
// A 48-character token is put in the environment. One test checks that it never shows on the
// console.
const std::string JETON = "0123456789abcdef0123456789abcdef0123456789abcdef";
// Nothing listens on port 1 of loopback. ReglagesDEnvoi installs this URL, and its SetUp asserts
// that it is the one the sending code resolves.
const std::string URL_INJOIGNABLE = "https://127.0.0.1:1/api/releve";

// These must match the prompts exactly as the question hook receives them, because tests compare
// the recorded questions to these values.
const std::string Q_SOCIETE = "Nom de votre société : ";
const std::string Q_PLAGE = "Réseau non détecté. Tapez la plage à analyser (ex. 192.168.1.0/24) : ";
const std::string Q_ADRESSE = "Aucun copieur trouvé. Si vous connaissez son adresse IP, tapez-la (sinon Entrée) : ";
const std::string Q_FIN = "\nAppuyez sur Entrée pour fermer cette fenêtre.";

// These are the texts passed to the ETAT hook. E_LECTURE is reported once for each device whose
// reading starts, including a device that then turns out not to be a printer.
const std::string E_RECHERCHE = "Recherche des copieurs sur votre réseau…";
const std::string E_ANALYSE = "Analyse des équipements du réseau…";
const std::string E_LECTURE = "Lecture des copieurs en cours…";
const std::string E_ENVOI = "Envoi du résultat à NUBRO…";

// The exact opening of every run's console. Tests compare the whole console from its first
// character.
const std::string BANNIERE = EGAL + "\n Nubro Zidoviz - Relevé des copieurs\n" + EGAL +
                             "\nCe programme lit (sans rien modifier) les copieurs de votre réseau,\n"
                             "puis transmet le résultat à NUBRO. Il ne change aucun réglage.\n\n";

// Sending settings are resolved once per process: fixed here before any run can resolve them.
class ReglagesDEnvoi : public ::testing::Environment {
public:
    // Removes the proxy variables, so no proxy taken from the environment stands between a run and
    // the loopback URL. The assertion fails if the URL was resolved before these variables were
    // set.
    void SetUp() override {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
        ::setenv(envoi::VARIABLE_URL, URL_INJOIGNABLE.c_str(), 1);
        ::setenv(envoi::VARIABLE_JETON, JETON.c_str(), 1);
        ASSERT_EQ(envoi::URL_RECEPTION(), URL_INJOIGNABLE);
    }
};
::testing::Environment* const REGLAGES = ::testing::AddGlobalTestEnvironment(new ReglagesDEnvoi);

// What an earlier run left, to see whether a run touched it.
const modes::DernierResultat AVANT{true, "resultat d'une course precedente", 42};

// Returns the keys in the document's own order, since ordered_json keeps insertion order. Tests
// use it to check key order, not just key presence.
std::vector<std::string> cles(const Json& objet) {
    std::vector<std::string> r;
    for (const auto& [cle, valeur] : objet.items()) r.push_back(cle);
    return r;
}

// Runs f and returns the ValeurInvalide message, or "(acceptée)" if nothing was thrown. Other
// exceptions pass through. Expected error lines are built from the validators' real wording this
// way.
std::string message_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValeurInvalide& e) {
        return e.what();
    }
    return "(acceptée)";
}

// The smallest printer: something under the Printer MIB, no brand and no model to be found.
void imprimante_anonyme(essais::AgentTest& agent) {
    // Only four values are set. There is no brand or model among them, so a successful reading
    // shows "OK :" followed by nothing.
    agent.texte("1.3.6.1.2.1.1.1.0", "")
        .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.99999.1")
        .texte("1.3.6.1.2.1.1.5.0", "anonyme")
        .entier("1.3.6.1.2.1.43.5.1.1.1.1", 1);
}

// A console output that fails the first time it is handed a progress dot, once armed.
class SortieQuiLache : public console::Flux {
public:
    // Forwards every write to the captured console, except the one dot that is refused once armed.
    explicit SortieQuiLache(std::shared_ptr<console::FluxTexte> suite) : suite_(std::move(suite)) {}
    void ecrire(std::string_view texte) override {
        // Only a write of exactly "." counts. The wrapper disarms itself before throwing, so just
        // one dot fails and all later output goes through.
        if (arme && texte == ".") {
            arme = false;
            throw std::runtime_error("disque plein");
        }
        suite_->ecrire(texte);
    }
    bool arme = false;

private:
    std::shared_ptr<console::FluxTexte> suite_;
};

class ModeClient : public ::testing::Test {
protected:
    // Clears any interruption left over from an earlier test. It also seeds the last result with
    // AVANT, so each test can tell whether its run replaced it.
    void SetUp() override {
        annuler_interruption();
        modes::DERNIER_RESULTAT.ecrire(AVANT);
    }

    // The defaults are a 0.3 s delay, the simulators' port, v2c then v1, and no company. With no
    // company, the run asks for one.
    int lancer(double delai = 0.3, std::uint16_t port = PORT_SIMULATEURS,
               const std::vector<snmp::VersionSnmp>& versions = {snmp::V2C, snmp::V1},
               std::optional<std::string> societe = std::nullopt) {
        return modes::mode_client({.communaute = "public", .delai = delai, .port = port, .versions = versions},
                                  dossier_texte(), societe);
    }
    // The temporary folder in the text form that mode_client takes as its output folder.
    std::optional<std::string> dossier_texte() const { return plateforme::texte_chemin(dossier.chemin()); }

    // The console text from the last oublier_console mark onwards. depuis_ starts at 0, so at
    // first this is the whole console.
    std::string console_() const { return sortie->texte().substr(depuis_); }
    // The next checks look only at what comes after this point.
    void oublier_console() { depuis_ = sortie->texte().size(); }

    // The one result file of the run, parsed.
    Json document() const {
        // Lists the output folder and expects exactly one file. When there is not exactly one, it
        // returns an empty JSON value, so a following ASSERT_FALSE(doc.empty()) stops the test.
        std::vector<fs::path> fichiers;
        for (const auto& e : fs::directory_iterator(dossier.chemin())) fichiers.push_back(e.path());
        EXPECT_EQ(fichiers.size(), 1u);
        if (fichiers.size() != 1) return {};
        // The expected file name is NUBRO_releve_ followed by the date as YYYY-MM-DD_HHMMSS.
        EXPECT_TRUE(std::regex_match(fichiers[0].filename().string(),
                                     std::regex(R"(NUBRO_releve_\d{4}-\d{2}-\d{2}_\d{6}\.json)")))
            << fichiers[0];
        return Json::parse(plateforme::lire_fichier(fichiers[0]));
    }
    bool dossier_vide() const { return fs::is_empty(dossier.chemin()); }
    // Rebuilds the file path from the document's "date" field, which assumes the file name carries
    // no extra suffix.
    fs::path chemin_du_fichier(const Json& doc) const {
        return dossier.chemin() / ("NUBRO_releve_" + doc["date"].get<std::string>() + ".json");
    }

    // What the hooks answer and what they saw.
    std::optional<std::string> plage_detectee;
    // Answers are consumed front to back, one per question. Whatever is left over is simply
    // ignored.
    std::deque<std::string> reponses;
    std::function<void(const std::string&)> sur_question;  // may throw, as a Ctrl+C would
    std::vector<std::string> questions;
    // Called after the state has been recorded, so etats.size() already counts the current state
    // when this runs.
    std::function<void(const std::string&)> sur_etat;
    std::vector<std::string> etats;
    std::shared_ptr<console::FluxTexte> sortie = std::make_shared<console::FluxTexte>();
    essais::DossierTemporaire dossier;

private:
    // The start of the console text that console_ returns.
    std::size_t depuis_ = 0;
    // First thing every test gets: this computer's range is never detected here, and an
    // unexpected range is refused before it can reach a sweep.
    Crochet<std::optional<std::string>()>::Remplacement plage_{reseau::PLAGE_LOCALE,
                                                               [this]() -> std::optional<std::string> {
                                                                   // Returns the range the test set. A range outside
                                                                   // 127.x is reported as a failure and replaced by
                                                                   // "not detected", so the run asks for a range
                                                                   // instead of sweeping it.
                                                                   if (plage_detectee &&
                                                                       !plage_detectee->starts_with("127.")) {
                                                                       ADD_FAILURE() << "plage hors bouclage : "
                                                                                     << *plage_detectee;
                                                                       return std::nullopt;
                                                                   }
                                                                   return plage_detectee;
                                                               }};
    // Records the question first. sur_question may then throw before any answer is taken. With no
    // answers left, the empty string stands for closed input.
    Crochet<std::string(const std::string&)>::Remplacement question_{modes::_question, [this](const std::string& q) {
        questions.push_back(q);
        if (sur_question) sur_question(q);
        if (reponses.empty()) return std::string();  // nobody to answer: input closed
        auto r = reponses.front();
        reponses.pop_front();
        return r;
    }};
    // Records each state the run announces, then lets the test react to it.
    Crochet<void(const std::string&)>::Remplacement etat_{modes::ETAT, [this](const std::string& e) {
        etats.push_back(e);
        if (sur_etat) sur_etat(e);
    }};
    // Members are built in declaration order, so the detour is set up after sortie and the three
    // hooks exist. It is also the first member torn down.
    console::DetournementSortie detournement_{sortie};
};

// HOME replaced for one test, and put back.
class MaisonRemplacee {
public:
    // Remembers whether HOME was set. The destructor can then either restore the old value or
    // unset HOME.
    explicit MaisonRemplacee(const fs::path& maison) {
        if (const char* v = std::getenv("HOME")) ancienne_ = v;
        ::setenv("HOME", maison.c_str(), 1);
    }
    ~MaisonRemplacee() {
        if (ancienne_) ::setenv("HOME", ancienne_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    std::optional<std::string> ancienne_;
};

// Replaces the upload failure's own text (the HTTP client's wording) by a mark.
std::string sans_message_d_envoi(std::string texte) {
    // Looks for the opening text, then the first ").\n" after it, and replaces what lies between
    // them with "<échec>". For example, "...faire (timeout).\n" becomes "...faire (<échec>).\n".
    // If either mark is missing, the text comes back unchanged.
    const std::string debut = "L'envoi n'a pas pu se faire (";
    const auto d = texte.find(debut);
    if (d == std::string::npos) return texte;
    const auto f = texte.find(").\n", d);
    if (f == std::string::npos) return texte;
    return texte.replace(d + debut.size(), f - d - debut.size(), "<échec>");
}

TEST_F(ModeClient, ReleveDuReseauEnregistreQuandLEnvoiEchoue) {
    // A printer at .31 and a router at .32, inside the range .30 to .33. That range is the "4
    // adresses" the console reports.
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.66.31", PORT_SIMULATEURS);
    essais::Simulateur routeur(essais::donnees("routeur.snmprec"), "127.0.66.32", PORT_SIMULATEURS);
    plage_detectee = "127.0.66.30-127.0.66.33";
    reponses = {"Atelier Électrique"};

    // A 2 s delay leaves the printer's reading room to finish.
    ASSERT_EQ(lancer(2.0), 0) << console_();

    EXPECT_EQ(questions, std::vector<std::string>{Q_SOCIETE});
    // E_LECTURE appears twice, once per responding device, even for the router that is then
    // ignored.
    EXPECT_EQ(etats, (std::vector<std::string>{E_RECHERCHE, E_ANALYSE, E_LECTURE, E_LECTURE, E_ENVOI}));

    const auto doc = document();
    ASSERT_FALSE(doc.empty());
    const auto chemin = plateforme::texte_chemin(chemin_du_fichier(doc));
    // envoye is false because the upload fails. copieurs is 1 because the router is not counted.
    EXPECT_EQ(modes::DERNIER_RESULTAT.lire(), (modes::DernierResultat{false, chemin, 1}));

    // Every line of the run; the summaries stay off the console.
    EXPECT_EQ(sans_message_d_envoi(console_()),
              BANNIERE + "\nAnalyse du réseau 127.0.66.30-127.0.66.33 ...\n"
                         "Recherche en cours sur 4 adresses (cela peut prendre quelques secondes)...\n"
                         "2 équipement(s) répondent en SNMP.\n"
                         "\n[1/2] Lecture de 127.0.66.31 " + POINTS + " OK : Canon Canon iR-ADV C5535\n"
                         "\n[2/2] Lecture de 127.0.66.32 " + POINTS + " (pas une imprimante, ignoré)\n"
                         "\n" + EGAL + "\nEnvoi du résultat à NUBRO ...\n"
                         "L'envoi n'a pas pu se faire (<échec>).\n"
                         "Le résultat est enregistré dans ce fichier :\n  " + chemin + "\n"
                         "Merci de l'envoyer par mail à NUBRO (en pièce jointe).\n" + EGAL + "\n");
    // The token must never show on the console, failed upload included.
    EXPECT_EQ(console_().find(JETON), std::string::npos);

    // Nothing read is lost with the upload.
    EXPECT_EQ(cles(doc), (std::vector<std::string>{"date", "societe", "pc", "systeme", "plage", "version_programme",
                                                   "identifiant", "machines"}));
    // The identifier is expected to be 36 characters long.
    EXPECT_EQ(doc["identifiant"].get<std::string>().size(), 36u);
    EXPECT_EQ(doc["societe"], "Atelier Électrique");
    EXPECT_EQ(doc["pc"], plateforme::nom_machine());
    EXPECT_EQ(doc["systeme"], plateforme::description_systeme());
    EXPECT_EQ(doc["plage"], "127.0.66.30-127.0.66.33");
    EXPECT_EQ(doc["version_programme"], "0.3");
    ASSERT_EQ(doc["machines"].size(), 2u);

    const auto& copieur = doc["machines"][0];
    EXPECT_EQ(copieur["ip"], "127.0.66.31");
    EXPECT_TRUE(copieur.contains("brut"));
    // The printed summary is the last key of a printer's entry.
    EXPECT_EQ(cles(copieur).back(), "resume_texte");
    const auto resume = copieur["resume_texte"].get<std::string>();
    EXPECT_TRUE(resume.starts_with("\n" + EGAL + "\nMACHINE 127.0.66.31\n" + EGAL + "\n")) << resume;
    EXPECT_NE(resume.find("2KP09361"), std::string::npos);
    // The summary goes only into the document and never onto the console.
    EXPECT_EQ(console_().find("MACHINE 127.0.66.31"), std::string::npos);

    const auto& autre = doc["machines"][1];
    EXPECT_EQ(autre["ip"], "127.0.66.32");
    EXPECT_EQ(autre["repond"], true);
    // A device that answers but is not a printer keeps neither raw data nor a summary.
    EXPECT_FALSE(autre.contains("brut"));
    EXPECT_FALSE(autre.contains("resume_texte"));
}

// Runs that end at the range, the sweep or the manual address: a status, one last line, no
// document, and the outcome of the run before left as it was.
TEST_F(ModeClient, FinsAvantLaLectureSansToucherAuDernierResultat) {
    // These helpers ask the validators themselves for their messages, so the expected lines follow
    // their wording.
    const auto erreur_plage = [](const std::string& plage) {
        return message_de([&] { reseau::adresses_de_la_plage(plage); });
    };
    const auto erreur_adresse = [](const std::string& adresse) {
        return message_de([&] { reseau::verifier_local(adresse); });
    };
    const struct {
        const char* nom;
        std::optional<std::string> plage;
        std::deque<std::string> reponses;
        int statut;
        std::string fin;
        std::vector<std::string> questions;
    } cas[] = {
        {"plage non détectée, pas de réponse", {}, {"Société"}, 1, "Rien à faire. Contactez NUBRO.\n",
         {Q_SOCIETE, Q_PLAGE}},
        {"plage tapée illisible", {}, {"Société", "127.0.66.0/33"}, 2,
         "Analyse du réseau 127.0.66.0/33 ...\nErreur : " + erreur_plage("127.0.66.0/33") + "\n",
         {Q_SOCIETE, Q_PLAGE}},
        {"plage tapée trop grande", {}, {"Société", "10.0.0.0/8"}, 2,
         "Erreur : plage trop grande (16777214 adresses, maximum 4096).\n", {Q_SOCIETE, Q_PLAGE}},
        {"plage tapée publique", {}, {"Société", "8.8.8.0/24"}, 2,
         "Erreur : 8.8.8.1 n'est pas une adresse de réseau local : refusé par sécurité.\n", {Q_SOCIETE, Q_PLAGE}},
        {"adresse manuelle publique", "127.0.66.40/32", {"Société", "8.8.8.8"}, 2,
         "0 équipement(s) répondent en SNMP.\n"
         "Erreur : 8.8.8.8 n'est pas une adresse de réseau local : refusé par sécurité.\n",
         {Q_SOCIETE, Q_ADRESSE}},
        {"adresse manuelle illisible", "127.0.66.40/32", {"Société", "le copieur du hall"}, 2,
         "0 équipement(s) répondent en SNMP.\nErreur : " + erreur_adresse("le copieur du hall") + "\n",
         {Q_SOCIETE, Q_ADRESSE}},
    };
    // Only the questions and the console mark are reset between cases. The folder is shared, so
    // dossier_vide also proves that no earlier case left a file.
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        plage_detectee = c.plage;
        reponses = c.reponses;
        questions.clear();
        oublier_console();

        EXPECT_EQ(lancer(0.2), c.statut);
        EXPECT_TRUE(console_().ends_with(c.fin)) << console_();
        EXPECT_EQ(questions, c.questions);
        // No case may get as far as reading a device.
        EXPECT_EQ(console_().find("Lecture de"), std::string::npos);
        EXPECT_EQ(modes::DERNIER_RESULTAT.lire(), AVANT);
        EXPECT_TRUE(dossier_vide());
    }
    // Ties the public-address lines in the cases to the validator's actual message.
    EXPECT_EQ(erreur_adresse("8.8.8.8"), "8.8.8.8 n'est pas une adresse de réseau local : refusé par sécurité.");
}

TEST_F(ModeClient, RienNeRepondEtPersonneNeRepondAuxQuestions) {
    plage_detectee = "127.0.66.40/32";  // nothing answers there
    // A send the system refused, as a Mac without the local-network permission reports it.
    snmp::ENVOIS_REFUSES.ajouter("Operation not permitted");

    // Status 0 even though nothing was found: the run still delivers a document with no machines.
    ASSERT_EQ(lancer(0.2), 0) << console_();

    // Both questions get the empty string, because no answers were queued.
    EXPECT_EQ(questions, (std::vector<std::string>{Q_SOCIETE, Q_ADRESSE}));
#if defined(__APPLE__)
    // On Apple systems, a refused send adds an extra state between the search and the analysis.
    EXPECT_EQ(etats, (std::vector<std::string>{
                         E_RECHERCHE, "Le Mac bloque peut-être l'accès au réseau local (voir les consignes).",
                         E_ANALYSE, E_ENVOI}));
    EXPECT_NE(console_().find("\nLe Mac a refusé d'envoyer des messages sur le réseau (Operation not permitted).\n"
                              "Vérifiez : Réglages Système > Confidentialité et sécurité > Réseau local :\n"
                              "« Nubro Zidoviz » doit être activé. Puis relancez le programme.\n"
                              "0 équipement(s) répondent en SNMP.\n"),
              std::string::npos)
        << console_();
#else
    // The advice is for the Mac alone.
    EXPECT_EQ(etats, (std::vector<std::string>{E_RECHERCHE, E_ANALYSE, E_ENVOI}));
    EXPECT_EQ(console_().find("Mac"), std::string::npos);
#endif
    const auto doc = document();
    ASSERT_FALSE(doc.empty());
    // An empty company answer is stored as "(non indiqué)".
    EXPECT_EQ(doc["societe"], "(non indiqué)");
    EXPECT_EQ(doc["machines"], Json::array());
    EXPECT_EQ(modes::DERNIER_RESULTAT.lire(),
              (modes::DernierResultat{false, plateforme::texte_chemin(chemin_du_fichier(doc)), 0}));
    EXPECT_NE(sans_message_d_envoi(console_())
                  .find("\n0 équipement(s) répondent en SNMP.\n"
                        "Aucun copieur n'a répondu. Il faut peut-être activer le SNMP sur le copieur :\n"
                        "merci de prévenir NUBRO, qui vous guidera.\n\n" +
                        EGAL + "\nEnvoi du résultat à NUBRO ...\nL'envoi n'a pas pu se faire (<échec>).\n"),
              std::string::npos)
        << console_();
}

// A device found by the sweep is read only in the version that answered it; a typed address,
// whose version nobody knows, with the whole list of the run.
TEST_F(ModeClient, VersionsDeLaLecture) {
    essais::AgentTest agent("127.0.66.1");
    imprimante_anonyme(agent);
    agent.modifier([](auto& c) { c.v1_seulement = true; });
    sur_etat = [&](const std::string& e) {
        if (e == E_LECTURE) agent.oublier_requetes();  // keep the reading's requests only
    };
    // The SNMP version code of each request the agent still remembers: 0 is v1 and 1 is v2c.
    // Requests are forgotten each time a reading starts.
    const auto versions_lues = [&] {
        std::vector<int> v;
        for (const auto& r : agent.requetes()) v.push_back(r.version);
        return v;
    };

    {
        SCOPED_TRACE("trouvé par le balayage en v1");
        plage_detectee = "127.0.66.1/32";
        reponses = {"Société"};
        ASSERT_EQ(lancer(0.3, agent.port()), 0) << console_();
        const auto v = versions_lues();
        EXPECT_GT(v.size(), 57u);
        // Every request counted was v1.
        EXPECT_EQ(std::count(v.begin(), v.end(), 0), static_cast<long>(v.size())) << "une requête v2c est partie";
        // The document records the version the device was read in.
        EXPECT_EQ(document()["machines"][0]["version_snmp"], "v1");
        // No brand and no model: " OK : " and one blank.
        EXPECT_NE(console_().find("[1/1] Lecture de 127.0.66.1 " + POINTS + " OK :  \n"), std::string::npos)
            << console_();
    }
    // Empties the folder, so document() finds one file again. The agent's requests are cleared
    // once more when the second reading starts.
    fs::remove_all(dossier.chemin());
    fs::create_directory(dossier.chemin());
    {
        SCOPED_TRACE("adresse tapée");
        plage_detectee = "127.0.66.40/32";
        reponses = {"Société", "127.0.66.1"};
        ASSERT_EQ(lancer(0.3, agent.port()), 0) << console_();
        const auto v = versions_lues();
        ASSERT_GT(v.size(), 2u);
        EXPECT_EQ(v[0], 1);  // v2c tried first, in vain
        // The last request is v1, the only version this agent answers.
        EXPECT_EQ(v.back(), 0);
        EXPECT_EQ(document()["machines"][0]["version_snmp"], "v1");
    }
}

TEST_F(ModeClient, UnAppareilMuetALaLectureResteDansLeDocument) {
    essais::AgentTest agent("127.0.66.1");
    imprimante_anonyme(agent);
    agent.modifier([](auto& c) { c.repondre_au_plus = 1; });  // the sweep's GET, then silence
    plage_detectee = "127.0.66.1/32";

    // The window hands the company name over: no question at all.
    ASSERT_EQ(lancer(1.0, agent.port(), {snmp::V2C, snmp::V1}, "Atelier Dupont & Fils"), 0) << console_();

    EXPECT_TRUE(questions.empty());
    // Two spaces and no dots: nothing was read before the device fell silent.
    EXPECT_NE(console_().find("\n[1/1] Lecture de 127.0.66.1  (pas une imprimante, ignoré)\n"), std::string::npos)
        << console_();
    const auto doc = document();
    ASSERT_EQ(doc["machines"].size(), 1u);
    const auto& fiche = doc["machines"][0];
    EXPECT_EQ(fiche["repond"], false);
    // The entry's error is the message of PasDeReponse.
    EXPECT_EQ(fiche["erreur"], PasDeReponse().what());
    EXPECT_FALSE(fiche.contains("brut"));
    EXPECT_FALSE(fiche.contains("resume_texte"));
    EXPECT_EQ(doc["societe"], "Atelier Dupont & Fils");
    // A silent device is kept in the document but not counted as a copier.
    EXPECT_EQ(modes::DERNIER_RESULTAT.lire().copieurs, 0);
    // Found in v2c, so read in v2c alone: the sweep's request and two silent attempts.
    EXPECT_EQ(agent.nombre_requetes(), 3u);
}

TEST_F(ModeClient, LesFinsDeLigneDUnModeleNeFabriquentPasDeLignes) {
    essais::AgentTest agent("127.0.66.1");
    imprimante_anonyme(agent);
    // A model text that holds CR, LF and an imitation of a later progress line.
    const std::string modele = "M1\r\n\n[2/2] Lecture de 127.0.66.2  OK : Faux";
    agent.texte("1.3.6.1.2.1.43.5.1.1.16.1", modele);
    plage_detectee = "127.0.66.1/32";

    ASSERT_EQ(lancer(1.0, agent.port(), {snmp::V2C, snmp::V1}, "Société"), 0) << console_();

    // The console shows the line endings as literal backslash sequences. The imitation therefore
    // stays on the same line and never starts a new one.
    EXPECT_NE(console_().find("[1/1] Lecture de 127.0.66.1 " + POINTS +
                              " OK :  M1\\r\\n\\n[2/2] Lecture de 127.0.66.2  OK : Faux\n"),
              std::string::npos)
        << console_();
    EXPECT_EQ(console_().find("\n[2/2]"), std::string::npos);
    const auto fiche = document()["machines"][0];
    // The document keeps the raw model text. Only the summary and the console escape it.
    EXPECT_EQ(fiche["modele"], modele);
    EXPECT_NE(fiche["resume_texte"].get<std::string>().find("Modèle        : M1\\r\\n\\n[2/2] Lecture"),
              std::string::npos);
}

// The sweep waits one second at most, the reading the run's whole wait: a device slow to open
// its reading is still read.
TEST_F(ModeClient, LaLectureGardeToutLeDelaiDuReleve) {
    essais::AgentTest agent("127.0.66.1");
    imprimante_anonyme(agent);
    // The delays apply only from the first reading state onwards, so the sweep itself was answered
    // at normal speed.
    sur_etat = [&](const std::string& e) {
        if (e != E_LECTURE) return;
        // After the sweep's one answer: the opening's answer and its would-be retry come late,
        // past what a one-second wait with one retry could catch.
        agent.modifier([](auto& c) {
            // The first three answers after this point each take 2.5 s.
            c.retard = std::chrono::milliseconds(2500);
            c.retard_premieres = 3;
        });
    };
    plage_detectee = "127.0.66.1/32";

    // The 3 s run delay is longer than the 2.5 s answers, so the reading still succeeds.
    ASSERT_EQ(lancer(3.0, agent.port(), {snmp::V2C, snmp::V1}, "Société"), 0) << console_();

    EXPECT_NE(console_().find("[1/1] Lecture de 127.0.66.1 " + POINTS + " OK :  \n"), std::string::npos)
        << console_();
    // The slow device still counts as a copier.
    EXPECT_EQ(modes::DERNIER_RESULTAT.lire().copieurs, 1);
}

TEST_F(ModeClient, UneLectureQuiEchoueDevientUneFicheDErreurEtLaSuiteContinue) {
    essais::AgentTest premier("127.0.66.1");
    // The second agent reuses the first agent's port on its own address.
    essais::AgentTest second("127.0.66.2", premier.port());
    imprimante_anonyme(premier);
    imprimante_anonyme(second);
    // This detour is installed after the fixture's. Console writes then pass through the failing
    // wrapper before reaching sortie.
    auto lache = std::make_shared<SortieQuiLache>(sortie);
    console::DetournementSortie detour(lache);
    sur_etat = [&](const std::string& e) {
        // Three states by then are search, analysis and the first E_LECTURE. The wrapper is
        // therefore armed while the first device is being read.
        if (e == E_LECTURE && etats.size() == 3) lache->arme = true;  // the first device's first dot
    };
    plage_detectee = "127.0.66.1-127.0.66.2";
    reponses = {"Société"};

    ASSERT_EQ(lancer(0.3, premier.port()), 0) << console_();

    // The first device shows no dots and is ignored. The second is read in full.
    EXPECT_NE(console_().find("\n[1/2] Lecture de 127.0.66.1  (pas une imprimante, ignoré)\n"
                              "\n[2/2] Lecture de 127.0.66.2 " + POINTS + " OK :  \n"),
              std::string::npos)
        << console_();
    const auto doc = document();
    ASSERT_EQ(doc["machines"].size(), 2u);
    // The thrown text is prefixed with "erreur inattendue : ". The entry carries empty non_lu and
    // avertissements lists.
    EXPECT_EQ(doc["machines"][0],
              Json::parse(R"({"ip": "127.0.66.1", "repond": false, "erreur": "erreur inattendue : disque plein",
                              "non_lu": [], "avertissements": []})"));
    EXPECT_EQ(doc["machines"][1]["repond"], true);
    // Only the second device counts.
    EXPECT_EQ(modes::DERNIER_RESULTAT.lire().copieurs, 1);
}

// Up to four devices are read at once; the console shows them one after the other as before:
// the dots of the device shown, those of a device read ahead all at once when its turn comes.
TEST_F(ModeClient, LesLecturesSeChevauchentSansRienChangerALaConsole) {
    std::vector<std::unique_ptr<essais::AgentTest>> agents;
    // The first agent is given port argument 0, and the other four reuse its port on their own
    // addresses.
    for (int i = 1; i <= 5; ++i) {
        agents.push_back(std::make_unique<essais::AgentTest>("127.0.66." + std::to_string(i),
                                                             agents.empty() ? 0 : agents[0]->port()));
        imprimante_anonyme(*agents.back());
    }
    // A 30 ms delay on each answer makes the first device the slow one.
    agents[0]->modifier([](auto& c) { c.retard = std::chrono::milliseconds(30); });
    plage_detectee = "127.0.66.1-127.0.66.5";
    reponses = {"Société"};

    ASSERT_EQ(lancer(2.0, agents[0]->port()), 0) << console_();

    std::string lectures;
    // All five are expected in address order, each with the full dots, despite the overlap.
    for (int i = 1; i <= 5; ++i)
        lectures += "\n[" + std::to_string(i) + "/5] Lecture de 127.0.66." + std::to_string(i) + " " + POINTS + " OK :  \n";
    EXPECT_NE(console_().find("5 équipement(s) répondent en SNMP.\n" + lectures + "\n" + EGAL + "\n"), std::string::npos)
        << console_();
    // One E_LECTURE per device, five in all.
    EXPECT_EQ(etats, (std::vector<std::string>{E_RECHERCHE, E_ANALYSE, E_LECTURE, E_LECTURE, E_LECTURE, E_LECTURE,
                                               E_LECTURE, E_ENVOI}));
    const auto doc = document();
    ASSERT_EQ(doc["machines"].size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(doc["machines"][i]["ip"], agents[i]->ip());

    // The walks' requests (GETBULK) of each device: the second was read while the first was,
    // and the device whose reading started last (they start as the devices answer the sweep,
    // the slow one last) only once another one was done.
    auto parcours = [](const essais::AgentTest& agent) {
        std::vector<std::chrono::steady_clock::time_point> t;
        for (const auto& q : agent.requetes())
            if (q.type_pdu == essais::PDU_GETBULK) t.push_back(q.instant);
        return t;
    };
    const auto lent = parcours(*agents[0]);
    ASSERT_FALSE(lent.empty());
    ASSERT_FALSE(parcours(*agents[1]).empty());
    // The second device's first walk came before the slow device's last one, so the two readings
    // overlapped.
    EXPECT_LT(parcours(*agents[1]).front(), lent.back());
    std::size_t derniere = 0;
    // Finds the agent whose first walk request came latest.
    for (std::size_t i = 0; i < agents.size(); ++i) {
        ASSERT_FALSE(parcours(*agents[i]).empty());
        if (parcours(*agents[i]).front() > parcours(*agents[derniere]).front()) derniere = i;
    }
    // The earliest last walk request among the other four agents.
    auto premiere_fin = std::chrono::steady_clock::time_point::max();
    for (std::size_t i = 0; i < agents.size(); ++i)
        if (i != derniere) premiere_fin = std::min(premiere_fin, parcours(*agents[i]).back());
    // With five devices and room for four at once, the last one can start only after some other
    // reading has ended.
    EXPECT_GT(parcours(*agents[derniere]).front(), premiere_fin);
}

TEST_F(ModeClient, UnFichierDUneAutreCourseDeLaMemeSecondeNEstPasRemplace) {
    // Files of other runs under every name this run could take in the next seconds.
    std::vector<fs::path> autres;
    // Creates files for now and the next four seconds, so every name the run could take in that
    // window is already used.
    const auto maintenant = std::chrono::system_clock::now();
    for (int s = 0; s < 5; ++s) {
        const std::time_t t = std::chrono::system_clock::to_time_t(maintenant + std::chrono::seconds(s));
        std::tm local{};
        localtime_r(&t, &local);
        char h[32];
        // The same format as the file name's date, in local time.
        std::strftime(h, sizeof h, "%Y-%m-%d_%H%M%S", &local);
        autres.push_back(dossier.chemin() / ("NUBRO_releve_" + std::string(h) + ".json"));
        std::ofstream(autres.back()) << "autre course";
    }
    plage_detectee = "127.0.66.40/32";
    // The empty second answer skips the address question.
    reponses = {"Société", ""};

    ASSERT_EQ(lancer(), 0) << console_();

    const auto fichier = modes::DERNIER_RESULTAT.lire().fichier;
    ASSERT_TRUE(fichier);
    // The run is expected to add the suffix _2 instead of overwriting an existing file.
    EXPECT_TRUE(std::regex_search(*fichier, std::regex(R"(/NUBRO_releve_\d{4}-\d{2}-\d{2}_\d{6}_2\.json$)"))) << *fichier;
    EXPECT_NE(console_().find("Le résultat est enregistré dans ce fichier :\n  " + *fichier + "\n"), std::string::npos)
        << console_();
    EXPECT_EQ(Json::parse(plateforme::lire_fichier(*fichier))["societe"], "Société");
    // The five files created beforehand are left as they were.
    for (const auto& a : autres) EXPECT_EQ(plateforme::lire_fichier(a), "autre course");
}

TEST_F(ModeClient, UnDossierSansDroitDEcriturePasseAuBureauPuisAuDossierPersonnel) {
    const auto maison = dossier.chemin() / "maison";
    // The new HOME contains a Desktop folder for the fallback to find.
    fs::create_directories(maison / "Desktop");
    MaisonRemplacee remplacee(maison);
    // A file where the folder should be: nothing can be written "in" it, even as root.
    const auto pas_un_dossier = dossier.chemin() / "pas_un_dossier";
    // A regular file stands where the output folder should be.
    std::ofstream(pas_un_dossier) << "x";
    plage_detectee = "127.0.66.40/32";
    reponses = {"Société", ""};

    ASSERT_EQ(modes::mode_client({.communaute = "public", .delai = 0.3, .port = PORT_SIMULATEURS},
                                 plateforme::texte_chemin(pas_un_dossier), std::nullopt),
              0)
        << console_();

    const auto fichier = modes::DERNIER_RESULTAT.lire().fichier;
    ASSERT_TRUE(fichier);
    // The file falls back to the Desktop folder under HOME.
    EXPECT_EQ(fs::path(*fichier).parent_path(), maison / "Desktop");
    EXPECT_NE(console_().find("Impossible d'écrire dans le dossier " + pas_un_dossier.string() +
                              " : le fichier est enregistré ailleurs.\nLe résultat est enregistré dans ce fichier :\n  " +
                              *fichier + "\n"),
              std::string::npos)
        << console_();

    // Without a Desktop, the home folder itself.
    fs::remove(*fichier);
    // Without a Desktop, the next run falls back to HOME itself.
    fs::remove(maison / "Desktop");
    reponses = {"Société", ""};
    ASSERT_EQ(modes::mode_client({.communaute = "public", .delai = 0.3, .port = PORT_SIMULATEURS},
                                 plateforme::texte_chemin(pas_un_dossier), std::nullopt),
              0);
    ASSERT_TRUE(modes::DERNIER_RESULTAT.lire().fichier);
    EXPECT_EQ(fs::path(*modes::DERNIER_RESULTAT.lire().fichier).parent_path(), maison);
}

// ---------------------------------------------------------------------------------------------
// The console wrapper

TEST_F(ModeClient, LanceurEntreeFermee) {
    // With no range and no answers, the company question and the range question both get the empty
    // string. The run has nothing to do, and the wrapper still asks the closing question.
    const int code = modes::lancer_mode_client({.communaute = "public", .delai = 0.2, .port = PORT_SIMULATEURS}, dossier_texte());
    EXPECT_EQ(code, 1);
    EXPECT_EQ(questions, (std::vector<std::string>{Q_SOCIETE, Q_PLAGE, Q_FIN}));
    // The console holds nothing but the banner and the final line.
    EXPECT_EQ(console_(), BANNIERE + "Rien à faire. Contactez NUBRO.\n");
    EXPECT_EQ(modes::DERNIER_RESULTAT.lire(), AVANT);
}

// A --dossier that does not exist is made, like the other modes' folders; one that cannot be
// made gives way to the usual folder, so that nothing read is lost.
TEST_F(ModeClient, LanceurDossierAbsentCreeSinonDossierHabituel) {
    plage_detectee = "127.0.66.40/32";
    const snmp::ReglagesSnmp reglages{.communaute = "public", .delai = 0.2, .port = PORT_SIMULATEURS};
    {
        SCOPED_TRACE("dossier absent");
        // Both levels are missing, and both are expected to be created.
        const auto absent = dossier.chemin() / "absent" / "sous";
        EXPECT_EQ(modes::lancer_mode_client(reglages, plateforme::texte_chemin(absent)), 0) << console_();
        const auto fichier = modes::DERNIER_RESULTAT.lire().fichier;
        ASSERT_TRUE(fichier.has_value());
        EXPECT_EQ(fs::path(*fichier).parent_path(), absent);
        EXPECT_TRUE(fs::is_regular_file(*fichier));
        EXPECT_EQ(console_().find("Impossible d'écrire"), std::string::npos) << console_();
    }
    {
        SCOPED_TRACE("dossier impossible à créer");
        // HOME is saved by hand and restored before any assertion. An early return from a failed
        // ASSERT therefore cannot skip the restore.
        const char* ancien = std::getenv("HOME");
        const std::optional<std::string> home = ancien ? std::optional<std::string>(ancien) : std::nullopt;
        const auto maison = dossier.chemin() / "maison";
        fs::create_directory(maison);
        ::setenv("HOME", maison.c_str(), 1);
        const auto un_fichier = dossier.chemin() / "un_fichier";
        std::ofstream(un_fichier) << "x";
        oublier_console();

        // No folder can be created under a regular file.
        const int code = modes::lancer_mode_client(reglages, plateforme::texte_chemin(un_fichier / "sous"));

        if (home) ::setenv("HOME", home->c_str(), 1);
        else ::unsetenv("HOME");
        EXPECT_EQ(code, 0) << console_();
        const auto fichier = modes::DERNIER_RESULTAT.lire().fichier;
        ASSERT_TRUE(fichier.has_value());
        // The new HOME has no Desktop, so the file lands in HOME itself.
        EXPECT_EQ(fs::path(*fichier).parent_path(), maison);
        EXPECT_TRUE(fs::is_regular_file(*fichier));
        EXPECT_NE(console_().find("\nImpossible d'écrire dans le dossier " + (un_fichier / "sous").string() +
                                  " : le fichier est enregistré ailleurs.\n"),
                  std::string::npos)
            << console_();
        EXPECT_NE(console_().find("Le résultat est enregistré dans ce fichier :\n  " + *fichier + "\n"),
                  std::string::npos)
            << console_();
    }
}

TEST_F(ModeClient, LanceurInterrompuStatut1SansMessage) {
    {
        SCOPED_TRACE("à la question du nom");
        // Throwing at the company question stands for an interruption before anything is read.
        sur_question = [](const std::string& q) {
            if (q == Q_SOCIETE) throw Interruption{};
        };
        EXPECT_EQ(modes::lancer_mode_client({.communaute = "public", .delai = 0.2, .port = PORT_SIMULATEURS}, dossier_texte()), 1);
        // The closing question is still asked after an interruption.
        EXPECT_EQ(questions, (std::vector<std::string>{Q_SOCIETE, Q_FIN}));
        // Only the banner appears, with no error line.
        EXPECT_EQ(console_(), BANNIERE);
    }
    {
        SCOPED_TRACE("Ctrl+C pendant la lecture");
        essais::AgentTest agent("127.0.66.1");
        imprimante_anonyme(agent);
        // 400 ms answers keep the reading in progress when the signal arrives.
        agent.modifier([](auto& c) { c.retard = std::chrono::milliseconds(400); });
        sur_question = nullptr;
        questions.clear();
        oublier_console();
        plage_detectee = "127.0.66.1/32";
        reponses = {"Société"};
        sur_etat = [](const std::string& e) {
            // Raises SIGINT in the process as soon as the reading starts.
            if (e == E_LECTURE) std::raise(SIGINT);
        };
        // Saves the SIGINT handler in place before the run, to compare it afterwards.
        struct sigaction avant {};
        ::sigaction(SIGINT, nullptr, &avant);

        EXPECT_EQ(modes::lancer_mode_client({.communaute = "public", .delai = 1.0, .port = agent.port()}, dossier_texte()), 1);

        EXPECT_EQ(questions.back(), Q_FIN);
        // The console stops right after the reading line's start, with no dots and no delivery.
        EXPECT_TRUE(console_().ends_with("\n[1/1] Lecture de 127.0.66.1 ")) << console_();
        EXPECT_TRUE(dossier_vide());
        EXPECT_EQ(modes::DERNIER_RESULTAT.lire(), AVANT);
        // The console's own Ctrl+C handling ends with the run.
        EXPECT_FALSE(interruption_demandee());
        struct sigaction apres {};
        ::sigaction(SIGINT, nullptr, &apres);
        // The handler in place after the run is the one that was there before.
        EXPECT_EQ(apres.sa_handler, avant.sa_handler);
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers

TEST_F(ModeClient, DossierParDefautLeBureauSinonLeDossierPersonnel) {
    const char* ancien = std::getenv("HOME");
    const std::optional<std::string> home = ancien ? std::optional<std::string>(ancien) : std::nullopt;
    const auto maison = dossier.chemin() / "maison";
    fs::create_directory(maison);
    ::setenv("HOME", maison.c_str(), 1);

    // There is no Desktop yet, so the home folder itself is returned.
    EXPECT_EQ(modes::dossier_de_sortie(), maison.string());
    // A Desktop that is a regular file is not used.
    std::ofstream(maison / "Desktop") << "un fichier, pas un dossier";
    EXPECT_EQ(modes::dossier_de_sortie(), maison.string());
    fs::remove(maison / "Desktop");
    fs::create_directory(maison / "Desktop");
    // Only a Desktop that is a directory is chosen.
    EXPECT_EQ(modes::dossier_de_sortie(), (maison / "Desktop").string());

    // A run given no folder writes there.
    plage_detectee = "127.0.66.40/32";
    // No output folder is given, so the file goes to the default folder. The company is passed in,
    // so no question is asked for it.
    EXPECT_EQ(modes::mode_client({.communaute = "public", .delai = 0.2, .port = PORT_SIMULATEURS}, std::nullopt, "Société"), 0);
    const auto fichier = modes::DERNIER_RESULTAT.lire().fichier;
    ASSERT_TRUE(fichier.has_value());
    EXPECT_EQ(fs::path(*fichier).parent_path(), maison / "Desktop");
    EXPECT_TRUE(fs::is_regular_file(*fichier));

    if (home) ::setenv("HOME", home->c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace

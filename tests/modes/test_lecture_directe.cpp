// The console binary end to end: simulated copiers on loopback, the raw result file, the printed
// lines and the exit statuses. Every run that is handed an address outside 127.0.0.0/8 runs in
// a network namespace of its own (sans_reseau), where nothing can leave.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>

#include "agent/agent_test.hpp"
#include "commun/erreurs.hpp"
#include "commun/plateforme.hpp"
#include "outils/simulateur.hpp"
#include "reseau/adresses.hpp"

using namespace releve;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr int PORT = 16161;
const std::string PORT_TEXTE = std::to_string(PORT);
const std::string SEPARATEUR(70, '=');

std::vector<std::string> noms_dans(const fs::path& dossier) {
    std::vector<std::string> noms;
    if (!fs::exists(dossier)) return noms;
    for (const auto& e : fs::directory_iterator(dossier)) noms.push_back(e.path().filename().string());
    std::sort(noms.begin(), noms.end());
    return noms;
}

std::vector<std::string> cles(const Json& objet) {
    std::vector<std::string> r;
    for (const auto& [cle, valeur] : objet.items()) r.push_back(cle);
    return r;
}

std::size_t occurrences(const std::string& texte, const std::string& motif) {
    std::size_t n = 0;
    for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

// The binary run from a given working folder, for relative --dossier values.
essais::Execution executer_dans(const fs::path& dossier, const std::vector<std::string>& args) {
    std::vector<std::string> tout = {"-c", "cd \"$0\" && exec \"$@\"", dossier.string(), essais::binaire().string()};
    tout.insert(tout.end(), args.begin(), args.end());
    return essais::lancer("sh", tout);
}

std::string message_de(void (*verification)(std::string_view), const std::string& adresse) {
    try {
        verification(adresse);
    } catch (const ValeurInvalide& e) {
        return e.what();
    }
    return "(acceptée)";
}
std::string message_analyseur(const std::string& adresse) {
    return message_de([](std::string_view a) { reseau::analyser_ipv4(a); }, adresse);
}

class LectureDirecte : public ::testing::Test {
protected:
    essais::DossierTemporaire dossier;
};

TEST_F(LectureDirecte, CopieursNommesLusUneFoisEtFichierBrut) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.44.11", PORT);
    essais::Simulateur mono(essais::donnees("imprimante_mono.snmprec"), "127.0.44.12", PORT);

    const auto r = executer_dans(dossier.chemin(), {"127.0.44.12", "127.0.44.11", "127.0.44.12", "--port",
                                                    PORT_TEXTE, "--dossier", "sortie"});
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(r.erreurs, "");

    // One file, named after the run's horodatage, in the relative folder, which the path shows.
    const auto noms = noms_dans(dossier.chemin() / "sortie");
    ASSERT_EQ(noms.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(noms[0], m, std::regex(R"(releve_(\d{4}-\d{2}-\d{2}_\d{6})\.json)"))) << noms[0];
    const std::string horodatage = m[1];
    EXPECT_TRUE(r.sortie.ends_with("\n\nRésultat complet (brut) enregistré dans : " +
                                   (fs::path("sortie") / noms[0]).string() + "\n"))
        << r.sortie;

    // Each distinct address once, in first-seen order, its summary printed right after it.
    EXPECT_EQ(occurrences(r.sortie, "Lecture de 127.0.44.12 ..."), 1u);
    EXPECT_EQ(occurrences(r.sortie, "Lecture de 127.0.44.11 ..."), 1u);
    const auto bloc12 = r.sortie.find("\nLecture de 127.0.44.12 ...\n\n" + SEPARATEUR + "\nMACHINE 127.0.44.12\n");
    const auto bloc11 = r.sortie.find("\nLecture de 127.0.44.11 ...\n\n" + SEPARATEUR + "\nMACHINE 127.0.44.11\n");
    ASSERT_NE(bloc12, std::string::npos) << r.sortie;
    ASSERT_NE(bloc11, std::string::npos) << r.sortie;
    EXPECT_EQ(bloc12, 0u);
    EXPECT_LT(bloc12, bloc11);
    const auto serie_mono = r.sortie.find("VKX3Z27140");
    const auto serie_canon = r.sortie.find("2KP09361");
    EXPECT_TRUE(bloc12 < serie_mono && serie_mono < bloc11) << r.sortie;
    EXPECT_TRUE(bloc11 < serie_canon) << r.sortie;

    // The JSON file form: two-space indentation, no line end after the last brace.
    const auto texte = plateforme::lire_fichier(dossier.chemin() / "sortie" / noms[0]);
    EXPECT_TRUE(texte.starts_with("{\n  \"date\": \"" + horodatage + "\",\n  \"machines\": [\n    {\n      \"ip\": "))
        << texte.substr(0, 200);
    EXPECT_TRUE(texte.ends_with("\n  ]\n}"));

    const auto doc = Json::parse(texte);
    EXPECT_EQ(cles(doc), (std::vector<std::string>{"date", "machines"}));
    EXPECT_EQ(doc["date"], horodatage);
    ASSERT_EQ(doc["machines"].size(), 2u);
    const auto& premier = doc["machines"][0];
    const auto& second = doc["machines"][1];
    EXPECT_EQ(premier["ip"], "127.0.44.12");
    EXPECT_EQ(second["ip"], "127.0.44.11");
    for (const auto* fiche : {&premier, &second}) {
        const auto noms_cles = cles(*fiche);
        ASSERT_GE(noms_cles.size(), 18u);
        EXPECT_EQ(std::vector<std::string>(noms_cles.begin(), noms_cles.begin() + 7),
                  (std::vector<std::string>{"ip", "repond", "erreur", "non_lu", "avertissements", "version_snmp",
                                            "brut"}));
        EXPECT_EQ((*fiche)["repond"], true);
        EXPECT_EQ((*fiche)["version_snmp"], "v2c");
    }
    // The raw values go in whole.
    EXPECT_EQ(second["brut"]["1.3.6.1.2.1.43.5.1.1.17.1"], "2KP09361");
    EXPECT_EQ(second["brut"]["1.3.6.1.2.1.1.5.0"], "COPIEUR-ACCUEIL");
    EXPECT_EQ(second["marque"], "Canon");
    EXPECT_TRUE(second.contains("compteurs_canon"));
    EXPECT_EQ(premier["numero_serie"], "VKX3Z27140");
}

// The names this run's file could take if it started within the next seconds.
std::vector<std::string> horodatages_a_venir(int secondes) {
    std::vector<std::string> r;
    const auto maintenant = std::chrono::system_clock::now();
    for (int s = 0; s < secondes; ++s) {
        const std::time_t t = std::chrono::system_clock::to_time_t(maintenant + std::chrono::seconds(s));
        std::tm local{};
        localtime_r(&t, &local);
        char tampon[32];
        std::strftime(tampon, sizeof tampon, "%Y-%m-%d_%H%M%S", &local);
        r.emplace_back(tampon);
    }
    return r;
}

TEST_F(LectureDirecte, UnFichierDUneAutreCourseDeLaMemeSecondeNEstPasRemplace) {
    essais::Simulateur mono(essais::donnees("imprimante_mono.snmprec"), "127.0.44.12", PORT);
    const auto sortie = dossier.chemin() / "sortie";
    fs::create_directories(sortie);
    for (const auto& h : horodatages_a_venir(5)) std::ofstream(sortie / ("releve_" + h + ".json")) << "autre course";

    const auto r = essais::executer({"127.0.44.12", "--port", PORT_TEXTE, "--dossier", sortie.string()});

    ASSERT_EQ(r.statut, 0) << r.erreurs;
    std::vector<std::string> nouveaux;
    for (const auto& nom : noms_dans(sortie)) {
        if (plateforme::lire_fichier(sortie / nom) != "autre course") nouveaux.push_back(nom);
    }
    ASSERT_EQ(nouveaux.size(), 1u);
    EXPECT_TRUE(std::regex_match(nouveaux[0], std::regex(R"(releve_\d{4}-\d{2}-\d{2}_\d{6}_2\.json)"))) << nouveaux[0];
    EXPECT_TRUE(r.sortie.ends_with("Résultat complet (brut) enregistré dans : " + (sortie / nouveaux[0]).string() + "\n"))
        << r.sortie;
    EXPECT_EQ(noms_dans(sortie).size(), 6u);
}

// A disk that fills up during the run: the file goes to the next folder that takes it (the
// results folder beside the program, then the home folder, then the temporary folder), the
// user is told where, and no cut or temporary file stays behind.
TEST_F(LectureDirecte, UnDisqueQuiSeRemplitLeFichierVaAuDossierSuivant) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.44.11", PORT);
    const auto plein = dossier.chemin() / "plein";
    const auto programme = dossier.chemin() / "programme" / "releve_snmp";
    const auto temporaire = dossier.chemin() / "temporaire";
    for (const auto& d : {plein, programme.parent_path(), temporaire}) fs::create_directories(d);
    fs::copy_file(essais::binaire(), programme);
    const auto fichier_seul = [](const fs::path& d) {
        const auto noms = noms_dans(d);
        EXPECT_EQ(noms.size(), 1u) << d;
        return noms.empty() ? fs::path() : d / noms[0];
    };
    const auto verifier = [&](const essais::Execution& r, const std::vector<fs::path>& refuses, const fs::path& chemin) {
        if (r.statut == 77) GTEST_SKIP() << "pas de système de fichiers à soi ici : " << r.erreurs;
        // Nothing is lost, but the folder asked for was not written: a failure for scripts, said
        // on the error output, while the console still names where the file is.
        EXPECT_EQ(r.statut, 1) << r.erreurs;
        std::string erreurs;
        for (const auto& d : refuses)
            erreurs += "Impossible d'écrire dans le dossier " + d.string() + " : le fichier est enregistré ailleurs.\n";
        EXPECT_EQ(r.erreurs, erreurs);
        const std::string fin = "\n\nRésultat complet (brut) enregistré dans : " + chemin.string() + "\n--- reste :\n";
        EXPECT_TRUE(r.sortie.ends_with(fin)) << r.sortie.substr(r.sortie.size() - std::min<std::size_t>(600, r.sortie.size()));
        EXPECT_TRUE(std::regex_match(chemin.filename().string(), std::regex(R"(releve_\d{4}-\d{2}-\d{2}_\d{6}\.json)")));
        const auto doc = Json::parse(plateforme::lire_fichier(chemin));
        ASSERT_EQ(doc["machines"].size(), 1u);
        EXPECT_EQ(doc["machines"][0]["brut"]["1.3.6.1.2.1.43.5.1.1.17.1"], "2KP09361");
    };
    const std::vector<std::string> args = {"127.0.44.11", "--port", PORT_TEXTE, "--dossier", plein.string()};

    auto r = essais::lancer_sur_disque_plein(programme.string(), plein, args);
    verifier(r, {plein}, fichier_seul(programme.parent_path() / "resultats"));

    // The results folder cannot be made (a file holds its name) and the home folder is missing.
    fs::remove_all(programme.parent_path() / "resultats");
    std::ofstream(programme.parent_path() / "resultats") << "x";
    const auto maison = dossier.chemin() / "maison_absente";
    r = essais::lancer_sur_disque_plein(programme.string(), plein, args, {},
                                        {{"HOME", maison.string()}, {"TMPDIR", temporaire.string()}});
    verifier(r, {plein, programme.parent_path() / "resultats", maison}, fichier_seul(temporaire));
}

// A console that went away ("releve_snmp ... | head -3", head gone) does not cost the file: the
// run goes on without it and ends as usual. Its output here is a pipe nobody reads any more,
// and SIGPIPE is back to its default, as a shell leaves it.
TEST_F(LectureDirecte, UneSortieQuiDisparaitNeCoutePasLeFichier) {
    essais::Simulateur mono(essais::donnees("imprimante_mono.snmprec"), "127.0.44.12", PORT);
    const auto sortie = dossier.chemin() / "sortie";
    const auto r = essais::lancer("python3", {"-c",
                                              "import os, subprocess, sys\n"
                                              "r, w = os.pipe()\n"
                                              "os.close(r)\n"
                                              "sys.exit(subprocess.call(sys.argv[1:], stdout=w) & 255)",
                                              essais::binaire().string(), "127.0.44.12", "--port", PORT_TEXTE,
                                              "--dossier", sortie.string()});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(r.erreurs, "");
    const auto noms = noms_dans(sortie);
    ASSERT_EQ(noms.size(), 1u);
    EXPECT_EQ(Json::parse(plateforme::lire_fichier(sortie / noms[0]))["machines"][0]["numero_serie"], "VKX3Z27140");
}

TEST_F(LectureDirecte, AdresseMuetteEtTextesAccentues) {
    // Nothing listens there. A wrong community would get the same silence from a real agent.
    const auto sortie = dossier.chemin() / "relevés d'été";
    const auto r = essais::executer({"-c", "communauté", "127.0.44.20", "--port", PORT_TEXTE, "--delai", "0.2",
                                     "--dossier", sortie.string()});
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    const auto noms = noms_dans(sortie);
    ASSERT_EQ(noms.size(), 1u);
    EXPECT_NE(r.sortie.find("\nPas de réponse : "), std::string::npos) << r.sortie;
    EXPECT_TRUE(r.sortie.ends_with("Résultat complet (brut) enregistré dans : " + (sortie / noms[0]).string() + "\n"));

    const auto doc = Json::parse(plateforme::lire_fichier(sortie / noms[0]));
    ASSERT_EQ(doc["machines"].size(), 1u);
    const auto& fiche = doc["machines"][0];
    EXPECT_EQ(cles(fiche), (std::vector<std::string>{"ip", "repond", "erreur", "non_lu", "avertissements"}));
    EXPECT_EQ(fiche["repond"], false);
    EXPECT_FALSE(fiche["erreur"].get<std::string>().empty());

    // A negative wait is taken as it is and the run still ends normally.
    const auto negatif = essais::executer({"127.0.44.20", "--port", PORT_TEXTE, "--delai", "-0.5", "--dossier",
                                           sortie.string()});
    EXPECT_EQ(negatif.statut, 0) << negatif.erreurs;
}

TEST_F(LectureDirecte, DossierParDefautACoteDuProgramme) {
    const auto r = essais::executer({"127.0.44.21", "--port", PORT_TEXTE, "--delai", "0.1", "--dossier", ""});
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    const std::string debut = "Résultat complet (brut) enregistré dans : ";
    const auto p = r.sortie.rfind(debut);
    ASSERT_NE(p, std::string::npos) << r.sortie;
    const fs::path fichier = r.sortie.substr(p + debut.size(), r.sortie.size() - p - debut.size() - 1);
    EXPECT_EQ(fichier.parent_path(), essais::binaire().parent_path() / "resultats");
    EXPECT_TRUE(std::regex_match(fichier.filename().string(), std::regex(R"(releve_\d{4}-\d{2}-\d{2}_\d{6}\.json)")));
    ASSERT_TRUE(fs::exists(fichier));
    EXPECT_NE(plateforme::lire_fichier(fichier).find("\"ip\": \"127.0.44.21\""), std::string::npos);
    fs::remove(fichier);
}

struct CasRefus {
    const char* nom;
    std::vector<std::string> args;
    std::string fichier;    // content of an address file passed with -f, when not empty
    std::string message;    // after "Erreur : "
};

TEST_F(LectureDirecte, AdressesRefuseesAvantToutEnvoi) {
    const std::string non_local = " n'est pas une adresse de réseau local : refusé par sécurité.";
    const std::vector<CasRefus> cas = {
        {"hors des bornes", {"192.168.1.300"}, "", message_analyseur("192.168.1.300")},
        {"zéro en tête", {"192.168.001.5"}, "", message_analyseur("192.168.001.5")},
        {"publique après une bonne", {"192.168.1.50", "8.8.8.8"}, "", "8.8.8.8" + non_local},
        {"la première fautive seule", {"10.0.0.300", "8.8.8.8"}, "", message_analyseur("10.0.0.300")},
        {"# précédé de blancs", {"192.168.1.50"}, "#copieurs\n  # imprimante du hall\n",
         message_analyseur("# imprimante du hall")},
        {"remarque en fin de ligne", {}, "192.168.1.20 # accueil\r\n", message_analyseur("192.168.1.20 # accueil")},
        {"fichier après les positionnelles", {"192.168.1.20"}, "10.1.2.3\n8.8.4.4\n", "8.8.4.4" + non_local},
        // Quoted whole and harmless: a NUL used to cut the reason off, escapes reached the terminal.
        {"octet nul dans une ligne", {}, std::string("10.0.0.1\0 hall\n", 15), message_analyseur("10.0.0.1\\x00 hall")},
        {"séquence d'échappement", {}, "\x1b[2J\x1b[1;1H10.0.0.1\n", message_analyseur("\\x1b[2J\\x1b[1;1H10.0.0.1")},
        // A line far longer than any address is shown as its beginning only.
        {"ligne d'un million de caractères", {}, std::string(1'000'000, '7') + "\n",
         std::string(64, '7') + "… n'est pas une adresse IPv4 valide (quatre nombres de 0 à 255 séparés par des points)"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto sortie = dossier.chemin() / "sortie";
        auto args = c.args;
        if (!c.fichier.empty()) {
            const auto f = dossier.chemin() / "adresses.txt";
            std::ofstream(f, std::ios::binary) << c.fichier;
            args.insert(args.end(), {"-f", f.string()});
        }
        args.insert(args.end(), {"--dossier", sortie.string()});
        const auto r = essais::executer(args, {}, /*sans_reseau=*/true);
        EXPECT_EQ(r.statut, 2);
        EXPECT_EQ(r.sortie, "Erreur : " + c.message + "\n");
        EXPECT_EQ(r.erreurs, "");
        EXPECT_FALSE(fs::exists(sortie));
    }
}

TEST_F(LectureDirecte, AucunPaquetAvantQueToutesLesAdressesSoientValidees) {
    essais::AgentTest agent("127.0.44.60");
    agent.texte("1.3.6.1.2.1.1.1.0", "Imprimante de test");
    const auto port = std::to_string(agent.port());
    const auto sortie = (dossier.chemin() / "sortie").string();

    // A readable copier first, then a malformed address: nothing at all may reach the copier.
    auto r = essais::executer({"127.0.44.60", "127.0.0.300", "--port", port, "--delai", "0.2", "--dossier", sortie});
    EXPECT_EQ(r.statut, 2);
    EXPECT_EQ(r.sortie, "Erreur : " + message_analyseur("127.0.0.300") + "\n");
    EXPECT_EQ(agent.nombre_requetes(), 0u);

    // The same copier alone is read: the agent did listen.
    r = essais::executer({"127.0.44.60", "--port", port, "--delai", "0.2", "--dossier", sortie});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_GT(agent.nombre_requetes(), 0u);
}

TEST_F(LectureDirecte, EchecsNonGeresStatut1SansFichier) {
    const auto sortie = dossier.chemin() / "sortie";
    const auto absent = dossier.chemin() / "absent.txt";
    auto r = essais::executer({"-f", absent.string(), "--dossier", sortie.string()}, {}, true);
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreurs, "Erreur : le fichier d'adresses « " + absent.string() + " » n'existe pas\n");

    // Also before the client mode, which must not start.
    r = essais::executer({"--client", "-f", absent.string()}, {}, true);
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.sortie, "");

    const auto latin1 = dossier.chemin() / "latin1.txt";
    std::ofstream(latin1, std::ios::binary) << "127.0.44.22\n# copieur de l'entr\xe9" "e\n";
    r = essais::executer({"-f", latin1.string(), "--dossier", sortie.string()}, {}, true);
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.sortie, "");
    EXPECT_NE(r.erreurs.find("UTF-8"), std::string::npos) << r.erreurs;

    // A file without end is read no further than an address file may go.
    r = essais::executer({"-f", "/dev/zero", "--dossier", sortie.string()}, {}, true);
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.sortie, "");
    EXPECT_EQ(r.erreurs, "Erreur : le fichier d'adresses « /dev/zero » est trop grand (1 Mio au plus, pour 4096 "
                         "adresses au plus)\n");
    EXPECT_FALSE(fs::exists(sortie));
}

// An output folder that cannot take the file stops the run before the first packet, with the
// message and status of a failure to write: nothing is read only to be lost. Root ignores
// permission bits, so the read-only folder is a file system mounted read-only.
TEST_F(LectureDirecte, UnDossierInutilisableArreteAvantLePremierPaquet) {
    essais::AgentTest agent("127.0.44.61");
    agent.texte("1.3.6.1.2.1.1.1.0", "Imprimante").entier("1.3.6.1.2.1.43.5.1.1.1.1", 1);
    const auto port = std::to_string(agent.port());
    const auto un_fichier = dossier.chemin() / "un_fichier";
    std::ofstream(un_fichier) << "x";
    const auto trop_long = dossier.chemin() / std::string(300, 'n');
    const auto lecture_seule = dossier.chemin() / "lecture_seule";
    fs::create_directories(lecture_seule);
    const std::string cree = "Erreur : impossible de créer le dossier « ";
    struct Cas {
        const char* nom;
        std::vector<std::string> args;
        fs::path sortie;
        bool monte_en_lecture_seule;
        std::string erreur;  // regex
    };
    const std::vector<Cas> cas = {
        {"un fichier à la place du dossier", {"127.0.44.61"}, un_fichier, false, cree + un_fichier.string() + " » : .+\n"},
        {"un nom que le système refuse", {"127.0.44.61"}, trop_long, false, cree + trop_long.string() + " » : .+\n"},
        {"un dossier en lecture seule", {"127.0.44.61"}, lecture_seule, true,
         "Erreur : impossible d'écrire le fichier " + lecture_seule.string() + R"(/releve_\d{4}-\d{2}-\d{2}_\d{6}\.json\n)"},
        {"la découverte vers un fichier", {"-d", "127.0.44.61/32", "--lire-trouvees"}, un_fichier, false,
         cree + un_fichier.string() + " » : .+\n"},
        {"la découverte en lecture seule", {"-d", "127.0.44.61/32"}, lecture_seule, true,
         "Erreur : impossible d'écrire le fichier " + lecture_seule.string() + R"(/decouverte_\d{4}-\d{2}-\d{2}_\d{6}\.json\n)"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto args = c.args;
        args.insert(args.end(), {"--port", port, "--delai", "0.5", "--dossier", c.sortie.string()});
        const auto r = c.monte_en_lecture_seule
                           ? essais::lancer_sur_disque_plein(essais::binaire().string(), c.sortie, args, {}, {}, "ro,size=4k")
                           : essais::executer(args);
        if (r.statut == 77) {
            ADD_FAILURE() << "pas de système de fichiers à soi ici : " << r.erreurs;
            continue;
        }
        EXPECT_EQ(r.statut, 1);
        EXPECT_EQ(r.sortie, c.monte_en_lecture_seule ? "--- reste :\n" : "");
        EXPECT_TRUE(std::regex_match(r.erreurs, std::regex(c.erreur))) << r.erreurs;
        EXPECT_EQ(agent.nombre_requetes(), 0u);
    }
}

TEST_F(LectureDirecte, ErreurDUsageEtAideParLeBinaire) {
    auto r = essais::executer({"--d", "127.0.0.1"}, {}, true);
    EXPECT_EQ(r.statut, 2);
    EXPECT_EQ(r.sortie, "");
    EXPECT_TRUE(r.erreurs.starts_with("usage : releve_snmp ")) << r.erreurs;
    EXPECT_NE(r.erreurs.find("option ambiguë : --d"), std::string::npos);

    r = essais::executer({"-h"}, {}, true);
    EXPECT_EQ(r.statut, 0);
    EXPECT_TRUE(r.sortie.starts_with("usage : releve_snmp ")) << r.sortie;
    EXPECT_EQ(r.erreurs, "");
}

TEST_F(LectureDirecte, DecouverteSuivieDeLaLecture) {
    essais::Simulateur canon(essais::donnees("canon_couleur.snmprec"), "127.0.44.41", PORT);
    const auto sortie = dossier.chemin() / "sortie";
    // The found copier is also named: it is read once, at its first place.
    const auto r = essais::executer({"127.0.44.41", "-d", "127.0.44.40-127.0.44.42", "--lire-trouvees", "--port",
                                     PORT_TEXTE, "--delai", "0.5", "--dossier", sortie.string()});
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    const auto noms = noms_dans(sortie);
    ASSERT_EQ(noms.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(noms[0], m, std::regex(R"(decouverte_(.*)\.json)"))) << noms[0];
    // One horodatage for the run's two files.
    EXPECT_EQ(noms[1], "releve_" + m[1].str() + ".json");

    const auto liste = r.sortie.find("1 machine(s) répondent en SNMP :\n  127.0.44.41      Canon iR-ADV C5535 /P");
    const auto lecture = r.sortie.find("\nLecture de 127.0.44.41 ...\n");
    EXPECT_NE(liste, std::string::npos) << r.sortie;
    EXPECT_NE(lecture, std::string::npos) << r.sortie;
    EXPECT_LT(liste, lecture);
    EXPECT_EQ(occurrences(r.sortie, "Lecture de "), 1u);
    const auto doc = Json::parse(plateforme::lire_fichier(sortie / noms[1]));
    ASSERT_EQ(doc["machines"].size(), 1u);
    EXPECT_EQ(doc["machines"][0]["ip"], "127.0.44.41");
    EXPECT_EQ(doc["machines"][0]["repond"], true);
}

TEST_F(LectureDirecte, DecouverteHorsLecture) {
    // In a namespace of its own nothing answers the sweep; the positional address is refused
    // only after the listing and its file.
    const auto sortie = dossier.chemin() / "sortie";
    auto r = essais::executer({"-d", "127.0.44.40-127.0.44.42", "192.168.1.300", "--delai", "0.2", "--dossier",
                               sortie.string()},
                              {}, true);
    EXPECT_EQ(r.statut, 2);
    EXPECT_NE(r.sortie.find("0 machine(s) répondent en SNMP :\n"), std::string::npos) << r.sortie;
    EXPECT_TRUE(r.sortie.ends_with("\nErreur : " + message_analyseur("192.168.1.300") + "\n")) << r.sortie;
    auto noms = noms_dans(sortie);
    ASSERT_EQ(noms.size(), 1u);
    EXPECT_TRUE(noms[0].starts_with("decouverte_"));
    fs::remove_all(sortie);

    // Nothing found and nothing named: the listing ends the run with status 0 and no raw result
    // file, --lire-trouvees or not.
    r = essais::executer({"-d", "127.0.44.40-127.0.44.41", "--lire-trouvees", "--delai", "0.1", "--dossier",
                          sortie.string()},
                         {}, true);
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_TRUE(r.sortie.find("Lecture de") == std::string::npos);
    noms = noms_dans(sortie);
    ASSERT_EQ(noms.size(), 1u);
    EXPECT_TRUE(noms[0].starts_with("decouverte_"));
    fs::remove_all(sortie);

    // A bad range: nothing listed, nothing written.
    r = essais::executer({"-d", "127.0.44.50-127.0.44.40", "127.0.44.41", "--dossier", sortie.string()}, {}, true);
    EXPECT_EQ(r.statut, 2);
    EXPECT_EQ(r.sortie, "Erreur : la fin de la plage est avant le début\n");
    EXPECT_FALSE(fs::exists(sortie));
}

}  // namespace

namespace {

// The instants of an agent's walk requests (the readings' GETBULK), first and last.
std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> parcours_de(
    const essais::AgentTest& agent) {
    std::vector<std::chrono::steady_clock::time_point> instants;
    for (const auto& q : agent.requetes())
        if (q.type_pdu == essais::PDU_GETBULK) instants.push_back(q.instant);
    if (instants.empty()) return {};
    return {instants.front(), instants.back()};
}

}  // namespace

// A slow first copier does not hold up the second, which is read meanwhile; the console still
// shows them one after the other, in the order named.
TEST_F(LectureDirecte, LecturesQuiSeChevauchentAffichageDansLOrdre) {
    essais::AgentTest lent("127.0.67.1");
    essais::AgentTest rapide("127.0.67.2", lent.port());
    for (auto* agent : {&lent, &rapide}) {
        agent->texte("1.3.6.1.2.1.1.1.0", "Imprimante " + agent->ip())
            .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.2435.2")
            .entier("1.3.6.1.2.1.43.5.1.1.1.1", 1);
    }
    lent.modifier([](essais::Comportement& c) { c.retard = std::chrono::milliseconds(30); });

    const auto r = essais::executer({"127.0.67.1", "127.0.67.2", "--port", std::to_string(lent.port()), "--dossier",
                                     dossier.chemin().string()});

    ASSERT_EQ(r.statut, 0) << r.erreurs;
    const auto l1 = r.sortie.find("\nLecture de 127.0.67.1 ...\n\n" + SEPARATEUR + "\nMACHINE 127.0.67.1\n");
    const auto l2 = r.sortie.find("\nLecture de 127.0.67.2 ...\n\n" + SEPARATEUR + "\nMACHINE 127.0.67.2\n");
    ASSERT_EQ(l1, 0u) << r.sortie;
    ASSERT_NE(l2, std::string::npos) << r.sortie;
    EXPECT_EQ(occurrences(r.sortie, "Lecture de "), 2u);
    const auto [debut_rapide, fin_rapide] = parcours_de(rapide);
    const auto [debut_lent, fin_lent] = parcours_de(lent);
    EXPECT_LT(debut_rapide, fin_lent) << "la seconde lecture a attendu la fin de la première";
}

// A device that answers the sweep is read while the sweep still waits for the silent addresses
// (two waits of one second per version); the console is as before: the listing, then the
// reading. With a named address that is refused, nothing but the sweep reaches the device.
TEST_F(LectureDirecte, LaLectureCommencePendantQueLeBalayageAttend) {
    essais::AgentTest agent("127.0.67.11");
    agent.texte("1.3.6.1.2.1.1.1.0", "Imprimante")
        .oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.2435.2")
        .entier("1.3.6.1.2.1.43.5.1.1.1.1", 1);
    const auto port = std::to_string(agent.port());

    auto r = essais::executer({"-d", "127.0.67.10-127.0.67.12", "--lire-trouvees", "--port", port, "--dossier",
                               dossier.chemin().string()});
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    const auto liste = r.sortie.find("1 machine(s) répondent en SNMP :\n  127.0.67.11      Imprimante\n");
    const auto lecture = r.sortie.find("\nLecture de 127.0.67.11 ...\n");
    ASSERT_NE(liste, std::string::npos) << r.sortie;
    EXPECT_LT(liste, lecture) << r.sortie;
    const auto requetes = agent.requetes();
    ASSERT_FALSE(requetes.empty());
    const auto [premier, dernier] = parcours_de(agent);
    // The sweep lasts 4 s from its first probe; read after it, the walks would end later still.
    EXPECT_LT(dernier - requetes.front().instant, std::chrono::milliseconds(3500));
    EXPECT_GT(premier, requetes.front().instant);

    agent.oublier_requetes();
    r = essais::executer({"-d", "127.0.67.10-127.0.67.12", "--lire-trouvees", "8.8.8.8", "--port", port, "--dossier",
                          dossier.chemin().string()});
    EXPECT_EQ(r.statut, 2);
    EXPECT_EQ(parcours_de(agent).first, std::chrono::steady_clock::time_point{});
    for (const auto& q : agent.requetes()) EXPECT_EQ(q.type_pdu, essais::PDU_GET);
}

// A device that never ends its table is stopped at the reading's deadline (shortened here):
// the warning and the note, and the summary as for any other device.
TEST_F(LectureDirecte, UneTableSansFinSArreteALaDureeMaximale) {
    essais::AgentTest agent("127.0.67.13");
    agent.texte("1.3.6.1.2.1.1.1.0", "Imprimante").oid("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.2435.2");
    agent.modifier([](essais::Comportement& c) {
        c.branche_sans_fin = "1.3.6.1.2.1.43.18";
        c.retard = std::chrono::milliseconds(20);
    });
    const auto debut = std::chrono::steady_clock::now();
    const auto r = essais::executer({"127.0.67.13", "--port", std::to_string(agent.port()), "--dossier",
                                     dossier.chemin().string()},
                                    {}, false, {{"RELEVE_DUREE_LECTURE", "2"}});
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(60));
    EXPECT_NE(r.sortie.find("\nAttention : Lecture incomplète de 1 branche(s) : la machine a parfois cessé de "
                            "répondre.\n"),
              std::string::npos)
        << r.sortie;
    EXPECT_NE(r.sortie.find("  - Lecture arrêtée au bout de 2 s (durée maximale pour une machine) : des valeurs "
                            "manquent.\n"),
              std::string::npos)
        << r.sortie;
}

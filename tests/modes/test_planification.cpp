// The monthly schedule's definitions, checked by the tools that read them where they exist here
// (xmllint, systemd-analyze, systemctl on a root of its own, Python's plistlib and XML reader):
// registering them with a running scheduler cannot be done on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commun/erreurs.hpp"
#include "commun/version.hpp"
#include "modes/planification.hpp"
#include "outils/simulateur.hpp"

using namespace releve;
namespace fs = std::filesystem;

namespace {

// Odd but possible: a folder with blanks, quotes, an ampersand, a percent sign and a dollar.
const std::vector<std::string> ARGUMENTS{"--automatique", "--societe", "Dupont & Fils \"l'Atelier\" 100% $HOME"};

void ecrire(const fs::path& chemin, const std::string& contenu) { std::ofstream(chemin, std::ios::binary) << contenu; }

std::string lire(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> noms(const fs::path& dossier) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(dossier)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

bool outil_present(const std::string& nom) {
    return std::system(("command -v " + nom + " >/dev/null 2>&1").c_str()) == 0;
}

std::string message_de_refus(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValeurInvalide& e) {
        return e.what();
    }
    return "(accepté)";
}

// The words of the "Command Line:" line of systemd's dump of a unit: words apart by blanks; a
// word in double quotes with C escapes, other octets in octal, and \$ \" \\ kept by a backslash.
std::vector<std::string> mots_de_la_ligne(std::string_view l) {
    std::vector<std::string> mots;
    for (std::size_t i = 0; i < l.size();) {
        if (l[i] == ' ') {
            ++i;
            continue;
        }
        std::string mot;
        if (l[i] != '"') {
            while (i < l.size() && l[i] != ' ') mot += l[i++];
            mots.push_back(mot);
            continue;
        }
        for (++i; i < l.size() && l[i] != '"';) {
            char c = l[i++];
            if (c == '\\' && i < l.size()) {
                c = l[i++];
                if (c >= '0' && c <= '7' && i + 1 < l.size()) {
                    c = static_cast<char>((c - '0') * 64 + (l[i] - '0') * 8 + (l[i + 1] - '0'));
                    i += 2;
                } else if (const auto p = std::string_view("abfnrtv").find(c); p != std::string_view::npos) {
                    c = "\a\b\f\n\r\t\v"[p];
                }
            }
            mot += c;
        }
        ++i;
        mots.push_back(mot);
    }
    return mots;
}

// The command systemd reads in a service, program and arguments, as it would run it: its own
// dump of the unit (verify at debug level), with "$$" made "$" in the arguments as at the start
// of the command. Fails the test when systemd-analyze verify refuses the unit.
std::vector<std::string> commande_lue_par_systemd(const fs::path& service) {
    const auto r = essais::lancer("systemd-analyze", {"verify", service.string()}, {}, false,
                                  {{"SYSTEMD_LOG_LEVEL", "debug"}});
    const auto texte = r.sortie + r.erreurs;
    // The debug output is long: the lines about the unit tell why it was refused.
    std::string sur_l_unite;
    std::istringstream lignes(texte);
    for (std::string l; std::getline(lignes, l);)
        if (l.find(service.filename().string()) != std::string::npos) sur_l_unite += l + "\n";
    EXPECT_EQ(r.statut, 0) << sur_l_unite;
    const std::string repere = "Command Line: ";
    const auto debut = texte.find(repere);
    if (debut == std::string::npos) {
        ADD_FAILURE() << "pas de ligne de commande dans le détail de systemd :\n" << texte;
        return {};
    }
    const auto fin = texte.find('\n', debut);
    auto mots = mots_de_la_ligne(std::string_view(texte).substr(debut + repere.size(), fin - debut - repere.size()));
    for (std::size_t k = 1; k < mots.size(); ++k) {
        std::string sans;
        for (std::size_t i = 0; i < mots[k].size(); ++i) {
            sans += mots[k][i];
            if (mots[k][i] == '$' && i + 1 < mots[k].size() && mots[k][i + 1] == '$') ++i;
        }
        mots[k] = sans;
    }
    return mots;
}

TEST(Planification, ArgumentsWindowsRelusCommeIlsSontEcrits) {
    const struct {
        std::string argument, ecrit;
    } cas[] = {
        {"--automatique", "--automatique"},
        {"", "\"\""},
        {"Dupont Fils", "\"Dupont Fils\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"C:\\sans\\blanc", "C:\\sans\\blanc"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(modes::argument_windows(c.argument), c.ecrit);
    }
}

TEST(Planification, LaTacheWindowsEstMensuelleRattrapeeEtAttendLeReseau) {
    const std::string programme = "C:\\Program Files\\NUBRO & Co\\releve_snmp.exe";
    const auto xml = modes::tache_windows(programme, ARGUMENTS);
    for (const char* attendu :
         {"<RandomDelay>PT1H</RandomDelay>", "<StartWhenAvailable>true</StartWhenAvailable>",
          "<RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>", "<DaysOfMonth><Day>1</Day></DaysOfMonth>",
          "<December />", "<LogonType>InteractiveToken</LogonType>",
          "<Command>C:\\Program Files\\NUBRO &amp; Co\\releve_snmp.exe</Command>",
          "<Arguments>--automatique --societe &quot;Dupont &amp; Fils \\&quot;l&apos;Atelier\\&quot; 100% "
          "$HOME&quot;</Arguments>",
          "<WorkingDirectory>C:\\Program Files\\NUBRO &amp; Co</WorkingDirectory>"})
        EXPECT_NE(xml.find(attendu), std::string::npos) << attendu << "\n" << xml;
    if (!outil_present("xmllint")) GTEST_SKIP() << "xmllint absent : forme XML non vérifiée";
    essais::DossierTemporaire d;
    // Read as UTF-8 here: the declaration names the UTF-16 the file gets on disk.
    std::string sans_declaration = xml.substr(xml.find('\n') + 1);
    ecrire(d.chemin() / "tache.xml", sans_declaration);
    EXPECT_EQ(std::system(("xmllint --noout '" + (d.chemin() / "tache.xml").string() + "'").c_str()), 0);
}

// Tab, line ends, DEL and the C1 controls reach the program through both XML definitions exactly
// (a reader would turn a CR into a LF, and a raw line end in the agent is still a line end);
// what XML cannot carry at all is refused with the text shown, on one line.
TEST(Planification, LesDefinitionsXmlPortentOuRefusentLesCaracteresDeControle) {
    const std::string porte = "A\tB\nC\rD\x7f" "E\xc2\x85" "F";
    const std::string programme_mac = "/Applications/Nubro Zidoviz.app/Contents/MacOS/releve_snmp";
    const std::vector<std::string> arguments{"--automatique", "--societe", porte};
    const auto tache = modes::tache_windows("C:\\NUBRO\\releve_snmp.exe", arguments);
    const auto agent = modes::agent_launchd(programme_mac, arguments);
    for (const auto* texte : {&tache, &agent}) {
        EXPECT_EQ(texte->find_first_of("\t\r\x7f"), std::string::npos) << *texte;
        EXPECT_EQ(texte->find("\xc2\x85"), std::string::npos) << *texte;
    }
    if (outil_present("python3")) {
        essais::DossierTemporaire d;
        ecrire(d.chemin() / "tache.xml", tache.substr(tache.find('\n') + 1));
        ecrire(d.chemin() / "agent.plist", agent);
        const auto r = essais::lancer(
            "python3", {"-c",
                        "import json, plistlib, sys, xml.etree.ElementTree as et\n"
                        "t = et.parse(sys.argv[1]).getroot()\n"
                        "n = '{http://schemas.microsoft.com/windows/2004/02/mit/task}'\n"
                        "a = t.find(n + 'Actions/' + n + 'Exec/' + n + 'Arguments').text\n"
                        "p = plistlib.load(open(sys.argv[2], 'rb'))\n"
                        "print(json.dumps([a, p['ProgramArguments']]))",
                        (d.chemin() / "tache.xml").string(), (d.chemin() / "agent.plist").string()});
        ASSERT_EQ(r.statut, 0) << r.erreurs;
        const auto lu = nlohmann::json::parse(r.sortie);
        EXPECT_EQ(lu[0], "--automatique --societe \"" + porte + "\"");
        EXPECT_EQ(lu[1], nlohmann::json({programme_mac, "--automatique", "--societe", porte}));
    }

    const struct {
        std::string texte, montre;
    } refuses[] = {
        {"Dupont\x01", "Dupont\\x01 »"},
        {"\x1b[31mrouge", "\\x1b[31mrouge »"},
        {std::string("a\0b", 3), "a\\x00b »"},
        {"Soci\xe9t\xe9", "UTF-8 invalide"},
        {"fin\xef\xbf\xbe", "ce caractère"},
    };
    for (const auto& c : refuses) {
        SCOPED_TRACE(c.montre);
        for (const auto& message :
             {message_de_refus([&] { modes::tache_windows("C:\\NUBRO\\releve_snmp.exe", {"--societe", c.texte}); }),
              message_de_refus([&] { modes::agent_launchd(programme_mac, {"--societe", c.texte}); }),
              message_de_refus([&] { modes::agent_launchd("/Applications/" + c.texte, {}); })}) {
            EXPECT_TRUE(message.starts_with("la tâche planifiée ne peut pas contenir ")) << message;
            EXPECT_NE(message.find(c.montre), std::string::npos) << message;
            EXPECT_EQ(message.find_first_of(std::string("\x01\x1b\n\0", 4)), std::string::npos) << message;
        }
    }
}

TEST(Planification, LeMinuteurSystemdEstLuParSystemd) {
    const auto minuteur = modes::minuteur_systemd();
    EXPECT_NE(minuteur.find("\nPersistent=true\n"), std::string::npos);
    EXPECT_NE(minuteur.find("\nRandomizedDelaySec=1h\n"), std::string::npos);
    const auto service = modes::service_systemd(essais::binaire().string(), ARGUMENTS);
    if (!outil_present("systemd-analyze")) GTEST_SKIP() << "systemd-analyze absent";
    essais::DossierTemporaire d;
    const auto chemin = d.chemin() / "nubro-releve.service";
    ecrire(chemin, service);
    ecrire(d.chemin() / "nubro-releve.timer", minuteur);
    const auto r = essais::lancer("systemd-analyze", {"verify", (d.chemin() / "nubro-releve.timer").string(),
                                                      chemin.string()});
    EXPECT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    // The words quoted whole, nothing to expand; no wait for network-online.target, which a
    // user's manager does not have.
    EXPECT_EQ(service, "[Unit]\nDescription=Relevé mensuel des copieurs pour NUBRO\n\n[Service]\nType=oneshot\n"
                       "ExecStart=\"" + essais::binaire().string() +
                       "\" \"--automatique\" \"--societe\" \"Dupont & Fils \\\"l'Atelier\\\" 100%% $$HOME\"\n");
}

// Whatever the arguments and the program's path hold, systemd reads back exactly them: no line,
// setting, command, specifier or variable can come out of a company name. The program's path
// takes what systemd accepts there; the rest is refused, shown on one line.
TEST(Planification, LesTextesHostilesFontLAllerRetourParSystemd) {
    if (!outil_present("systemd-analyze")) GTEST_SKIP() << "systemd-analyze absent";
    essais::DossierTemporaire d;
    const std::vector<std::string> hostiles{
        "Dupont\nExecStartPost=/bin/touch /tmp/x\n[Install]\nWantedBy=default.target",
        "tab\there", "cr\rlf\n", "\x01\x1b[31m\x7f", "a\\nb \\x41 \\", "\"'`",
        "%h %% %n %", "$HOME ${HOME} $$ $", "\xff\xfe octets", "Société Générale", " ", "", ";", "\\;", "a ; b",
    };
    // A program in a folder with blanks, specifier and variable marks, an accent and an octet
    // that is not UTF-8: systemd checks in verify that the file is there.
    const auto dossier = d.chemin() / "NUBRO & Co 100% $HOME é \xff ;(1)";
    fs::create_directory(dossier);
    const auto programme = dossier / "releve_snmp (1)";
    fs::copy_file(essais::binaire(), programme);
    const auto service = d.chemin() / "nubro-releve.service";
    ecrire(service, modes::service_systemd(programme.string(), hostiles));
    auto attendu = hostiles;
    attendu.insert(attendu.begin(), programme.string());
    EXPECT_EQ(commande_lue_par_systemd(service), attendu) << lire(service);
    // One line per setting: nothing added to the unit.
    const auto unite = lire(service);
    EXPECT_EQ(std::count(unite.begin(), unite.end(), '\n'), 6) << unite;

    for (const std::string refuse : {"/opt/a\nb/releve_snmp", "/opt/a\tb/releve_snmp", "/opt/o'brien/releve_snmp",
                                     "/opt/a\"b/releve_snmp", "/opt/a\\b/releve_snmp", "/opt/a\x7f" "b/releve_snmp"}) {
        const auto message = message_de_refus([&] { modes::service_systemd(refuse, {"--automatique"}); });
        EXPECT_TRUE(message.starts_with("systemd refuse dans le chemin du programme")) << message;
        EXPECT_EQ(message.find_first_of("\n\t\x7f"), std::string::npos) << message;
    }
    EXPECT_EQ(message_de_refus([&] { modes::service_systemd("/opt/releve_snmp", {std::string("a\0b", 3)}); }),
              "la tâche planifiée ne peut pas contenir ce caractère de contrôle : « a\\x00b »");
}

TEST(Planification, LAgentLaunchdLanceLeProgrammeDuPaquet) {
    const std::string programme = "/Applications/Nubro Zidoviz.app/Contents/MacOS/releve_snmp";
    const auto plist = modes::agent_launchd(programme, ARGUMENTS);
    EXPECT_EQ(std::string(IDENTIFIANT_PAQUET_MAC), "fr.nubro.zidoviz");
    const struct {
        const char* programme;
        bool dans_le_paquet;
    } chemins[] = {
        {"/Applications/Nubro Zidoviz.app/Contents/MacOS/releve_snmp", true},
        {"/Users/technicien/Desktop/Nubro Zidoviz.app/Contents/MacOS/releve_snmp", true},
        {"/usr/local/bin/releve_snmp", false},
        {"/Applications/Nubro Zidoviz.app/Contents/Resources/releve_snmp", false},
        {"/Applications/Contents/MacOS/releve_snmp", false},
        {"/Applications/Nubro Zidoviz.app/releve_snmp", false},
    };
    for (const auto& c : chemins) EXPECT_EQ(modes::dans_un_paquet_mac(c.programme), c.dans_le_paquet) << c.programme;
    if (!outil_present("python3")) GTEST_SKIP() << "python3 absent";
    essais::DossierTemporaire d;
    ecrire(d.chemin() / "agent.plist", plist);
    const auto r = essais::lancer(
        "python3", {"-c",
                    "import plistlib, sys; p = plistlib.load(open(sys.argv[1], 'rb')); "
                    "print(p['Label']); print(p['AssociatedBundleIdentifiers']); "
                    "print('|'.join(p['ProgramArguments'])); print(p['StartCalendarInterval'])",
                    (d.chemin() / "agent.plist").string()});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(r.sortie, "fr.nubro.releve\nfr.nubro.zidoviz\n" + programme +
                            "|--automatique|--societe|Dupont & Fils \"l'Atelier\" 100% $HOME\n"
                            "{'Day': 1, 'Hour': 10, 'Minute': 0}\n");
}

// The printed command registers the files where they were written, and systemd finds the
// program they start. Run here as far as it goes without a running manager: systemctl on a root
// of its own (--global: systemd 252 refuses --root with --user), the same files at the same
// paths inside it, and daemon-reload and --now left out.
TEST(Planification, LOptionEcritLesDefinitionsEtDonneUneCommandeQuiLesTrouve) {
    essais::DossierTemporaire d;
    const auto maison = d.chemin() / "maison";
    const auto systemd_utilisateur = maison / ".config" / "systemd" / "user";
    const auto ailleurs = d.chemin() / "planif l'essai";
    const std::string lier = "systemctl --user link '" + d.chemin().string() + "/planif l'\\''essai/nubro-releve.service' '" +
                             d.chemin().string() + "/planif l'\\''essai/nubro-releve.timer' && ";
    const std::string inscrire =
        "systemctl --user daemon-reload && systemctl --user enable --now nubro-releve.timer\n";
    const struct {
        const char* nom;
        std::vector<std::string> dossier;
        fs::path ecrit_dans;
        std::string sortie;
    } cas[] = {
        {"dossier de systemd", {}, systemd_utilisateur,
         "Minuteur écrit dans : " + systemd_utilisateur.string() + "\nPour l'inscrire :\n  " + inscrire},
        {"le même, nommé", {"--dossier", systemd_utilisateur.string()}, systemd_utilisateur,
         "Minuteur écrit dans : " + systemd_utilisateur.string() + "\nPour l'inscrire :\n  " + inscrire},
        {"ailleurs", {"--dossier", ailleurs.string()}, ailleurs,
         "Minuteur écrit dans : " + ailleurs.string() +
             "\nsystemd ne cherche pas ses unités dans ce dossier : la commande ci-dessous les relie au sien, "
             "elles doivent rester ici.\nPour l'inscrire :\n  " + lier + inscrire},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        std::vector<std::string> args{"--planifier", "--societe", "Dupont", "--port", "16161"};
        args.insert(args.end(), c.dossier.begin(), c.dossier.end());
        const auto r = essais::executer(args, {}, false, {{"HOME", maison.string()}, {"XDG_CONFIG_HOME", ""}});
        ASSERT_EQ(r.statut, 0) << r.erreurs;
        EXPECT_EQ(r.sortie, c.sortie);
        // The program's own path and the options that shape the run.
        EXPECT_EQ(lire(c.ecrit_dans / "nubro-releve.service"),
                  "[Unit]\nDescription=Relevé mensuel des copieurs pour NUBRO\n\n[Service]\nType=oneshot\nExecStart=\"" +
                      essais::binaire().string() + "\" \"--automatique\" \"--societe\" \"Dupont\" \"--port\" \"16161\"\n");
        EXPECT_EQ(lire(c.ecrit_dans / "nubro-releve.timer"), modes::minuteur_systemd());
        EXPECT_EQ(noms(c.ecrit_dans), (std::vector<std::string>{"nubro-releve.service", "nubro-releve.timer"}));
    }

    if (!outil_present("systemctl") || !outil_present("systemd-analyze")) GTEST_SKIP() << "systemd absent";
    const auto v = essais::lancer("systemd-analyze", {"verify", (ailleurs / "nubro-releve.timer").string(),
                                                      (ailleurs / "nubro-releve.service").string()});
    EXPECT_EQ(v.statut, 0) << v.sortie << v.erreurs;
    const auto racine = d.chemin() / "racine";
    fs::create_directories(racine / ailleurs.relative_path());
    for (const char* f : {"nubro-releve.service", "nubro-releve.timer"})
        fs::copy_file(ailleurs / f, racine / ailleurs.relative_path() / f);
    std::string commande = lier + "systemctl --user enable nubro-releve.timer";
    for (std::size_t p; (p = commande.find("--user")) != std::string::npos;)
        commande.replace(p, 6, "--global --root='" + racine.string() + "'");
    const auto s = essais::lancer("sh", {"-c", commande});
    EXPECT_EQ(s.statut, 0) << commande << "\n" << s.sortie << s.erreurs;
    const auto actif = racine / "etc" / "systemd" / "user" / "timers.target.wants" / "nubro-releve.timer";
    EXPECT_EQ(fs::read_symlink(actif), ailleurs / "nubro-releve.timer");
}

// The task names the program that runs, under the name its copy has, and nothing is written
// for a program that is gone or that systemd would refuse.
TEST(Planification, LaTacheLanceLeProgrammeQuiTourne) {
    essais::DossierTemporaire d;
    const auto planif = d.chemin() / "planif";
    for (const char* nom : {"releve_snmp (1)", "releve_snmp_v2"}) {
        SCOPED_TRACE(nom);
        const auto copie = d.chemin() / nom;
        fs::copy_file(essais::binaire(), copie);
        const auto r = essais::lancer(copie.string(), {"--planifier", "--dossier", planif.string()});
        ASSERT_EQ(r.statut, 0) << r.erreurs;
        EXPECT_TRUE(lire(planif / "nubro-releve.service").find("\nExecStart=\"" + copie.string() + "\" ") !=
                    std::string::npos)
            << lire(planif / "nubro-releve.service");
    }

    // Removed while it runs (an update that replaced it): the system names a file that is gone.
    const auto vide = d.chemin() / "vide";
    fs::copy_file(essais::binaire(), d.chemin() / "parti");
    const auto r = essais::lancer(
        "python3", {"-c",
                    "import os, sys\n"
                    "f = os.open(sys.argv[1], os.O_RDONLY)\n"
                    "os.unlink(sys.argv[1])\n"
                    "os.execv('/proc/self/fd/%d' % f, ['releve_snmp', '--planifier', '--dossier', sys.argv[2]])",
                    (d.chemin() / "parti").string(), vide.string()});
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.erreurs, "Erreur : programme introuvable : « " + (d.chemin() / "parti").string() +
                             " (deleted) » ; la tâche mensuelle ne pourrait pas le lancer\n");
    EXPECT_FALSE(fs::exists(vide));

    // A path systemd refuses: refused input, nothing written.
    fs::create_directory(d.chemin() / "o'brien");
    const auto refuse = d.chemin() / "o'brien" / "releve_snmp";
    fs::copy_file(essais::binaire(), refuse);
    const auto s = essais::lancer(refuse.string(), {"--planifier", "--dossier", vide.string()});
    EXPECT_EQ(s.statut, 2);
    EXPECT_EQ(s.sortie, "Erreur : systemd refuse dans le chemin du programme les caractères de contrôle, les "
                        "guillemets et les barres obliques inverses : « " + refuse.string() + " »\n");
    EXPECT_FALSE(fs::exists(vide));
}

// A definition replaces the file under its name: a link found there is replaced, not written
// through, and no temporary file stays behind.
TEST(Planification, UnLienALaPlaceDUneDefinitionNEstPasSuivi) {
    essais::DossierTemporaire d;
    const auto planif = d.chemin() / "planif";
    fs::create_directory(planif);
    ecrire(d.chemin() / "cible", "intact");
    fs::create_symlink(d.chemin() / "cible", planif / "nubro-releve.service");
    fs::create_symlink(d.chemin() / "absente", planif / "nubro-releve.timer");
    const auto r = essais::executer({"--planifier", "--dossier", planif.string()});
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(lire(d.chemin() / "cible"), "intact");
    EXPECT_FALSE(fs::exists(d.chemin() / "absente"));
    for (const char* f : {"nubro-releve.service", "nubro-releve.timer"}) {
        EXPECT_FALSE(fs::is_symlink(planif / f)) << f;
        EXPECT_TRUE(fs::is_regular_file(planif / f)) << f;
    }
    EXPECT_EQ(lire(planif / "nubro-releve.timer"), modes::minuteur_systemd());
    EXPECT_EQ(noms(planif), (std::vector<std::string>{"nubro-releve.service", "nubro-releve.timer"}));
}

}  // namespace

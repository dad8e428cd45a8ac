// The monthly schedule's definitions, checked by the tools that read them where they exist here
// (xmllint, systemd-analyze, Python's plistlib): registering them cannot be run on this machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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

bool outil_present(const std::string& nom) {
    return std::system(("command -v " + nom + " >/dev/null 2>&1").c_str()) == 0;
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

TEST(Planification, LeMinuteurSystemdEstLuParSystemd) {
    const auto minuteur = modes::minuteur_systemd();
    EXPECT_NE(minuteur.find("\nPersistent=true\n"), std::string::npos);
    EXPECT_NE(minuteur.find("\nRandomizedDelaySec=1h\n"), std::string::npos);
    if (!outil_present("systemd-analyze")) GTEST_SKIP() << "systemd-analyze absent";
    essais::DossierTemporaire d;
    const auto service = d.chemin() / "nubro-releve.service";
    ecrire(service, modes::service_systemd(essais::binaire().string(), ARGUMENTS));
    ecrire(d.chemin() / "nubro-releve.timer", minuteur);
    const auto r = essais::lancer("systemd-analyze", {"verify", (d.chemin() / "nubro-releve.timer").string(),
                                                      service.string()});
    EXPECT_EQ(r.statut, 0) << r.sortie << r.erreurs;
    // The words as systemd splits them: the program and each argument whole, nothing expanded.
    const auto mots = essais::lancer("sh", {"-c", "grep '^ExecStart=' \"$0\"", service.string()});
    EXPECT_EQ(mots.sortie, "ExecStart=\"" + essais::binaire().string() +
                               "\" \"--automatique\" \"--societe\" \"Dupont & Fils \\\"l'Atelier\\\" 100%% $$HOME\"\n");
}

TEST(Planification, LAgentLaunchdEstUneListeDeProprietes) {
    const auto plist = modes::agent_launchd("/Applications/NUBRO & Co/releve_snmp", ARGUMENTS);
    if (!outil_present("python3")) GTEST_SKIP() << "python3 absent";
    essais::DossierTemporaire d;
    ecrire(d.chemin() / "agent.plist", plist);
    const auto r = essais::lancer(
        "python3", {"-c",
                    "import plistlib, sys; p = plistlib.load(open(sys.argv[1], 'rb')); "
                    "print(p['Label']); print('|'.join(p['ProgramArguments'])); print(p['StartCalendarInterval'])",
                    (d.chemin() / "agent.plist").string()});
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(r.sortie, "fr.nubro.releve\n/Applications/NUBRO & Co/releve_snmp|--automatique|--societe|Dupont & Fils "
                        "\"l'Atelier\" 100% $HOME\n{'Day': 1, 'Hour': 10, 'Minute': 0}\n");
}

TEST(Planification, LOptionEcritLesDefinitionsEtDonneLaCommande) {
    essais::DossierTemporaire d;
    const auto r = essais::executer({"--planifier", "--societe", "Dupont", "--port", "16161", "--dossier",
                                     d.chemin().string()});
    ASSERT_EQ(r.statut, 0) << r.erreurs;
    EXPECT_EQ(r.sortie, "Minuteur écrit dans : " + d.chemin().string() +
                            "\nPour l'inscrire :\n  systemctl --user daemon-reload && systemctl --user enable --now "
                            "nubro-releve.timer\n");
    const auto service = lire(d.chemin() / "nubro-releve.service");
    // The program's own path and the options that shape the run.
    EXPECT_NE(service.find("ExecStart=\"" + essais::binaire().string() +
                           "\" \"--automatique\" \"--societe\" \"Dupont\" \"--port\" \"16161\"\n"),
              std::string::npos)
        << service;
    EXPECT_EQ(lire(d.chemin() / "nubro-releve.timer"), modes::minuteur_systemd());
}

}  // namespace

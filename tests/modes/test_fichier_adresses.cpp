// The address file of -f: line ends, blank lines, comments, trimming, encoding.
#include <gtest/gtest.h>

#include <fstream>

#include "modes/ligne_commande.hpp"
#include "outils/simulateur.hpp"

using namespace releve;
namespace fs = std::filesystem;

namespace {

// One input text, with the exact list of addresses that adresses_du_texte must return for it; nom
// is only shown through SCOPED_TRACE when the case fails.
struct Cas {
    const char* nom;
    std::string texte;
    std::vector<std::string> adresses;
};

// The case names and expectations pin the line splitting: CR, LF and CR LF each end a line, so
// "\r\r\n" gives two line ends and both are dropped as empty. Unicode blanks such as U+00A0 and
// U+2003 are trimmed. A line is a comment only when # is its very first character. A leading UTF-8
// byte order mark is skipped. Duplicates are kept in the list.
TEST(FichierAdresses, LignesCommentairesEtBlancs) {
    const std::vector<Cas> cas = {
        {"trois fins de ligne", "10.0.0.1\n10.0.0.2\r\n10.0.0.3\r10.0.0.4", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
        {"CR puis CR LF : deux lignes vides", "10.0.0.1\r\r\n10.0.0.2\r\n", {"10.0.0.1", "10.0.0.2"}},
        {"blancs Unicode rognés", " \t10.0.0.5\u00a0 \r\n\u2003\n\t\n", {"10.0.0.5"}},
        {"commentaires au premier caractère", "#copieurs\n#\n10.0.0.1\n# fin", {"10.0.0.1"}},
        {"un # précédé de blancs n'est pas un commentaire", "  # imprimante du hall\n", {"# imprimante du hall"}},
        {"une remarque en fin de ligne reste collée", "10.0.0.1 # accueil\n", {"10.0.0.1 # accueil"}},
        {"rien que du vide", "\r\n\n\r", {}},
        {"fichier vide", "", {}},
        {"marque d'ordre en tête ignorée", "\xEF\xBB\xBF#liste\n10.0.0.1", {"10.0.0.1"}},
        {"doublons gardés (lus une fois plus tard)", "10.0.0.1\n10.0.0.1\n", {"10.0.0.1", "10.0.0.1"}},
    };
    // Every case goes through the same EXPECT_EQ, so the trace is what tells which case failed.
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(modes::adresses_du_texte(c.texte), c.adresses);
    }
}

// Reads from disk; each failure must surface as a std::runtime_error whose what() is the exact
// user-facing message.
TEST(FichierAdresses, LectureEtEchecs) {
    essais::DossierTemporaire dossier;
    const fs::path bon = dossier.chemin() / "adresses.txt";
    // Binary mode, so the CR LF pairs reach the reader as written.
    std::ofstream(bon, std::ios::binary) << "# salle 2\r\n127.0.0.7\r\n\r\n  127.0.0.8  \r\n";
    EXPECT_EQ(modes::lire_fichier_adresses(bon), (std::vector<std::string>{"127.0.0.7", "127.0.0.8"}));

    // Returns the exception text, or a marker when nothing throws, so a missing failure shows up
    // as a mismatched string.
    auto message = [](const fs::path& f) -> std::string {
        try {
            modes::lire_fichier_adresses(f);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(pas d'échec)";
    };
    const fs::path absent = dossier.chemin() / "absent.txt";
    EXPECT_EQ(message(absent), "le fichier d'adresses « " + absent.string() + " » n'existe pas");
    EXPECT_EQ(message(dossier.chemin()), "« " + dossier.chemin().string() + " » est un dossier, pas un fichier d'adresses");

    const fs::path latin1 = dossier.chemin() / "latin1.txt";
    std::ofstream(latin1, std::ios::binary) << "127.0.0.1\n# imprimante de l'entr\xe9" "e\n";
    EXPECT_EQ(message(latin1), "le fichier d'adresses « " + latin1.string() + " » : texte UTF-8 invalide à la ligne 2");

    // Up to what -d reads in one range, and no more; the size is capped before the file is read
    // whole, so that a file without end costs nothing.
    std::string liste;
    for (int i = 0; i < 4096; ++i) liste += "# copieur " + std::to_string(i) + "\n10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    const fs::path plein = dossier.chemin() / "plein.txt";
    std::ofstream(plein, std::ios::binary) << liste;
    EXPECT_EQ(modes::lire_fichier_adresses(plein).size(), 4096u);
    // A 4097th address makes the same file fail.
    std::ofstream(plein, std::ios::binary | std::ios::app) << "10.1.0.0\n";
    EXPECT_EQ(message(plein), "le fichier d'adresses « " + plein.string() + " » : plus de 4096 adresses (le maximum, comme pour une plage)");

    const fs::path gros = dossier.chemin() / "gros.txt";
    std::ofstream(gros, std::ios::binary) << std::string((1 << 20) - 9, '#') << "\n10.0.0.1";
    EXPECT_EQ(modes::lire_fichier_adresses(gros), std::vector<std::string>{"10.0.0.1"});
    std::ofstream(gros, std::ios::binary | std::ios::app) << "\n";
    EXPECT_EQ(message(gros), "le fichier d'adresses « " + gros.string() + " » est trop grand (1 Mio au plus, pour 4096 adresses au plus)");
}

}  // namespace

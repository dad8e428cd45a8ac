// Reading the console tool's options, in process: nothing is run.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>

#include "commun/console.hpp"
#include "modes/ligne_commande.hpp"
#include "modes/lecture_options.hpp"

using namespace releve;
using modes::OptionsLigne;

namespace releve::modes {
// Lets gtest print whole OptionsLigne values when an EXPECT_EQ on them fails; it is found because
// it sits in the options' own namespace. Absent optional texts print as "<absent>", so they stay
// distinct from empty ones.
void PrintTo(const OptionsLigne& o, std::ostream* os) {
    *os << "{ips=[";
    for (const auto& i : o.ips) *os << "'" << i << "' ";
    *os << "] c='" << o.communaute << "' f=" << o.fichier_ips.value_or("<absent>")
        << " d=" << o.decouvrir.value_or("<absent>") << " lire=" << o.lire_trouvees << " delai=" << o.delai
        << " dossier=" << o.dossier.value_or("<absent>") << " version=" << o.version << " client=" << o.client
        << " port=" << o.port << "}";
}
}  // namespace releve::modes

namespace {

using essais::Lecture;
using essais::lire;

// Builds the expected options from the defaults plus one change, so each case states only the
// fields its arguments should alter.
template <class Changement>
OptionsLigne attendu(Changement changement) {
    OptionsLigne o;
    // The lambda receives the fresh default options by reference and edits them in place before
    // they are returned.
    changement(o);
    return o;
}

// One accepted command line and the options it must yield.
struct CasAccepte {
    std::vector<std::string> args;
    OptionsLigne options;
};

// Each case must parse, give exactly the expected options and print nothing on either stream.
TEST(Options, AccepteesAvecLesConventionsUsuelles) {
    // The first case is the empty command line, which must give the default options unchanged.
    const std::vector<CasAccepte> cas = {
        {{}, OptionsLigne{}},
        // Positional addresses keep their order and are not trimmed.
        {{"127.0.0.1", " 10.0.0.2 ", "127.0.0.1"},
         attendu([](auto& o) { o.ips = {"127.0.0.1", " 10.0.0.2 ", "127.0.0.1"}; })},
        {{"--", "-d"}, attendu([](auto& o) { o.ips = {"-d"}; })},
        // Attached values, short and long; accented texts stay as typed.
        {{"-cprivé"}, attendu([](auto& o) { o.communaute = "privé"; })},
        {{"--communaute=écho"}, attendu([](auto& o) { o.communaute = "écho"; })},
        {{"-c", "-y"}, attendu([](auto& o) { o.communaute = "-y"; })},
        {{"--delai=1"}, attendu([](auto& o) { o.delai = 1.0; })},
        // Unambiguous prefixes of long options.
        {{"--dos", "résultats d'été"}, attendu([](auto& o) { o.dossier = "résultats d'été"; })},
        {{"--fich", "liste.txt"}, attendu([](auto& o) { o.fichier_ips = "liste.txt"; })},
        {{"--ver", "1"}, attendu([](auto& o) { o.version = "1"; })},
        {{"--lire", "-d", "127.0.0.0/30"}, attendu([](auto& o) {
             // "--lire" is a prefix of a flag that takes no value, so the following "-d" is still
             // read as an option and takes the range.
             o.lire_trouvees = true;
             o.decouvrir = "127.0.0.0/30";
         })},
        {{"--cl"}, attendu([](auto& o) { o.client = true; })},
        // The last value wins; a flag may be repeated.
        {{"--communaute", "a", "-c", "b"}, attendu([](auto& o) { o.communaute = "b"; })},
        {{"--version", "1", "--version=2c"}, attendu([](auto& o) { o.version = "2c"; })},
        {{"--delai", "5", "--delai=0.2"}, attendu([](auto& o) { o.delai = 0.2; })},
        {{"--client", "--client"}, attendu([](auto& o) { o.client = true; })},
        // The wait is any finite decimal number, negative ones included.
        {{"--delai", "-0.5"}, attendu([](auto& o) { o.delai = -0.5; })},
        {{"--delai", "+2.5"}, attendu([](auto& o) { o.delai = 2.5; })},
        {{"--delai", ".25"}, attendu([](auto& o) { o.delai = 0.25; })},
        {{"--delai", "1e3"}, attendu([](auto& o) { o.delai = 1000.0; })},
        // Empty values are values.
        {{"--dossier="}, attendu([](auto& o) { o.dossier = ""; })},
        {{"--dossier", ""}, attendu([](auto& o) { o.dossier = ""; })},
        {{"-d", ""}, attendu([](auto& o) { o.decouvrir = ""; })},
        // The hidden port, from 1 to 65535.
        {{"--port", "16161"}, attendu([](auto& o) { o.port = 16161; })},
        {{"--po=65535"}, attendu([](auto& o) { o.port = 65535; })},
        {{"--port", "+1"}, attendu([](auto& o) { o.port = 1; })},
    };
    // Every case runs through a fresh lire call, so no state carries over from one case to the
    // next.
    for (const auto& c : cas) {
        // Names the failing command line in any failure report, since the cases share one loop.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto l = lire(c.args);
        // An ASSERT leaves the whole test body, so the first command line that fails to parse
        // stops the remaining cases; the parser's errors are printed with it.
        ASSERT_TRUE(l.resultat.options.has_value()) << l.erreurs;
        // Compared through OptionsLigne's equality, with PrintTo above showing both sides on a
        // mismatch.
        EXPECT_EQ(*l.resultat.options, c.options);
        EXPECT_EQ(l.sortie, "");
        EXPECT_EQ(l.erreurs, "");
    }
}

struct CasRefuse {
    std::vector<std::string> args;
    // Only needs to appear inside the full error text, so a case may quote just the start of a
    // longer message.
    std::string message;   // part of the parser's message
};

// Every refused command line ends with status 2, no options and nothing on standard output; the
// only output is on the error stream.
TEST(Options, ErreursDUsageAvantToutLeReste) {
    // Values are matched case-sensitively and exactly: "AUTO", "2,5", " 2" and "+-2" are all
    // refused. Non-finite and out-of-range waits such as "nan", "inf" and "1e999" are refused as
    // well.
    const std::vector<CasRefuse> cas = {
        {{"--d", "x"}, "option ambiguë : --d (--decouvrir, --delai, --dossier)"},
        {{"--c"}, "option ambiguë : --c"},
        {{"--inconnue"}, "option inconnue : --inconnue"},
        {{"-y"}, "option inconnue : -y"},
        {{"--delai"}, "l'option --delai attend une valeur"},
        {{"127.0.0.1", "-c"}, "l'option --communaute attend une valeur"},
        // A forgotten value must not swallow the next option (which would start the client mode).
        {{"--dossier", "--client"}, "l'option --dossier attend une valeur"},
        {{"-c", "--port", "1"}, "l'option --communaute attend une valeur"},
        {{"--client=oui"}, "l'option --client ne prend pas de valeur"},
        {{"--version", "4"}, "--version : choisir parmi auto, 2c, 1, 3"},
        {{"--version", "AUTO"}, "--version : choisir parmi auto, 2c, 1"},
        {{"--version="}, "--version : choisir parmi auto, 2c, 1"},
        {{"--delai", "abc"}, "--delai : nombre de secondes attendu"},
        {{"--delai", "2,5"}, "--delai : nombre de secondes attendu"},
        {{"--delai", " 2"}, "--delai : nombre de secondes attendu"},
        {{"--delai", "+-2"}, "--delai : nombre de secondes attendu"},
        {{"--delai", "nan"}, "--delai : nombre de secondes attendu"},
        {{"--delai", "inf"}, "--delai : nombre de secondes attendu"},
        {{"--delai", "1e999"}, "--delai : nombre de secondes attendu"},
        {{"--delai="}, "--delai : nombre de secondes attendu"},
        {{"--port", "x"}, "--port : nombre entier attendu"},
        {{"--port", "1.5"}, "--port : nombre entier attendu"},
        {{"--port", "99999999999"}, "--port : nombre entier attendu"},
        {{"--port="}, "--port : nombre entier attendu"},
        // A port no device can be reached on would make every device look silent.
        {{"--po=70000"}, "--port : numéro de port de 1 à 65535 attendu, pas « 70000 »"},
        {{"--port", "65536"}, "--port : numéro de port de 1 à 65535 attendu, pas « 65536 »"},
        {{"--port", "0"}, "--port : numéro de port de 1 à 65535 attendu, pas « 0 »"},
        {{"--port=-161"}, "--port : numéro de port de 1 à 65535 attendu, pas « -161 »"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto l = lire(c.args);
        EXPECT_FALSE(l.resultat.options.has_value());
        // Status 2 marks a usage error, apart from the 0 the help screen gives.
        EXPECT_EQ(l.resultat.statut, 2);
        EXPECT_EQ(l.sortie, "");
        // The usage line comes first, then the program name and "erreur" prefix, so a user sees
        // the expected form before the reason.
        EXPECT_TRUE(l.erreurs.starts_with(modes::ligne_usage() + "\nreleve_snmp : erreur : ")) << l.erreurs;
        // A substring search, so the "--c" case passes whatever list of candidates follows it.
        EXPECT_NE(l.erreurs.find(c.message), std::string::npos) << l.erreurs;
        EXPECT_TRUE(l.erreurs.ends_with("\n"));
    }
}

// The help screen with its line breaks and indentation folded into single blanks.
std::string aplatie(const std::string& t) { return std::regex_replace(t, std::regex("[ \n]+"), " "); }

// Help is found through the short form, a long prefix, and after a positional address. The earlier
// address does not stop it.
TEST(Options, EcranDAide) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"--he"}, {"127.0.0.1", "--help"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto l = lire(args);
        // Help gives no options to run with, yet the status is 0 because asking for help is not an
        // error.
        EXPECT_FALSE(l.resultat.options.has_value());
        EXPECT_EQ(l.resultat.statut, 0);
        EXPECT_EQ(l.erreurs, "");
        ASSERT_TRUE(l.sortie.starts_with(modes::ligne_usage() + "\n"));

        // Every entry in its place, each name followed by its help text.
        const std::vector<std::string> dans_l_ordre = {
            "Lit des copieurs en SNMP (lecture seule) et affiche ce qu'ils répondent.",
            "ips", "adresse(s) IP des copieurs, ex. 192.168.1.50",
            "-h, --help",
            "-c, --communaute COMMUNAUTE", "communauté SNMP (défaut : public)",
            "-f, --fichier-ips FICHIER_IPS", "fichier texte avec une adresse IP par ligne",
            "-d, --decouvrir PLAGE",
            "cherche les machines SNMP d'une plage : 192.168.1.0/24 ou 192.168.1.10-192.168.1.50",
            "--lire-trouvees", "avec --decouvrir : lit ensuite en détail toutes les machines trouvées",
            "--delai DELAI", "secondes d'attente d'une réponse (défaut : 2)",
            "--dossier DOSSIER", "dossier des fichiers JSON (défaut : resultats/ à côté du programme)",
            "--version {auto,2c,1,3}", "version SNMP (défaut : auto = essaie 2c puis 1 ; 3 seulement si demandé)",
            "--client",
            "mode client : cherche et lit tous les copieurs du réseau (aussi activé quand on lance le programme sans "
            "rien préciser)",
        };
        // Runs of blanks and line breaks become one blank, so a help text wrapped over several
        // lines still matches its single-line fragment below.
        const auto texte = aplatie(l.sortie);
        // Where the search for the next fragment starts; it only moves forward.
        std::size_t position = 0;
        for (const auto& morceau : dans_l_ordre) {
            // Searching from the end of the previous match checks the order as well as the
            // presence. For example, "ips" must appear after the tool's description, not just
            // anywhere.
            const auto trouve = texte.find(morceau, position);
            ASSERT_NE(trouve, std::string::npos) << "« " << morceau << " » manque ou n'est pas à sa place :\n"
                                                 << l.sortie;
            // Moves past the whole fragment, so the same text cannot be matched twice by
            // consecutive entries.
            position = trouve + morceau.size();
        }
        // The port option works but is never advertised.
        EXPECT_EQ(l.sortie.find("port"), std::string::npos);
        // Checked apart from the lowercase search, because an upper-case placeholder such as
        // "PORT" would not be found by it.
        EXPECT_EQ(l.sortie.find("PORT"), std::string::npos);
    }
}

}  // namespace

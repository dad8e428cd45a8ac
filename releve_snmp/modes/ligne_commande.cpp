#include "modes/ligne_commande.hpp"

#include <boost/program_options.hpp>

#include <charconv>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "modes/reglages_v3.hpp"
#include "reseau/plage.hpp"

namespace po = boost::program_options;

namespace releve::modes {
namespace {

constexpr const char* NOM_PROGRAMME = "releve_snmp";
constexpr const char* DESCRIPTION = "Lit des copieurs en SNMP (lecture seule) et affiche ce qu'ils répondent.";
constexpr const char* AIDE_IPS = "adresse(s) IP des copieurs, ex. 192.168.1.50";

// One table feeds both the parser and the help screen, so they cannot drift apart.
struct DefinitionOption {
    const char* courte;   // "" when the option has no one-letter form
    const char* longue;
    const char* valeur;   // name of the value on the help screen; nullptr for a flag
    const char* aide;     // nullptr: accepted, never shown
};

constexpr DefinitionOption OPTIONS[] = {
    {"h", "help", nullptr, "affiche cette aide et quitte"},
    {"c", "communaute", "COMMUNAUTE", "communauté SNMP (défaut : public)"},
    {"f", "fichier-ips", "FICHIER_IPS", "fichier texte avec une adresse IP par ligne"},
    {"d", "decouvrir", "PLAGE",
     "cherche les machines SNMP d'une plage : 192.168.1.0/24 ou 192.168.1.10-192.168.1.50"},
    {"", "lire-trouvees", nullptr, "avec --decouvrir : lit ensuite en détail toutes les machines trouvées"},
    {"", "delai", "DELAI", "secondes d'attente d'une réponse (défaut : 2)"},
    {"", "dossier", "DOSSIER", "dossier des fichiers JSON (défaut : resultats/ à côté du programme)"},
    {"", "version", "{auto,2c,1,3}", "version SNMP (défaut : auto = essaie 2c puis 1 ; 3 seulement si demandé)"},
    {"", "client", nullptr,
     "mode client : cherche et lit tous les copieurs du réseau (aussi activé quand on lance le programme sans "
     "rien préciser)"},
    {"", "automatique", nullptr,
     "relevé sans personne (tâche planifiée) : aucune question, envoi à NUBRO ou mise en attente pour le "
     "prochain passage, une ligne dans le journal"},
    {"", "societe", "SOCIETE", "avec --automatique : nom de la société (défaut : SOCIETE de la configuration d'envoi)"},
    {"", "planifier", nullptr,
     "écrit la tâche mensuelle du relevé automatique pour ce système et affiche la commande qui l'inscrit"},
    {"u", "utilisateur", "UTILISATEUR", "SNMPv3 : nom d'utilisateur"},
    {"l", "niveau", "NIVEAU",
     "SNMPv3 : noAuthNoPriv, authNoPriv ou authPriv (défaut : le plus haut que permettent les mots de passe "
     "donnés)"},
    {"a", "auth", "PROTOCOLE", "SNMPv3 : MD5, SHA, SHA-224, SHA-256, SHA-384 ou SHA-512 (défaut : SHA)"},
    {"A", "mot-de-passe-auth", "MOT_DE_PASSE", "SNMPv3 : mot de passe d'authentification"},
    {"x", "chiffrement", "PROTOCOLE", "SNMPv3 : DES, AES, AES-192 ou AES-256 (défaut : AES)"},
    {"X", "mot-de-passe-chiffrement", "MOT_DE_PASSE", "SNMPv3 : mot de passe de chiffrement"},
    {"n", "contexte", "CONTEXTE", "SNMPv3 : nom de contexte (défaut : aucun)"},
    {"", "reglages-v3", "FICHIER",
     "SNMPv3 : fichier de réglages lisible par son seul propriétaire, une clé = valeur par ligne (utilisateur, "
     "niveau, auth, mot_de_passe_auth, chiffrement, mot_de_passe_chiffrement, contexte) ; à la place des options "
     "ci-dessus, et seul moyen de donner les mots de passe à --planifier"},
    // The agents' UDP port: for tests and unusual set-ups, so kept off the help screen.
    {"", "port", "PORT", nullptr},
};

constexpr std::size_t LARGEUR_ECRAN = 80;
constexpr std::size_t COLONNE_AIDE = 24;

po::options_description description_analyseur() {
    po::options_description d;
    for (const auto& o : OPTIONS) {
        std::string nom = o.longue;
        if (*o.courte) nom += std::string(",") + o.courte;
        // Every value is collected as a list so that an option given twice is no error: the
        // last one wins when the options are read back.
        auto* semantique = po::value<std::vector<std::string>>();
        if (!o.valeur) semantique->zero_tokens();
        d.add_options()(nom.c_str(), semantique, "");
    }
    return d;
}

// Boost refuses "--dossier=" (an empty attached value); it is the natural way to give an empty
// value, so such a token is turned into the option with "" before Boost sees it.
std::vector<po::option> valeur_vide_attachee(std::vector<std::string>& args) {
    const std::string& a = args.front();
    if (a.size() > 3 && a.starts_with("--") && a.find('=') == a.size() - 1) {
        po::option o;
        o.string_key = a.substr(2, a.size() - 3);
        o.value.emplace_back();
        o.original_tokens.push_back(a);
        args.erase(args.begin());
        return {o};
    }
    return {};
}

// The words of a text spread over lines of at most `largeur` characters.
std::vector<std::string> couper_en_lignes(std::string_view texte, std::size_t largeur) {
    std::vector<std::string> lignes;
    std::string courante;
    std::size_t debut = 0;
    while (debut <= texte.size()) {
        std::size_t fin = texte.find(' ', debut);
        if (fin == std::string_view::npos) fin = texte.size();
        const auto mot = texte.substr(debut, fin - debut);
        if (!mot.empty()) {
            if (!courante.empty() && texte::largeur(courante) + 1 + texte::largeur(mot) > largeur) {
                lignes.push_back(std::move(courante));
                courante.clear();
            }
            if (!courante.empty()) courante += ' ';
            courante += mot;
        }
        debut = fin + 1;
    }
    if (!courante.empty()) lignes.push_back(std::move(courante));
    return lignes;
}

std::string entree_aide(std::string_view noms, std::string_view aide) {
    std::string r = "  " + std::string(noms);
    const auto lignes = couper_en_lignes(aide, LARGEUR_ECRAN - COLONNE_AIDE);
    const std::string marge(COLONNE_AIDE, ' ');
    bool premiere = true;
    if (texte::largeur(r) + 2 > COLONNE_AIDE) {
        r += '\n';
        premiere = false;
    }
    for (const auto& l : lignes) {
        if (premiere) {
            r = texte::a_gauche(r, COLONNE_AIDE) + l + '\n';
            premiere = false;
        } else {
            r += marge + l + '\n';
        }
    }
    return r;
}

void afficher_aide() {
    std::string t = ligne_usage() + "\n\n" + DESCRIPTION + "\n\narguments :\n" + entree_aide("ips", AIDE_IPS) +
                    "\noptions :\n";
    for (const auto& o : OPTIONS) {
        if (!o.aide) continue;
        std::string noms;
        if (*o.courte) noms = std::string("-") + o.courte + ", ";
        noms += std::string("--") + o.longue;
        if (o.valeur) noms += std::string(" ") + o.valeur;
        t += entree_aide(noms, o.aide);
    }
    console::ecrire(t);
    console::vider();
}

// A usage error of our own, reported like the parser's.
struct ErreurUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string message_usage(const po::error& e) {
    if (const auto* inconnue = dynamic_cast<const po::unknown_option*>(&e))
        return "option inconnue : " + inconnue->get_option_name();
    if (const auto* ambigue = dynamic_cast<const po::ambiguous_option*>(&e)) {
        std::string r = "option ambiguë : " + ambigue->get_option_name() + " (";
        bool premier = true;
        for (const auto& a : ambigue->alternatives()) {
            r += (premier ? "" : ", ") + std::string(a.starts_with("-") ? "" : "--") + a;
            premier = false;
        }
        return r + ")";
    }
    if (const auto* syntaxe = dynamic_cast<const po::invalid_syntax*>(&e)) {
        switch (syntaxe->kind()) {
            case po::invalid_syntax::missing_parameter:
            case po::invalid_syntax::empty_adjacent_parameter:
                return "l'option " + syntaxe->get_option_name() + " attend une valeur";
            case po::invalid_syntax::extra_parameter:
                return "l'option " + syntaxe->get_option_name() + " ne prend pas de valeur";
            default:
                break;
        }
    }
    return e.what();
}

// A value taken from the next argument that is itself one of our long options ("--dossier
// --client") means the value was forgotten; Boost would take "--client" as the folder.
void verifier_valeur_separee(const po::option& o) {
    if (o.original_tokens.size() == 2 && o.value.size() == 1 && o.value.front().starts_with("--"))
        throw po::invalid_syntax(po::invalid_syntax::missing_parameter, o.string_key, o.original_tokens.front(),
                                 po::command_line_style::allow_long);
}

// The text of a number without its "+" sign, which from_chars does not take ("+-1" keeps it,
// and so fails).
std::string_view sans_plus(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    return s;
}

double lire_delai(const std::string& v) {
    const auto s = sans_plus(v);
    double d = 0;
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // A wait that is not a finite number would break every deadline computed from it.
    if (s.empty() || ec != std::errc() || fin != s.data() + s.size() || !std::isfinite(d))
        throw ErreurUsage("--delai : nombre de secondes attendu (avec un point décimal), pas « " + v + " »");
    return d;
}

std::string lire_version(const std::string& v) {
    if (v != "auto" && v != "2c" && v != "1" && v != "3")
        throw ErreurUsage("--version : choisir parmi auto, 2c, 1, 3 (pas « " + v + " »)");
    return v;
}

void signaler_usage(std::ostream& erreurs, std::string_view message) {
    console::vider();
    erreurs << ligne_usage() << '\n' << NOM_PROGRAMME << " : erreur : " << message << '\n';
    erreurs.flush();
}

}  // namespace

std::uint16_t lire_port(const std::string& v) {
    const auto s = sans_plus(v);
    int p = 0;
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), p);
    if (s.empty() || ec != std::errc() || fin != s.data() + s.size())
        throw ValeurInvalide("--port : nombre entier attendu, pas « " + v + " »");
    // Another number would only make every device look silent.
    if (p < 1 || p > 65535) throw ValeurInvalide("--port : numéro de port de 1 à 65535 attendu, pas « " + v + " »");
    return static_cast<std::uint16_t>(p);
}

std::string ligne_usage() {
    std::string r = std::string("usage : ") + NOM_PROGRAMME;
    const std::string marge(r.size(), ' ');
    std::size_t debut_ligne = 0;
    auto ajouter = [&](const std::string& morceau) {
        if (r.size() - debut_ligne + 1 + morceau.size() > LARGEUR_ECRAN) {
            r += '\n' + marge;
            debut_ligne = r.size() - marge.size();
        }
        r += ' ' + morceau;
    };
    for (const auto& o : OPTIONS) {
        if (!o.aide) continue;
        std::string m = *o.courte ? std::string("-") + o.courte : std::string("--") + o.longue;
        if (o.valeur) m += std::string(" ") + o.valeur;
        ajouter("[" + m + "]");
    }
    ajouter("[ips ...]");
    return r;
}

ResultatOptions lire_options(const std::vector<std::string>& arguments, std::ostream& erreurs) {
    try {
        const auto description = description_analyseur();
        auto analyse = po::command_line_parser(arguments)
                                 .options(description)
                                 .style(po::command_line_style::default_style)
                                 .extra_style_parser(&valeur_vide_attachee)
                                 .run();
        // Boost's copies of the passphrases go as soon as they are read, even on a usage error.
        struct Effacement {
            po::parsed_options& analyse;
            ~Effacement() {
                for (auto& opt : analyse.options) {
                    if (!opt.string_key.starts_with("mot-de-passe")) continue;
                    for (auto& v : opt.value) effacer_texte(v);
                    for (auto& t : opt.original_tokens) effacer_texte(t);
                }
            }
        } effacement{analyse};
        OptionsLigne o;
        TextesV3 v3;
        bool aide = false;
        for (const auto& opt : analyse.options) {
            if (opt.string_key.empty()) {
                // A positional address (also what follows "--").
                if (!opt.value.empty()) o.ips.push_back(opt.value.front());
                continue;
            }
            verifier_valeur_separee(opt);
            const std::string& cle = opt.string_key;
            if (cle == "help") { aide = true; continue; }
            if (cle == "client") { o.client = true; continue; }
            if (cle == "automatique") { o.automatique = true; continue; }
            if (cle == "planifier") { o.planifier = true; continue; }
            if (cle == "lire-trouvees") { o.lire_trouvees = true; continue; }
            if (opt.value.empty())
                throw po::invalid_syntax(po::invalid_syntax::missing_parameter, cle, cle,
                                         po::command_line_style::allow_long);
            // Later occurrences simply overwrite earlier ones.
            const std::string& v = opt.value.back();
            if (cle == "communaute") o.communaute = v;
            else if (cle == "fichier-ips") o.fichier_ips = v;
            else if (cle == "decouvrir") o.decouvrir = v;
            else if (cle == "delai") o.delai = lire_delai(v);
            else if (cle == "dossier") o.dossier = v;
            else if (cle == "version") o.version = lire_version(v);
            else if (cle == "port") o.port = lire_port(v);
            else if (cle == "societe") o.societe = v;
            else if (cle == "reglages-v3") o.reglages_v3 = v;
            else if (cle == "utilisateur") v3.utilisateur = v;
            else if (cle == "niveau") v3.niveau = v;
            else if (cle == "auth") v3.auth = v;
            else if (cle == "mot-de-passe-auth") v3.mot_de_passe_auth = v;
            else if (cle == "chiffrement") v3.chiffrement = v;
            else if (cle == "mot-de-passe-chiffrement") v3.mot_de_passe_chiffrement = v;
            else if (cle == "contexte") v3.contexte = v;
        }
        if (!aide) {
            // v3 only when asked for, and its user from one place only.
            const bool options_v3 = !v3.vide();
            if ((options_v3 || o.reglages_v3) && o.version != "3")
                throw ErreurUsage("les réglages SNMPv3 (-u, -l, -a, -A, -x, -X, -n, --reglages-v3) demandent --version 3");
            if (options_v3 && o.reglages_v3)
                throw ErreurUsage("--reglages-v3 : ne pas donner aussi -u, -l, -a, -A, -x, -X ou -n");
            if (o.version == "3" && !options_v3 && !o.reglages_v3)
                throw ErreurUsage("--version 3 : indiquer l'utilisateur (-u) ou un fichier de réglages (--reglages-v3)");
            if (o.planifier && (v3.mot_de_passe_auth || v3.mot_de_passe_chiffrement))
                throw ErreurUsage(
                    "--planifier : les mots de passe SNMPv3 ne sont jamais inscrits dans la tâche ; les mettre dans un "
                    "fichier de réglages (--reglages-v3)");
            if (options_v3) o.v3 = identifiants_v3(v3);
        }
        if (aide) {
            afficher_aide();
            return {std::nullopt, STATUT_TERMINE};
        }
        return {std::move(o), STATUT_TERMINE};
    } catch (const po::error& e) {
        signaler_usage(erreurs, message_usage(e));
    } catch (const ErreurUsage& e) {
        signaler_usage(erreurs, e.what());
    } catch (const ValeurInvalide& e) {
        signaler_usage(erreurs, e.what());
    }
    return {std::nullopt, STATUT_REFUS};
}

std::vector<snmp::VersionSnmp> liste_versions(std::string_view version) {
    if (version == "3") return {snmp::V3};
    if (version == "2c") return {snmp::V2C};
    if (version == "1") return {snmp::V1};
    return {snmp::V2C, snmp::V1};
}

namespace {

// As many as -d reads in one range; a file beyond it is no list of copiers.
constexpr std::size_t ADRESSES_AU_PLUS = reseau::TAILLE_MAXIMALE_PLAGE;
// Room for those addresses with a comment on every line, and far from what memory minds.
constexpr std::size_t TAILLE_FICHIER_AU_PLUS = std::size_t{1} << 20;

}  // namespace

std::vector<std::string> adresses_du_texte(std::string_view texte) {
    if (texte.starts_with("\xEF\xBB\xBF")) texte.remove_prefix(3);   // a mark some editors put first
    std::vector<std::string> adresses;
    std::size_t debut = 0;
    int numero = 0;
    while (debut < texte.size()) {
        std::size_t fin = texte.find_first_of("\r\n", debut);
        if (fin == std::string_view::npos) fin = texte.size();
        const auto ligne = texte.substr(debut, fin - debut);
        ++numero;
        if (!texte::utf8_valide(ligne))
            throw std::runtime_error("texte UTF-8 invalide à la ligne " + std::to_string(numero));
        // The "#" must be the very first character: an indented "#" is no comment, and its
        // line is taken as an address (which then fails the check, as it should).
        auto net = texte::rogner(ligne);
        if (!net.empty() && ligne.front() != '#') {
            if (adresses.size() == ADRESSES_AU_PLUS)
                throw std::runtime_error("plus de " + std::to_string(ADRESSES_AU_PLUS) +
                                         " adresses (le maximum, comme pour une plage)");
            adresses.push_back(std::move(net));
        }
        if (fin == texte.size()) break;
        debut = fin + ((texte[fin] == '\r' && fin + 1 < texte.size() && texte[fin + 1] == '\n') ? 2 : 1);
    }
    return adresses;
}

std::vector<std::string> lire_fichier_adresses(const std::filesystem::path& fichier) {
    const std::string nom = "« " + plateforme::texte_chemin(fichier) + " »";
    std::error_code ec;
    if (!std::filesystem::exists(fichier, ec))
        throw std::runtime_error("le fichier d'adresses " + nom + " n'existe pas");
    if (std::filesystem::is_directory(fichier, ec))
        throw std::runtime_error(nom + " est un dossier, pas un fichier d'adresses");
    // One octet more than allowed tells a file that is too large, however large it is.
    const std::string contenu = plateforme::lire_debut_fichier(fichier, TAILLE_FICHIER_AU_PLUS + 1);
    if (contenu.size() > TAILLE_FICHIER_AU_PLUS)
        throw std::runtime_error("le fichier d'adresses " + nom + " est trop grand (1 Mio au plus, pour " +
                                 std::to_string(ADRESSES_AU_PLUS) + " adresses au plus)");
    try {
        return adresses_du_texte(contenu);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("le fichier d'adresses " + nom + " : " + e.what());
    }
}

void effacer_mots_de_passe(std::vector<std::string>& arguments, int argc, char** argv) {
    // The value is the rest of "-Avaleur" or "--mot-de-passe-auth=valeur", or the next argument.
    std::vector<std::pair<std::size_t, std::size_t>> a_effacer;  // argument, first octet
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        if (a == "--") break;
        const bool courte = a.size() >= 2 && a[0] == '-' && (a[1] == 'A' || a[1] == 'X');
        const bool longue = a.starts_with("--mot");
        if (!courte && !longue) continue;
        if (courte && a.size() > 2) {
            a_effacer.emplace_back(i, 2);
        } else if (longue && a.find('=') != std::string::npos) {
            a_effacer.emplace_back(i, a.find('=') + 1);
        } else if (i + 1 < arguments.size()) {
            a_effacer.emplace_back(++i, 0);
        }
    }
    for (const auto& [i, debut] : a_effacer) {
        auto& a = arguments[i];
        snmp::effacer_memoire(a.data() + debut, a.size() - debut);
        a.resize(debut);
        // argv[0] is the program: the list starts at argv[1].
        if (argv != nullptr && static_cast<int>(i) + 1 < argc && argv[i + 1] != nullptr) {
            char* p = argv[i + 1];
            const auto n = std::char_traits<char>::length(p);
            if (n > debut) snmp::effacer_memoire(p + debut, n - debut);
        }
    }
}

}  // namespace releve::modes

/*
 * Adds the desk's command-line options, runs the account command that creates a staff account or
 * replaces its password, and builds the desk settings for serving. The password comes from a file
 * or from standard input, with echo turned off only at a terminal. It is then checked for length
 * and stored hashed.
 */
#include "bureau/commandes.hpp"

#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "stockage/depot_bureau.hpp"

namespace po = boost::program_options;

namespace nubro::bureau {

namespace {

constexpr std::size_t LONGUEUR_MIN = 12;

// One line from the terminal without echo, or from a pipe as it is.
std::string lire_mot_de_passe(std::istream& entree) {
    // Only the process's own standard input, when it is a terminal, gets a prompt and loses its
    // echo. The prompt goes to standard error, leaving standard output for the result message.
    const bool terminal = &entree == &std::cin && ::isatty(STDIN_FILENO);
    termios avant{};
    if (terminal) {
        std::cerr << "Mot de passe : " << std::flush;
        ::tcgetattr(STDIN_FILENO, &avant);
        termios sans_echo = avant;
        sans_echo.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &sans_echo);
    }
    std::string ligne;
    std::getline(entree, ligne);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &avant);
        std::cerr << "\n";
    }
    // Drops the carriage return that CRLF line endings leave, which would otherwise count as a
    // password character.
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    return ligne;
}

}  // namespace

void ajouter_options(po::options_description& o) {
    o.add_options()("compte", po::value<std::string>())("mot-de-passe-fichier", po::value<std::string>());
}

std::optional<int> commande(const po::variables_map& v, stockage::Depot& depot, std::istream& entree,
                            std::ostream& sortie) {
    // Without --compte this is not an administrative run, and the caller goes on as usual.
    if (!v.count("compte")) return std::nullopt;
    const auto nom = v["compte"].as<std::string>();
    if (nom.empty() || nom.size() > 200 || nom.find_first_of("\r\n\t") != std::string::npos)
        throw std::invalid_argument("nom de compte refusé : de 1 à 200 caractères, sur une ligne");
    // Never on the command line, where every user of the machine could read it.
    std::string mot_de_passe;
    if (v.count("mot-de-passe-fichier")) {
        const auto chemin = v["mot-de-passe-fichier"].as<std::string>();
        std::ifstream f(chemin, std::ios::binary);
        if (!f) throw std::invalid_argument("impossible de lire " + chemin);
        mot_de_passe = lire_mot_de_passe(f);
    } else {
        mot_de_passe = lire_mot_de_passe(entree);
    }
    if (mot_de_passe.size() < LONGUEUR_MIN)
        throw std::invalid_argument("mot de passe trop court : " + std::to_string(LONGUEUR_MIN) +
                                    " caractères au moins");
    if (mot_de_passe.size() > 1024) throw std::invalid_argument("mot de passe trop long : 1024 caractères au plus");
    // enregistrer_compte's result picks the message: a new account, or a changed password.
    const bool cree = stockage::enregistrer_compte(depot, nom, hacher_mot_de_passe(mot_de_passe));
    sortie << (cree ? "Compte « " + nom + " » créé.\n"
                    : "Mot de passe du compte « " + nom + " » changé ; ses sessions sont fermées.\n");
    return 0;
}

ReglagesBureau reglages(const po::variables_map& v, bool https) {
    ReglagesBureau r;
    // The desk assumes a proxy in front when it does not serve HTTPS itself.
    r.acces.derriere_proxy = !https;
    if (v.count("url")) r.url_reception = v["url"].as<std::string>();
    return r;
}

}  // namespace nubro::bureau

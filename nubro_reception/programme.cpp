/*
 * Parses the command line with boost::program_options and, after opening the store and bringing
 * its schema up to date, does exactly one thing: print help, stop after migrating, run a bureau
 * command, create or renew a customer's token, revoke one, list customers, or serve. Serving turns
 * the options into server settings, puts the reception and bureau routes on one router, starts the
 * server and blocks in sigwait until SIGINT or SIGTERM arrives. Exceptions become exit statuses: 2
 * for bad options or arguments, 1 for anything else, such as an unreadable file or a database
 * failure.
 */
#include "programme.hpp"

#include <arpa/inet.h>
#include <signal.h>

#include <boost/program_options.hpp>
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>

#include "administration/administration.hpp"
#include "bureau/commandes.hpp"
#include "http/serveur.hpp"
#include "ingestion/reception.hpp"
#include "journal.hpp"
#include "stockage/depot.hpp"

namespace po = boost::program_options;

namespace nubro {

namespace {

constexpr const char* AIDE = R"(nubro_reception : reçoit et garde les relevés des clients de NUBRO.

Servir :
  nubro_reception --donnees DOSSIER [--ecoute ADRESSE:PORT] [--certificat CERT.pem --cle CLE.pem]
  nubro_reception --base postgresql://... [...]
    HTTPS avec le certificat et la clé donnés ; sans eux, HTTP en clair sur la boucle locale
    seulement (derrière un proxy inverse). Écoute par défaut : 127.0.0.1:8443.

Administrer (même base) :
  --creer-client NOM --url https://... --config FICHIER   crée le client, affiche son jeton une
                                                           fois et écrit son config_envoi.json
  --nouveau-jeton NOM --url https://... --config FICHIER  remplace son jeton (l'ancien est révoqué)
  --revoquer-client NOM                                    révoque son jeton
  --lister-clients                                         liste les clients
  --migrer                                                 met le schéma de la base à jour et quitte
  --compte NOM [--mot-de-passe-fichier FICHIER]            crée un compte du bureau (ou change son mot
                                                           de passe), lu sur l'entrée standard sans fichier

Bureau : https://ADRESSE:PORT/bureau/ (comptes créés par --compte). Au service, --url https://...
donne l'adresse de réception écrite dans le config_envoi.json des nouveaux clients.
)";

// The file is read in binary so PEM text reaches the server byte for byte. An unreadable path
// throws runtime_error, which principal turns into exit status 1.
std::string lire_fichier(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    if (!f) throw std::runtime_error("impossible de lire " + chemin);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int servir(stockage::Depot& depot, const po::variables_map& v) {
    const auto [adresse, port] = adresse_ecoute(v["ecoute"].as<std::string>());
    http::ReglagesServeur g;
    g.adresse = adresse;
    g.port = port;
    // Either of --certificat or --cle selects TLS, and then both are required.
    const bool tls = v.count("certificat") || v.count("cle");
    if (tls) {
        if (!v.count("certificat") || !v.count("cle")) throw std::invalid_argument("--certificat et --cle vont ensemble");
        g.certificat_pem = lire_fichier(v["certificat"].as<std::string>());
        g.cle_pem = lire_fichier(v["cle"].as<std::string>());
    } else if (!boucle_locale(adresse)) {
        throw std::invalid_argument("HTTP en clair refusé sur " + adresse +
                                    " : donnez --certificat et --cle, ou écoutez sur 127.0.0.1 derrière un proxy inverse");
    }
    // Behind a reverse proxy every connection comes from it: no cap per address there.
    g.connexions_par_adresse = v.count("connexions-par-adresse") ? v["connexions-par-adresse"].as<unsigned>() : (tls ? 32 : 0);
    g.connexions_max = v["connexions-max"].as<unsigned>();
    g.fils = v["fils"].as<unsigned>();

    http::Routeur routeur;
    ingestion::ReglagesReception reglages;
    // Every server thread may be storing a document; beyond that, a request is refused rather
    // than queued behind them.
    reglages.en_cours_max = static_cast<int>(std::max(8u, g.fils));
    ingestion::Reception reception(depot, reglages);
    reception.enregistrer_routes(routeur);
    // A malformed --url stops startup before any route is served.
    if (v.count("url")) administration::verifier_url(v["url"].as<std::string>());
    bureau::Bureau bureau(depot, bureau::reglages(v, tls));
    bureau.enregistrer_routes(routeur);

    // serveur is local to this function, so it lives until servir returns after the signal.
    http::ServeurHttp serveur(routeur, g);
    journal("nubro_reception : à l'écoute sur " + std::string(tls ? "https" : "http") + "://" + adresse + ":" +
            std::to_string(serveur.port()) + "/ (" + depot.description() + ")");
    // This is the same set main blocked before any thread started. sigwait takes whichever of the
    // two arrives first, and serving then ends.
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGINT);
    sigaddset(&signaux, SIGTERM);
    int recu = 0;
    sigwait(&signaux, &recu);
    journal("nubro_reception : arrêt");
    return 0;
}

}  // namespace

bool boucle_locale(const std::string& adresse) {
    in_addr a{};
    // The text must be a dotted IPv4 address with 127 as its first octet, which ntohl places in
    // the top byte. "localhost" or an IPv6 address gives false.
    return inet_pton(AF_INET, adresse.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::pair<std::string, std::uint16_t> adresse_ecoute(const std::string& texte) {
    const auto i = texte.rfind(':');
    if (i == std::string::npos) throw std::invalid_argument("--ecoute : ADRESSE:PORT attendu, par exemple 127.0.0.1:8443");
    const std::string adresse = texte.substr(0, i);
    unsigned port = 0;
    const char* debut = texte.data() + i + 1;
    const char* fin = texte.data() + texte.size();
    const auto [p, ec] = std::from_chars(debut, fin, port);
    in_addr a{};
    if (ec != std::errc() || p != fin || debut == fin || port > 65535 || inet_pton(AF_INET, adresse.c_str(), &a) != 1)
        throw std::invalid_argument("--ecoute : ADRESSE:PORT attendu (IPv4), par exemple 127.0.0.1:8443");
    return {adresse, static_cast<std::uint16_t>(port)};
}

int principal(const std::vector<std::string>& arguments, std::ostream& sortie, std::ostream& erreurs) {
    po::options_description o;
    o.add_options()("help,h", "")("donnees", po::value<std::string>())("base", po::value<std::string>())(
        "ecoute", po::value<std::string>()->default_value("127.0.0.1:8443"))("certificat", po::value<std::string>())(
        "cle", po::value<std::string>())("connexions-max", po::value<unsigned>()->default_value(128))(
        "connexions-par-adresse", po::value<unsigned>())("fils", po::value<unsigned>()->default_value(8))(
        "creer-client", po::value<std::string>())("nouveau-jeton", po::value<std::string>())(
        "revoquer-client", po::value<std::string>())("lister-clients", "")("migrer", "")(
        "url", po::value<std::string>())("config", po::value<std::string>());
    bureau::ajouter_options(o);
    try {
        po::variables_map v;
        po::store(po::command_line_parser(arguments).options(o).run(), v);
        po::notify(v);
        if (v.count("help")) {
            sortie << AIDE;
            return 0;
        }
        // Both options or neither give equal counts, and both cases are refused.
        if (v.count("donnees") == v.count("base"))
            throw std::invalid_argument("donnez --donnees DOSSIER (SQLite) ou --base postgresql://... (une seule des deux)");
        const std::string cible = v.count("base") ? v["base"].as<std::string>() : v["donnees"].as<std::string>();
        auto depot = stockage::ouvrir_depot(cible, v["fils"].as<unsigned>() + 1);
        // Migration runs before any command, so administrative commands also work on an up-to-date
        // schema.
        depot->migrer();
        if (v.count("migrer")) {
            sortie << "schéma de la base en version " << depot->version_schema() << "\n";
            return 0;
        }
        // A status means bureau::commande recognised and handled the options; otherwise control
        // falls through to the commands below.
        if (const auto statut = bureau::commande(v, *depot, std::cin, sortie)) return *statut;
        if (v.count("creer-client") || v.count("nouveau-jeton")) {
            const bool creer = v.count("creer-client");
            const auto nom = v[creer ? "creer-client" : "nouveau-jeton"].as<std::string>();
            if (!v.count("url") || !v.count("config")) throw std::invalid_argument("--url et --config sont demandés");
            const auto url = v["url"].as<std::string>();
            administration::verifier_url(url);
            const std::filesystem::path config = v["config"].as<std::string>();
            // symlink_status also counts a dangling symbolic link as existing. The check runs
            // before the database is changed, so a refused path leaves the customer's token
            // untouched.
            if (std::filesystem::exists(std::filesystem::symlink_status(config)))
                throw std::invalid_argument("le fichier " + config.string() + " existe déjà");
            std::string jeton;
            if (creer) {
                if (nom.empty()) throw std::invalid_argument("nom de client vide");
                jeton = depot->creer_client(nom).jeton;
            } else if (auto j = depot->renouveler_jeton(nom)) {
                jeton = *j;
            } else {
                // The name is escaped before it appears in the message, so control characters
                // typed on the command line are not printed raw.
                throw std::invalid_argument("client inconnu : " + texte_client(nom));
            }
            administration::ecrire_config_envoi(config, url, jeton, nom);
            sortie << "Client « " << nom << " » : jeton " << jeton << "\n"
                   << "Ce jeton n'est affiché qu'une fois ; il est aussi dans " << config.string()
                   << " (lisible par son seul propriétaire), à remettre au client.\n";
            return 0;
        }
        if (v.count("revoquer-client")) {
            const auto nom = v["revoquer-client"].as<std::string>();
            if (!depot->revoquer(nom)) throw std::invalid_argument("client inconnu : " + texte_client(nom));
            sortie << "Jeton de « " << nom << " » révoqué.\n";
            return 0;
        }
        if (v.count("lister-clients")) {
            // One tab-separated line per customer, with "jamais" when no document has been
            // received.
            for (const auto& c : depot->lister_clients())
                sortie << c.id << "\t" << texte_client(c.nom) << "\t" << (c.jeton_actif ? "jeton actif" : "jeton révoqué")
                       << "\t" << c.documents << " document(s)\t" << c.dernier_recu.value_or("jamais") << "\n";
            return 0;
        }
        return servir(*depot, v);
    } catch (const po::error& e) {
        erreurs << "nubro_reception : option invalide (" << e.what() << ")\n";
        return 2;
    } catch (const std::invalid_argument& e) {
        erreurs << "nubro_reception : " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        erreurs << "nubro_reception : " << e.what() << "\n";
        return 1;
    }
}

}  // namespace nubro

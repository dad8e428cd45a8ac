// The desk's pages under load of data: a dealer's database of N machines with a reading a month
// for M months, the service's HTTP server on 127.0.0.1, and three pages asked many times each
// over one kept-alive connection: the customer list, a machine's history (a random machine each
// time) and the billing CSV of the last two months, for every customer and for one. Prints p50, p95 and the maximum.
//
//   bureau_bench --donnees DOSSIER | --base postgresql://...  [--machines 20000] [--mois 36] [--fois 40]
//
// The database is filled once (10 machines per customer) and reused by later runs.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bureau/acces.hpp"
#include "bureau/bureau.hpp"
#include "http/serveur.hpp"
#include "stockage/depot_bureau.hpp"

using namespace nubro;
using Horloge = std::chrono::steady_clock;

namespace {

// Must match the URL-encoded password in the login form built in main.
constexpr const char* MOT_DE_PASSE = "mot de passe du banc 2026";

// The day is also used as the minute: (year, 3, 5) gives "…-03-05 09:05:00".
std::string mois_texte(int annee, int mois, int jour) {
    char t[48];
    std::snprintf(t, sizeof t, "%04d-%02d-%02d 09:%02d:00", annee, mois, jour, jour);
    return t;
}

// Readings from month 1 of (this year - years) onwards, one per machine a month.
void remplir(stockage::Depot& depot, int machines, int mois) {
    const int clients = machines / 10;
    std::mt19937 alea(20000);
    const auto debut = Horloge::now();
    for (int k = 0; k < clients; ++k) {
        const auto client = depot.creer_client("Client " + std::to_string(100000 + k)).id;
        // Each customer's machines, documents, readings and levels go in one write transaction.
        depot.en_ecriture([&](stockage::Connexion& c) {
            std::vector<stockage::Champ> ids;
            std::vector<std::int64_t> nb(10), coul(10);
            for (int m = 0; m < 10; ++m) {
                // Machines 0, 3, 6 and 9 are monochrome; the other six have a colour counter.
                const bool couleur = m % 3 != 0;
                ids.push_back(c.requete("INSERT INTO machines (client_id, cle, marque, numero_serie, modele, ip)"
                                        " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                                        {client, "serie\x1fkonica minolta\x1f" "B" + std::to_string(k * 10 + m),
                                         std::string("Konica Minolta"), "B" + std::to_string(k * 10 + m),
                                         std::string(couleur ? "bizhub C250i" : "bizhub 4050i"),
                                         "192.168.1." + std::to_string(20 + m)})
                                  .at(0).at(0));
                nb[m] = alea() % 200000;
                // −1 marks a machine with no colour counter; its colour column is then left empty.
                coul[m] = couleur ? alea() % 80000 : -1;
            }
            for (int i = 0; i < mois; ++i) {
                // Month index i runs from January onward: i = 14 gives the third month of the year
                // after the first.
                const int annee = 2024 + i / 12, mo = 1 + i % 12;
                // Days 3 to 22 exist in every month, so every generated date is valid.
                const auto le = mois_texte(annee, mo, 3 + k % 20);
                // One document per customer per month, with a 2-byte raw payload, matching taille
                // 2.
                const auto doc = c.requete(
                    "INSERT INTO documents (client_id, identifiant, date_document, releve_le, recu_le, societe, pc,"
                    " systeme, plage, version_programme, taille, brut_zstd) VALUES ($1, $2, $3, $4, $4, $5, 'PC',"
                    " 'Windows', '192.168.1.1-254', '0.3', 2, $6) RETURNING id",
                    {client, "doc-" + std::to_string(i), le, le, "Client " + std::to_string(100000 + k),
                     stockage::Octets{0x7b, 0x7d}})
                                     .at(0).at(0);
                for (int m = 0; m < 10; ++m) {
                    // Each month adds 500 to 3499 pages, so the counters only ever rise from one
                    // reading to the next.
                    nb[m] += 500 + alea() % 3000;
                    if (coul[m] >= 0) coul[m] += 100 + alea() % 1500;
                    const stockage::Champ couleur = coul[m] >= 0 ? stockage::Champ{coul[m]} : stockage::Champ{};
                    const auto releve = c.requete(
                        "INSERT INTO releves (document_id, machine_id, releve_le, ip, total, noir_et_blanc, couleur,"
                        " constructeur, constructeur_total, constructeur_noir_et_blanc, constructeur_couleur)"
                        " VALUES ($1, $2, $3, $4, $5, $6, $7, 'Konica Minolta', $5, $6, $7) RETURNING id",
                        {doc, ids[m], le, "192.168.1." + std::to_string(20 + m),
                         nb[m] + std::max<std::int64_t>(coul[m], 0), nb[m], couleur})
                                             .at(0).at(0);
                    c.requete("INSERT INTO niveaux (releve_id, genre, indice, description, couleur, pourcent, niveau,"
                              " capacite) VALUES ($1, 'encre', '1.1', 'Black Toner', 'noir', $2, $2, 100)",
                              {releve, static_cast<std::int64_t>(alea() % 100)});
                }
            }
        });
        // Progress is reported every 200 customers, that is every 2000 machines.
        if ((k + 1) % 200 == 0)
            std::cerr << "  " << (k + 1) * 10 << " machines ("
                      << std::chrono::duration_cast<std::chrono::seconds>(Horloge::now() - debut).count() << " s)\n";
    }
}

// A single easy handle serves every request, so the kept-alive connection and the session cookie
// carry over. An empty COOKIEFILE turns on libcurl's in-memory cookie store without reading any
// file.
struct Client {
    CURL* c = curl_easy_init();
    std::string corps;
    std::string cookies;
    explicit Client() {
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t t, size_t n, void* s) {
            static_cast<std::string*>(s)->append(p, t * n);
            return t * n;
        });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &corps);
    }
    ~Client() { curl_easy_cleanup(c); }
    // Sends a POST when a form is given; otherwise it switches the handle back to GET, which a
    // previous POST would have left set. Redirects are not followed, so a 303 comes back as it is.
    // A transport error returns 0.
    long demander(const std::string& url, const std::string* post = nullptr) {
        corps.clear();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        if (post) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->c_str());
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        long statut = 0;
        if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
        return statut;
    }
};

// The URL is built before the clock starts, so the random pick is not timed. Any reply other than
// 200 stops the whole program. The size shown is that of the last reply.
void mesurer(const char* nom, int fois, const std::function<std::string()>& url, Client& client) {
    std::vector<double> ms;
    std::size_t octets = 0;
    for (int i = 0; i < fois; ++i) {
        const auto u = url();
        const auto t = Horloge::now();
        const long statut = client.demander(u);
        ms.push_back(std::chrono::duration<double, std::milli>(Horloge::now() - t).count());
        if (statut != 200) {
            std::cerr << nom << " : réponse " << statut << " pour " << u << "\n";
            std::exit(1);
        }
        octets = client.corps.size();
    }
    std::sort(ms.begin(), ms.end());
    // The same centile rule as in the reception bench: with 40 timings, p95 is index 38.
    auto rang = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    std::printf("%-40s %5d fois  p50 %8.1f ms  p95 %8.1f ms  max %8.1f ms  (%zu octets)\n", nom, fois, rang(0.5),
                rang(0.95), ms.back(), octets);
}

}  // namespace

int main(int argc, char** argv) {
    std::string cible;
    int machines = 20000, mois = 36, fois = 40;
    // Options are read in pairs; --donnees and --base both just set the target.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string o = argv[i], v = argv[i + 1];
        if (o == "--donnees" || o == "--base") cible = v;
        else if (o == "--machines") machines = std::stoi(v);
        else if (o == "--mois") mois = std::stoi(v);
        else if (o == "--fois") fois = std::stoi(v);
    }
    if (cible.empty()) {
        std::cerr << "usage : bureau_bench --donnees DOSSIER | --base postgresql://... [--machines N] [--mois M] [--fois F]\n";
        return 2;
    }
    auto depot = stockage::ouvrir_depot(cible, 6);
    depot->migrer();
    // The fill runs only on an empty machines table; otherwise the existing data is reused as it
    // is.
    const auto deja = depot->avec_connexion([](stockage::Connexion& c) {
        return stockage::entier_de(c.requete("SELECT COUNT(*) FROM machines").at(0).at(0)).value_or(0);
    });
    if (deja == 0) {
        std::cerr << "remplissage : " << machines << " machines × " << mois << " mois\n";
        const auto t = Horloge::now();
        remplir(*depot, machines, mois);
        std::cerr << "rempli en " << std::chrono::duration_cast<std::chrono::seconds>(Horloge::now() - t).count()
                  << " s\n";
    }
    // The account is written on every run, so a reused database still accepts the password.
    stockage::enregistrer_compte(*depot, "banc", bureau::hacher_mot_de_passe(MOT_DE_PASSE));
    // Random machine ids are drawn in 1 … MAX(id).
    const auto max_machine = depot->avec_connexion([](stockage::Connexion& c) {
        return stockage::entier_de(c.requete("SELECT MAX(id) FROM machines").at(0).at(0)).value_or(1);
    });
    // Only the first seven characters (year-month) of each bound are used below.
    const auto [premier_mois, dernier_mois] = depot->avec_connexion([](stockage::Connexion& c) {
        const auto l = c.requete("SELECT MIN(releve_le), MAX(releve_le) FROM releves");
        return std::make_pair(stockage::texte_de(l.at(0).at(0)).value_or(""), stockage::texte_de(l.at(0).at(1)).value_or(""));
    });
    (void)premier_mois;

    http::Routeur routeur;
    bureau::Bureau desk(*depot);
    desk.enregistrer_routes(routeur);
    http::ReglagesServeur g;
    g.port = 0;
    // The server answers with 4 threads, although the bench itself uses a single connection.
    g.fils = 4;
    http::ServeurHttp serveur(routeur, g);
    const std::string base = "http://127.0.0.1:" + std::to_string(serveur.port());

    curl_global_init(CURL_GLOBAL_DEFAULT);
    {
        Client client;
        // The GET sets the session cookie and returns the form carrying the jeton field.
        client.demander(base + "/bureau/connexion");
        // 20 is the length of the searched text; the 64 characters after it are taken as the
        // form's token.
        const auto i = client.corps.find("name=\"jeton\" value=\"");
        const std::string formulaire = "jeton=" + client.corps.substr(i + 20, 64) +
                                       "&nom=banc&mot_de_passe=mot+de+passe+du+banc+2026";
        // A successful login answers with a 303 redirect.
        if (client.demander(base + "/bureau/connexion", &formulaire) != 303) {
            std::cerr << "connexion refusée\n";
            return 1;
        }
        // The last two months of the data: with a reading a month, the period that holds a first
        // and a last reading of each machine.
        const std::string mois_facture = dernier_mois.substr(0, 7);
        // Gives the month before the last one: month 01 of a year becomes month 12 of the year
        // before. The modulos bound the printed widths.
        const std::string mois_avant = [&] {
            int a = std::stoi(mois_facture.substr(0, 4)), m = std::stoi(mois_facture.substr(5, 2)) - 1;
            if (m == 0) m = 12, --a;
            char t[16];
            std::snprintf(t, sizeof t, "%04d-%02d", a % 10000, m % 100);
            return std::string(t);
        }();
        // A fixed seed, so every run asks for the same machines and customers.
        std::mt19937 alea(7);
        std::printf("%lld machines, relevés de %s à %s (%s)\n", static_cast<long long>(max_machine),
                    premier_mois.substr(0, 7).c_str(), mois_facture.c_str(), depot->description().c_str());
        mesurer("liste des clients", fois, [&] { return base + "/bureau/"; }, client);
        mesurer("historique d'une machine", fois * 5,
                [&] { return base + "/bureau/machine?id=" + std::to_string(1 + alea() % max_machine); }, client);
        // The period runs from the 1st of the previous month to the 28th of the last month.
        mesurer("CSV de facturation (2 mois, tous)", fois,
                [&] { return base + "/bureau/facturation.csv?debut=" + mois_avant + "-01&fin=" + mois_facture + "-28"; },
                client);
        mesurer("CSV de facturation (2 mois, un client)", fois * 5,
                [&] {
                    // Customer ids are drawn in 1 … MAX(id) / 10, matching 10 machines per
                    // customer.
                    return base + "/bureau/facturation.csv?debut=" + mois_avant + "-01&fin=" + mois_facture +
                           "-28&client=" + std::to_string(1 + alea() % (max_machine / 10));
                },
                client);
    }
    // Runs after the Client block has ended, so its handle is already cleaned up.
    curl_global_cleanup();
    return 0;
}

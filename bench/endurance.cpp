// Many readings in one run: the direct reading's own loop (lire_les_machines, up to four
// devices at once, each summary printed) over N readings of simulated copiers (four of them,
// read by rounds), each record written to the raw result file as the console writes it.
// Reports the wall time, the peak resident memory and the most descriptors open at once, with
// a timeline, so that a leak of memory, sockets or threads shows as a slope.
//
// With --hostile, one device among them serves an endless branch of 65,000-octet values: the
// per-machine byte budget must keep the run's peak near the healthy run's, and the other
// readings must all succeed. With --grandes, N devices all serve such values (memoire.sh),
// their records written as they come or, with --en-memoire, kept for a file written at the end
// as the console did before; with --client, the client mode reads them.
//
// Run through endurance.sh or memoire.sh, which give it a network namespace of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_test.hpp"
#include "commun/crochet.hpp"
#include "commun/json.hpp"
#include "commun/plateforme.hpp"
#include "lecture/machine.hpp"
#include "modes/client.hpp"
#include "modes/lecture_directe.hpp"
#include "reseau/plage.hpp"
#include "outils/simulateur.hpp"

namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;
namespace fs = std::filesystem;

long descripteurs_ouverts() {
    long n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
        --n;  // the listing's own descriptor
    }
    return n;
}

// Linux gives resident sizes in KiB; the README quotes MiB (1,048,576 octets), never MB.
double mio(long kio) { return static_cast<double>(kio) / 1024.0; }

long memoire_residente_kio() {
    long pages = 0, residentes = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &residentes) != 2) residentes = 0;
        std::fclose(f);
    }
    return residentes * (sysconf(_SC_PAGESIZE) / 1024);
}

// Samples memory and descriptors every 50 ms on its own thread.
class Releves {
public:
    Releves() : fil_([this] { boucle(); }) {}
    ~Releves() {
        fin_ = true;
        if (fil_.joinable()) fil_.join();
    }
    long descripteurs_max() const { return descripteurs_max_; }
    long memoire_max() const { return memoire_max_; }
    struct Point {
        double secondes;
        long memoire_kio;
        long descripteurs;
    };
    std::vector<Point> points() {
        fin_ = true;
        if (fil_.joinable()) fil_.join();
        return points_;
    }

private:
    void boucle() {
        const auto debut = Horloge::now();
        auto prochain_point = debut;
        while (!fin_) {
            const long d = descripteurs_ouverts(), m = memoire_residente_kio();
            if (d > descripteurs_max_) descripteurs_max_ = d;
            if (m > memoire_max_) memoire_max_ = m;
            if (Horloge::now() >= prochain_point) {
                points_.push_back({std::chrono::duration<double>(Horloge::now() - debut).count(), m, d});
                prochain_point += 1s;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    std::atomic<bool> fin_{false};
    std::atomic<long> descripteurs_max_{0}, memoire_max_{0};
    std::vector<Point> points_;
    std::thread fil_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace releve;
    long n = 3000;
    bool hostile = false, grandes = false, en_memoire = false, client = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hostile") hostile = true;
        else if (a == "--grandes") grandes = true;
        else if (a == "--en-memoire") en_memoire = true;
        else if (a == "--client") client = true;
        else n = std::strtol(argv[i], nullptr, 10);
    }
    if (n < 1 || (grandes && n > 200) || (client && !grandes)) {
        std::fprintf(stderr, "usage : endurance [N] [--hostile] [--grandes (N <= 200) [--client]] [--en-memoire]\n");
        return 2;
    }

    // The summaries go nowhere; the report goes to the original standard output.
    std::fflush(stdout);
    const int sortie = dup(STDOUT_FILENO);
    const int nul = open("/dev/null", O_WRONLY);
    dup2(nul, STDOUT_FILENO);
    close(nul);
    FILE* rapport = fdopen(sortie, "w");

    try {
        // Four simulated copiers: a run reads each address once, so the N readings go by rounds
        // of four distinct addresses, read at once as the console reads four.
        std::vector<std::unique_ptr<essais::Simulateur>> copieurs;
        for (int i = 1; i <= (grandes ? 1 : 4); ++i)
            copieurs.push_back(std::make_unique<essais::Simulateur>(essais::donnees("canon_couleur.snmprec"),
                                                                   "127.0.77." + std::to_string(10 + i), 16161));
        const essais::Simulateur& copieur = *copieurs.front();
        std::unique_ptr<essais::AgentTest> mechant;
        std::vector<std::unique_ptr<essais::AgentTest>> grandes_valeurs;
        std::vector<std::string> adresses;
        for (long i = 0; i < n; ++i) adresses.push_back(copieurs[static_cast<std::size_t>(i) % copieurs.size()]->ip());
        if (grandes) {
            // N devices, each serving values of 65,000 octets without end: every reading stops at
            // the 16 MB budget, the heaviest record a device can give.
            adresses.clear();
            for (long i = 0; i < n; ++i) {
                grandes_valeurs.push_back(std::make_unique<essais::AgentTest>(
                    "127.0.78." + std::to_string(10 + i), copieur.port()));
                auto& agent = *grandes_valeurs.back();
                agent.texte("1.3.6.1.2.1.1.1.0", "Imprimante").entier("1.3.6.1.2.1.43.5.1.1.1.1", 1);
                agent.modifier([](auto& c) {
                    c.branche_sans_fin = "1.3.6.1.2.1.43.18";
                    c.taille_sans_fin = 65000;
                });
                adresses.push_back(agent.ip());
            }
        }
        if (hostile) {
            mechant = std::make_unique<essais::AgentTest>("127.0.77.2", copieur.port());
            mechant->texte("1.3.6.1.2.1.1.1.0", "Imprimante").entier("1.3.6.1.2.1.43.5.1.1.1.1", 1);
            mechant->modifier([](auto& c) {
                c.branche_sans_fin = "1.3.6.1.2.1.43.18";
                c.taille_sans_fin = 65000;
            });
            adresses.insert(adresses.begin() + static_cast<long>(adresses.size() / 2), mechant->ip());
        }
        const snmp::ReglagesSnmp reglages{.communaute = "public", .delai = 5.0, .port = copieur.port(),
                                          .versions = {snmp::V2C, snmp::V1}};

        const long descripteurs_avant = descripteurs_ouverts();
        const long memoire_avant = memoire_residente_kio();
        essais::DossierTemporaire dossier;
        Releves releves;
        const auto debut = Horloge::now();
        if (client) {
            // The client mode over the same devices, found by its sweep: its document keeps the
            // printers' records whole until it is sent or saved.
            Crochet<std::optional<std::string>()>::Remplacement plage{
                reseau::PLAGE_LOCALE, [n]() -> std::optional<std::string> {
                    return "127.0.78.10-127.0.78." + std::to_string(9 + n);
                }};
            const int statut = modes::mode_client(reglages, dossier.chemin().string(), std::string("Banc d'essai"));
            const std::chrono::duration<double> duree = Horloge::now() - debut;
            const auto fichier = modes::DERNIER_RESULTAT.lire().fichier;
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::fprintf(rapport, "mode client sur %ld machines aux grandes valeurs sans fin : statut %d, %d copieur(s)\n",
                         n, statut, modes::DERNIER_RESULTAT.lire().copieurs);
            std::fprintf(rapport, "durée : %.1f s\n", duree.count());
            if (fichier) std::fprintf(rapport, "fichier : %.1f Mio\n", static_cast<double>(fs::file_size(*fichier)) / 1048576.0);
            std::fprintf(rapport, "mémoire : %ld Kio au départ, %ld Kio au plus haut (getrusage : %ld Kio = %.1f Mio)\n",
                         memoire_avant, releves.memoire_max(), usage.ru_maxrss, mio(usage.ru_maxrss));
            std::fclose(rapport);
            return statut;
        }
        // Each record goes to the file as soon as its summary is out, as the console does; with
        // --en-memoire, as it did before: every record kept, the whole text written at the end.
        modes::ReleveBrut releve({{dossier.chemin(), false}}, "endurance");
        std::vector<lecture::FicheMachine> gardees;
        long reussies = 0, echecs = 0, incompletes = 0;
        const auto garder = [&](const lecture::FicheMachine& f) {
            if (f.repond && !f.erreur) ++reussies;
            else ++echecs;
            if (!f.avertissements.empty()) ++incompletes;
            if (en_memoire) gardees.push_back(f);
            else releve.ajouter(f);
        };
        // Rounds of distinct addresses (any four consecutive ones are), all into the one file.
        const std::size_t tour = grandes ? adresses.size() : copieurs.size();
        for (std::size_t debut_tour = 0; debut_tour < adresses.size(); debut_tour += tour) {
            const auto fin_tour = std::min(adresses.size(), debut_tour + tour);
            modes::lire_les_machines(std::vector<std::string>(adresses.begin() + static_cast<long>(debut_tour),
                                                              adresses.begin() + static_cast<long>(fin_tour)),
                                     reglages, garder);
        }
        const long memoire_lue = memoire_residente_kio();
        fs::path chemin;
        if (en_memoire) {
            json::Ecrivain e(json::Forme::Fichier);
            e.debut_objet();
            e.membre("date", "endurance");
            e.cle("machines").debut_liste();
            for (const auto& f : gardees) lecture::ecrire_json(e, f);
            e.fin_liste();
            e.fin_objet();
            chemin = plateforme::ecrire_fichier_nouveau(dossier.chemin(), "endurance_en_memoire", ".json", e.resultat());
        } else {
            chemin = releve.terminer();
        }
        const std::chrono::duration<double> duree = Horloge::now() - debut;
        const auto taille = fs::file_size(chemin);
        const auto points = releves.points();

        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);

        std::fprintf(rapport, "lectures : %zu%s%s%s\n", adresses.size(), hostile ? " (dont une machine hostile)" : "",
                     grandes ? " de machines aux grandes valeurs sans fin" : "",
                     en_memoire ? ", fiches gardées pour un fichier écrit à la fin" : ", fiches écrites au fil de l'eau");
        std::fprintf(rapport, "réussies : %ld, en échec : %ld, avec avertissement : %ld\n", reussies, echecs, incompletes);
        std::fprintf(rapport, "durée : %.1f s (%.1f lectures/s)\n", duree.count(),
                     static_cast<double>(adresses.size()) / duree.count());
        std::fprintf(rapport, "fichier brut : %.1f Mio\n", static_cast<double>(taille) / 1048576.0);
        std::fprintf(rapport, "mémoire : %ld Kio au départ, %ld Kio au plus haut (getrusage : %ld Kio = %.1f Mio)\n",
                     memoire_avant, releves.memoire_max(), usage.ru_maxrss, mio(usage.ru_maxrss));
        std::fprintf(rapport, "descripteurs : %ld au départ, %ld au plus, %ld à la fin\n", descripteurs_avant,
                     releves.descripteurs_max(), descripteurs_ouverts());
        // About ten points of the course, evenly spread.
        std::fprintf(rapport, "au fil du temps (s : Kio, descripteurs) :");
        const std::size_t pas = points.size() > 10 ? points.size() / 10 : 1;
        for (std::size_t i = 0; i < points.size(); i += pas)
            std::fprintf(rapport, " %.0f:%ld,%ld", points[i].secondes, points[i].memoire_kio, points[i].descripteurs);
        std::fprintf(rapport, "\n");
        std::fprintf(rapport, "mémoire gardée par lecture (à la fin des lectures) : %.1f Kio\n",
                     double(memoire_lue - memoire_avant) / static_cast<double>(adresses.size()));
        std::fclose(rapport);
        // Readings stopped at the budget count as done: their record is whole up to it.
        return echecs == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(rapport, "Erreur : %s\n", e.what());
        std::fclose(rapport);
        return 2;
    }
}

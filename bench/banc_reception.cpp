// A month of one dealer's readings into the reception service: N customers each send one
// document of M machines, S senders at a time, over loopback HTTP. The same bodies then go to a
// minimal receiver (the same HTTP server, each body written to its own file with one fsync):
// the bound a store that commits durably cannot beat. Prints documents per second, latencies,
// and the receiving process's CPU time and peak memory, side by side.
//
//   banc_reception --service NUBRO_RECEPTION [--documents 2000] [--machines 10] [--envoyeurs 16]
//                  [--base postgresql://...]
//   banc_reception --recepteur-minimal DOSSIER   (started by the benchmark itself)
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/serveur.hpp"
#include "stockage/depot.hpp"

// Declared by hand so that posix_spawn in lancer can pass this process's environment on to each
// child unchanged.
extern char** environ;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Horloge = std::chrono::steady_clock;

namespace {

// Reads the whole file as raw bytes. lancer calls it again and again on a journal that may still
// be empty, so it returns whatever text is there, possibly none.
std::string lire(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A copier as the sending programs write it, with a raw tree of the size the project's
// recordings give (bench/document_reception.sh: median machine about 5.7 KB).
Json machine(int client, int n) {
    // The fields are filled in this order, and ordered_json keeps that order in the body that is
    // sent.
    Json m;
    m["ip"] = "10.0." + std::to_string(n) + ".1";
    m["repond"] = true;
    m["erreur"] = nullptr;
    m["non_lu"] = Json::array();
    m["avertissements"] = Json::array();
    m["version_snmp"] = "v2c";
    Json brut;
    // Builds 70 distinct keys from the index: i = 23 gives the key ending ".3.1.23" with value
    // 1023.
    for (int i = 0; i < 70; ++i) brut["1.3.6.1.2.1.43.11.1.1." + std::to_string(i % 10) + ".1." + std::to_string(i)] = 1000 + i;
    m["brut"] = brut;
    m["marque"] = "Konica Minolta";
    m["est_canon"] = false;
    m["sys_descr"] = "KONICA MINOLTA bizhub C300i";
    m["sys_object_id"] = "1.3.6.1.4.1.18334.1.1.1.2.1.181.2.4";
    m["nom_reseau"] = "KM-" + std::to_string(n);
    m["modele"] = "bizhub C300i";
    // Makes the serial differ per customer and machine: customer 3, machine 4 gives suffix 304.
    m["numero_serie"] = "AA7R" + std::to_string(client * 100 + n);
    m["compteur_total_standard"] = 37455 + client;
    Json encre;
    encre["index"] = "1.1";
    encre["description"] = "Toner (Black)";
    encre["couleur"] = "noir";
    encre["niveau"] = 25;
    encre["capacite"] = 100;
    encre["pourcent"] = 25;
    encre["note"] = nullptr;
    m["encres"] = Json::array({encre, encre, encre, encre});
    m["bacs_recuperateurs"] = Json::array();
    m["autres_consommables"] = Json::array();
    Json totaux;
    totaux["total"] = 37455;
    totaux["noir_et_blanc"] = 29438;
    totaux["couleur"] = 8012;
    totaux["grand_format_noir_et_blanc"] = 1540;
    totaux["grand_format_couleur"] = 425;
    m["compteurs_constructeur"] = {{"constructeur", "Konica Minolta"}, {"lignes", Json::array()}, {"totaux", totaux},
                                   {"controle", Json::object()}};
    // Text filler that brings each machine record toward the recorded median size.
    m["resume_texte"] = std::string(1500, 'r');
    return m;
}

// Builds one customer's whole document as a single compact body. Indent -1 gives no line breaks,
// and ensure_ascii false writes non-ASCII text as raw UTF-8 rather than escapes.
std::string document(int client, int machines) {
    Json d;
    d["date"] = "2026-12-14_193005";
    d["societe"] = "Client " + std::to_string(client);
    d["pc"] = "PC";
    d["systeme"] = "Windows 11";
    d["plage"] = "10.0.0.0/16";
    d["version_programme"] = "0.3";
    d["identifiant"] = "banc-" + std::to_string(client);
    d["machines"] = Json::array();
    for (int n = 0; n < machines; ++n) d["machines"].push_back(machine(client, n));
    return d.dump(-1, ' ', false);
}

// The spawned receiver's pid, and the port it reported once it was listening. The port stays 0
// until lancer reads it from the journal.
struct Processus {
    pid_t pid = -1;
    int port = 0;
};

// Starts args[0] with its standard error sent to the journal. It then polls that file every 25 ms,
// up to 400 times (about 10 s), for the listening line, and takes the port from it. On timeout it
// kills the child and throws with the journal's text.
Processus lancer(std::vector<std::string> args, const fs::path& journal) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 of the child is opened on the journal and truncated, so a line left by an
    // earlier run cannot be matched.
    posix_spawn_file_actions_addopen(&actions, 2, journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Processus p;
    // posix_spawn takes argv[0] as a path and does not search PATH, so --service and the program's
    // own argv[0] must be usable paths.
    if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    const std::regex re(R"(écoute sur https?://127\.0\.0\.1:(\d+)/)");
    for (int i = 0; i < 400; ++i) {
        std::smatch m;
        const auto t = lire(journal);
        if (std::regex_search(t, m, re)) {
            p.port = std::stoi(m[1]);
            return p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(p.pid, SIGKILL);
    throw std::runtime_error("le récepteur ne démarre pas : " + lire(journal));
}

// utime + stime of a process, in seconds; its peak resident memory, in MiB.
double cpu(pid_t pid) {
    // Splits /proc/PID/stat on whitespace. Entries 13 and 14 (counting from 0) are utime and stime
    // in clock ticks. For example, 250 + 50 ticks at 100 ticks per second gives 3 s.
    std::istringstream s(lire("/proc/" + std::to_string(pid) + "/stat"));
    std::string champ;
    std::vector<std::string> c;
    while (s >> champ) c.push_back(champ);
    return (std::stod(c.at(13)) + std::stod(c.at(14))) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
// VmHWM is the peak resident size in kB: 204800 kB gives 200 MiB. If the line is not found, the
// result is 0.
double memoire_max_mio(pid_t pid) {
    std::istringstream s(lire("/proc/" + std::to_string(pid) + "/status"));
    std::string ligne;
    while (std::getline(s, ligne))
        if (ligne.starts_with("VmHWM:")) return std::stod(ligne.substr(6)) / 1024.0;
    return 0;
}

// echecs counts replies other than 201, including transport failures. latences_ms holds one entry
// per body, sorted.
struct Mesure {
    double secondes, cpu, memoire;
    std::vector<double> latences_ms;
    int echecs;
};

// Sends every body once over S threads. The threads pull the next index from a shared atomic
// counter, so no body is sent twice and none is skipped. Each thread keeps its own latency vector,
// so no lock is needed. CPU time is the receiver's change over the sending window.
Mesure envoyer(const Processus& p, const std::vector<std::string>& corps, const std::vector<std::string>& jetons,
               int envoyeurs) {
    const std::string url = "http://127.0.0.1:" + std::to_string(p.port) + "/api/releve";
    std::atomic<std::size_t> suivant{0};
    std::atomic<int> echecs{0};
    std::vector<std::vector<double>> latences(static_cast<std::size_t>(envoyeurs));
    const double cpu_avant = cpu(p.pid);
    const auto debut = Horloge::now();
    std::vector<std::thread> fils;
    for (int t = 0; t < envoyeurs; ++t) {
        // Captures everything by reference; t is captured by value so that each thread writes only
        // its own slot in latences.
        fils.emplace_back([&, t] {
            // One easy handle per thread, reused for all of that thread's requests, so libcurl can
            // keep its loopback connection open.
            CURL* c = curl_easy_init();
            for (std::size_t i = suivant++; i < corps.size(); i = suivant++) {
                curl_slist* e = nullptr;
                // Body i is always sent with token i, the token of the customer created for that
                // document.
                e = curl_slist_append(e, ("Authorization: Bearer " + jetons[i]).c_str());
                e = curl_slist_append(e, "Content-Type: application/json; charset=utf-8");
                // An empty Expect header stops libcurl from waiting for a 100-continue before
                // sending a large POST body.
                e = curl_slist_append(e, "Expect:");
                curl_easy_setopt(c, CURLOPT_URL, url.c_str());
                curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps[i].data());
                curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps[i].size()));
                curl_easy_setopt(c, CURLOPT_HTTPHEADER, e);
                // Keeps any proxy set in the environment away from these loopback requests.
                curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
                // Discards the reply body. The unary + turns the lambda into the plain function
                // pointer that the variadic curl_easy_setopt needs.
                curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t t1, size_t n, void*) { return t1 * n; });
                const auto a = Horloge::now();
                long statut = 0;
                // On a transport error statut stays 0, so the request is counted as a failure,
                // although its time is still recorded.
                if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
                latences[static_cast<std::size_t>(t)].push_back(
                    std::chrono::duration<double, std::milli>(Horloge::now() - a).count());
                if (statut != 201) ++echecs;
                curl_slist_free_all(e);
            }
            curl_easy_cleanup(c);
        });
    }
    for (auto& f : fils) f.join();
    // The memory figure is the receiver's peak over its whole life, not only over this window.
    Mesure m{std::chrono::duration<double>(Horloge::now() - debut).count(), cpu(p.pid) - cpu_avant,
             memoire_max_mio(p.pid), {}, echecs};
    for (auto& l : latences) m.latences_ms.insert(m.latences_ms.end(), l.begin(), l.end());
    std::sort(m.latences_ms.begin(), m.latences_ms.end());
    return m;
}

// SIGTERM ends the sigwait in recepteur_minimal. waitpid then reaps the child before the next
// receiver is started.
void arreter(const Processus& p) {
    kill(p.pid, SIGTERM);
    waitpid(p.pid, nullptr, 0);
}

// Takes the value at index floor(q × n), capped at n − 1. With 2000 latencies, p99 is index 1980
// and p50 is index 1000. An empty vector gives 0.
double centile(const std::vector<double>& v, double q) {
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void afficher(const char* nom, const Mesure& m, std::size_t n) {
    std::printf("%-24s %8.1f doc/s  p50 %7.1f ms  p99 %7.1f ms  CPU %6.2f s  mémoire max %6.1f Mio  échecs %d\n", nom,
                static_cast<double>(n) / m.secondes, centile(m.latences_ms, 0.50), centile(m.latences_ms, 0.99), m.cpu,
                m.memoire, m.echecs);
}

// The bound: the same HTTP server; each body goes to its own new file, fsync'd, then 201.
int recepteur_minimal(const fs::path& dossier) {
    // The signals are blocked before the server starts its threads. Those threads inherit the
    // mask, so SIGTERM and SIGINT reach only the sigwait below and do not end the process by
    // default.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
    // Atomic because the handler can run on several server threads at once. Each request gets its
    // own number, and so its own file name.
    std::atomic<std::uint64_t> n{0};
    nubro::http::Routeur routeur;
    nubro::http::Route r;
    r.methode = "POST";
    r.chemin = "/api/releve";
    r.corps_max = 16 * 1024 * 1024;
    r.gestionnaire = [&](const nubro::http::Requete& q) {
        const auto chemin = dossier / std::to_string(n++);
        // O_EXCL makes the open fail rather than overwrite an existing file; that request then
        // gets a 500.
        const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // Success requires the whole body written by one write call, and a successful fsync;
        // anything short of that answers 500.
        bool ok = fd >= 0 && ::write(fd, q.corps.data(), q.corps.size()) == static_cast<ssize_t>(q.corps.size()) &&
                  ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        return nubro::http::Reponse::texte(ok ? 201 : 500, ok ? "document reçu" : "échec");
    };
    routeur.ajouter(r);
    nubro::http::ReglagesServeur g;
    // Port 0 lets the system choose a free port; serveur.port() reports the real one.
    g.port = 0;
    nubro::http::ServeurHttp serveur(routeur, g);
    // This is the line lancer's regex waits for. The flush pushes it into the journal at once.
    std::fprintf(stderr, "récepteur minimal : à l'écoute sur http://127.0.0.1:%u/\n", serveur.port());
    std::fflush(stderr);
    int signal = 0;
    // Waits for SIGTERM or SIGINT, then returns; the server is destroyed as the function ends.
    sigwait(&s, &signal);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    // Child mode: the benchmark re-executes itself with exactly these two arguments to act as the
    // minimal receiver.
    if (a.size() == 2 && a[0] == "--recepteur-minimal") return recepteur_minimal(a[1]);
    // fils is passed on unchanged as the service's --fils value.
    std::string service, base, fils = "8";
    int documents = 2000, machines = 10, envoyeurs = 16;
    // Options are read in pairs. Unknown names are ignored, and a trailing option with no value is
    // dropped.
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
        if (a[i] == "--service") service = a[i + 1];
        else if (a[i] == "--documents") documents = std::stoi(a[i + 1]);
        else if (a[i] == "--machines") machines = std::stoi(a[i + 1]);
        else if (a[i] == "--envoyeurs") envoyeurs = std::stoi(a[i + 1]);
        else if (a[i] == "--base") base = a[i + 1];
        else if (a[i] == "--fils") fils = a[i + 1];
    }
    if (service.empty()) {
        std::cerr << "usage : banc_reception --service NUBRO_RECEPTION [--documents N] [--machines M] [--envoyeurs S]"
                     " [--base postgresql://...]\n";
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The working folder is named after the pid and removed at the end.
    const fs::path tmp = fs::temp_directory_path() / ("banc_reception_" + std::to_string(getpid()));
    fs::create_directories(tmp / "minimal");
    // Without --base, the store is a data folder inside the working folder.
    const std::string cible = base.empty() ? (tmp / "donnees").string() : base;

    std::vector<std::string> corps, jetons;
    {
        // The store is opened only to migrate it and create the customers. It is released at the
        // end of this block, before the service opens the same store.
        auto depot = nubro::stockage::ouvrir_depot(cible, 1);
        depot->migrer();
        for (int c = 0; c < documents; ++c) {
            corps.push_back(document(c, machines));
            // One customer, with its own token, per document. The pid in the name makes the names
            // differ from one run to the next on a reused --base.
            jetons.push_back(depot->creer_client("banc " + std::to_string(getpid()) + " " + std::to_string(c)).jeton);
        }
    }
    std::size_t octets = 0;
    for (const auto& c : corps) octets += c.size();
    std::printf("%d documents de %d machines (%.1f Kio en moyenne), %d envoyeurs, HTTP sur la boucle locale\n", documents,
                machines, static_cast<double>(octets) / documents / 1024.0, envoyeurs);

    // The service is given --donnees for a folder or --base for a URL, and listens on a
    // system-chosen loopback port.
    const auto p = lancer({service, base.empty() ? "--donnees" : "--base", cible, "--ecoute", "127.0.0.1:0", "--fils", fils},
                          tmp / "service.log");
    const auto service_mesure = envoyer(p, corps, jetons, envoyeurs);
    arreter(p);
    // The same bodies and tokens go to the minimal receiver, which ignores the Authorization
    // header.
    const auto m = lancer({argv[0], "--recepteur-minimal", (tmp / "minimal").string()}, tmp / "minimal.log");
    const auto minimal = envoyer(m, corps, jetons, envoyeurs);
    arreter(m);

    // The label depends only on whether --base was given.
    afficher(base.empty() ? "nubro_reception (SQLite)" : "nubro_reception (PgSQL)", service_mesure, corps.size());
    afficher("récepteur minimal", minimal, corps.size());
    // A ratio above 1 means the service took longer than the bound.
    std::printf("rapport : %.2f fois le temps du récepteur minimal\n", service_mesure.secondes / minimal.secondes);
    fs::remove_all(tmp);
    // Exits 1 if either receiver refused or lost any document.
    return service_mesure.echecs == 0 && minimal.echecs == 0 ? 0 : 1;
}

/*
 * Helpers that run test programs and SNMP agents on loopback addresses. Simulateur serves a
 * recorded device with snmpsimd, and AgentNetSnmp puts snmpd in front of a Simulateur as a proxy,
 * adding a counter community and a v3 context. Both constructors follow the same order: take a
 * per-address file lock, check that the port is free, spawn the agent with its log in a temporary
 * folder, then poll until it answers. On any failure, arreter kills the child and releases the
 * lock. lancer runs any program with pipes on its three streams, a deadline and an optional empty
 * network namespace; executer and lancer_sur_disque_plein build on it.
 */
#include "outils/simulateur.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed as the environment to posix_spawnp and read by environnement_avec.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

namespace releve::essais {

namespace {

// The default errno is read at the call. Callers that made another system call in between pass a
// saved value, and callers of posix_spawn pass its returned error number.
std::runtime_error erreur_systeme(const std::string& quoi, int numero = errno) {
    return std::runtime_error(quoi + " : " + std::strerror(numero));
}

// Closes a descriptor on every path out of a function.
class Descripteur {
public:
    // -1 means no descriptor; fermer can be called any number of times, and copying is deleted so
    // that no two objects close the same descriptor.
    explicit Descripteur(int fd = -1) : fd_(fd) {}
    ~Descripteur() { fermer(); }
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;
    int get() const { return fd_; }
    void fermer() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

bool est_loopback(const std::string& ip) {
    in_addr adresse{};
    return ::inet_pton(AF_INET, ip.c_str(), &adresse) == 1 && (ntohl(adresse.s_addr) >> 24) == 127;
}

// argv/envp for the spawn calls: the strings stay alive as long as this object.
struct Tableau {
    std::vector<std::string> textes;
    std::vector<char*> pointeurs;
    // Rebuilds the pointer list on every call and ends it with nullptr. The pointers stay valid
    // only until textes changes.
    char* const* c() {
        pointeurs.clear();
        for (auto& t : textes) pointeurs.push_back(t.data());
        pointeurs.push_back(nullptr);
        return pointeurs.data();
    }
};

// Copies environ minus every variable named in ajouts, then appends ajouts. With HOME in both,
// only the new HOME survives. An empty value such as XDG_CONFIG_HOME "" defines the variable as
// empty; it does not remove it.
Tableau environnement_avec(const Environnement& ajouts) {
    Tableau env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view ligne(*e);
        // An entry without '=' gives npos, so the whole line is taken as the name.
        const auto nom = ligne.substr(0, ligne.find('='));
        bool remplace = false;
        for (const auto& [cle, valeur] : ajouts) remplace = remplace || cle == nom;
        if (!remplace) env.textes.emplace_back(ligne);
    }
    for (const auto& [cle, valeur] : ajouts) env.textes.push_back(cle + "=" + valeur);
    return env;
}

// Child processes get default signal handling and an empty mask, whatever the test process
// set up (executer ignores SIGPIPE, for instance).
void preparer_attributs(posix_spawnattr_t& attributs) {
    ::posix_spawnattr_init(&attributs);
    // These three signals are reset to their default action in the child; the mask set just below
    // is empty, so nothing stays blocked.
    sigset_t defaut;
    sigemptyset(&defaut);
    sigaddset(&defaut, SIGPIPE);
    sigaddset(&defaut, SIGINT);
    sigaddset(&defaut, SIGTERM);
    ::posix_spawnattr_setsigdefault(&attributs, &defaut);
    sigset_t vide;
    sigemptyset(&vide);
    ::posix_spawnattr_setsigmask(&attributs, &vide);
    ::posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Uses the shell convention: an exit gives its code, and a signal gives 128 plus its number, so
// SIGKILL gives 137; any other state gives -1.
int statut_depuis(int brut) {
    if (WIFEXITED(brut)) return WEXITSTATUS(brut);
    if (WIFSIGNALED(brut)) return 128 + WTERMSIG(brut);
    return -1;
}

// Waits for a child until the deadline; true when it was reaped (its status in *statut).
bool attendre_fin(pid_t pid, Horloge::time_point limite, int* statut) {
    // Polls with WNOHANG every 20 ms. A deadline of now() makes exactly one check, which the
    // constructors use to see whether the agent has already exited.
    for (;;) {
        int brut = 0;
        const pid_t r = ::waitpid(pid, &brut, WNOHANG);
        if (r == pid) {
            if (statut != nullptr) *statut = statut_depuis(brut);
            return true;
        }
        // *statut is left untouched in this case, so callers keep their initial 0.
        if (r < 0 && errno != EINTR) return true;  // not our child any more: nothing to wait for
        if (Horloge::now() >= limite) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// SIGKILL cannot be caught, so waiting up to 10 s is enough to reap the child in practice.
void tuer_et_attendre(pid_t pid) {
    ::kill(pid, SIGKILL);
    attendre_fin(pid, Horloge::now() + 10s, nullptr);
}

// Keeps the last 2000 bytes of a log for an error message, prefixed with an ellipsis; a missing
// file gives an empty string.
std::string fin_du_fichier(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    std::string contenu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    constexpr std::size_t garde = 2000;
    if (contenu.size() > garde) contenu = "…" + contenu.substr(contenu.size() - garde);
    return contenu;
}

// A v2c GetRequest for sysDescr.0, community "public", request id 1: enough to know that the
// agent has loaded its data and answers, without depending on the project's own SNMP layer.
constexpr std::array<std::uint8_t, 40> REQUETE_SYSDESCR = {
    0x30, 0x26,                                            // message
    0x02, 0x01, 0x01,                                      // version v2c
    0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c',              // community
    0xA0, 0x19,                                            // GetRequest
    0x02, 0x01, 0x01,                                      // request id
    0x02, 0x01, 0x00,                                      // error status
    0x02, 0x01, 0x00,                                      // error index
    0x30, 0x0E, 0x30, 0x0C,                                // bindings, one binding
    0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00,  // 1.3.6.1.2.1.1.1.0
    0x05, 0x00,                                            // NULL
};

// Polls ip:port with the GET above until a GetResponse comes back from that very address.
// Returns false when the deadline passes; gives up early (returning false) when fini() is true.
template <class Fini>
bool attendre_reponse(const std::string& ip, int port, Horloge::time_point limite, Fini fini) {
    // Resends the request every 150 ms and listens in 50 ms slices. fini() is checked before each
    // send, so an agent that died ends the wait early.
    Descripteur sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) throw erreur_systeme("socket UDP");
    sockaddr_in cible{};
    cible.sin_family = AF_INET;
    cible.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &cible.sin_addr);
    while (Horloge::now() < limite) {
        if (fini()) return false;
        ::sendto(sock.get(), REQUETE_SYSDESCR.data(), REQUETE_SYSDESCR.size(), 0,
                 reinterpret_cast<const sockaddr*>(&cible), sizeof cible);
        const auto relance = Horloge::now() + 150ms;
        while (Horloge::now() < relance) {
            pollfd p{sock.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::array<std::uint8_t, 2048> tampon{};
            sockaddr_in source{};
            socklen_t taille = sizeof source;
            const auto n = ::recvfrom(sock.get(), tampon.data(), tampon.size(), 0,
                                      reinterpret_cast<sockaddr*>(&source), &taille);
            // A refused port shows up as ECONNREFUSED here: the agent is not listening yet.
            if (n <= 0) continue;
            // Both addresses are in network byte order, so they are compared as they are. A reply
            // from any other port does not count.
            const bool de_lui = source.sin_addr.s_addr == cible.sin_addr.s_addr && source.sin_port == cible.sin_port;
            // A datagram counts as an answer when its first byte is 0x30, as in the request, and
            // it holds a 0xA2 byte anywhere; it is not parsed further.
            const bool reponse = tampon[0] == 0x30 &&
                                 std::find(tampon.begin(), tampon.begin() + n, std::uint8_t{0xA2}) != tampon.begin() + n;
            if (de_lui && reponse) return true;
        }
    }
    return false;
}

// A process-wide lock on ip:port, shared with every other test process through a lock file.
int verrouiller(const std::string& ip, int port) {
    // The lock file lives in the temporary directory, is named after the address and port, and is
    // never removed, so every test process on the machine locks the same file.
    const auto chemin = fs::temp_directory_path() / ("releve_simulateur_" + ip + "_" + std::to_string(port) + ".verrou");
    const int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw erreur_systeme("verrou " + chemin.string());
    const auto limite = Horloge::now() + 300s;
    // Non-blocking attempts every 50 ms, for up to 300 s. An flock belongs to one open file
    // description, so a second lock on the same address from the same process also waits, which is
    // why the message asks about the same process.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int e = errno;
            ::close(fd);
            throw erreur_systeme("verrou " + chemin.string(), e);
        }
        if (Horloge::now() >= limite) {
            ::close(fd);
            throw std::runtime_error("l'adresse " + ip + ":" + std::to_string(port) +
                                     " reste occupée par un autre simulateur (même processus ?)");
        }
        std::this_thread::sleep_for(50ms);
    }
    return fd;
}

// Tries to bind the address. The socket is closed on return, so the port is left free for the
// agent that is spawned next.
bool adresse_libre(const std::string& ip, int port) {
    Descripteur sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) throw erreur_systeme("socket UDP");
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &adresse.sin_addr);
    return ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) == 0;
}

}  // namespace

// Joins the name to the folder named by RELEVE_DONNEES_TESTS.
fs::path donnees(std::string_view nom) { return fs::path(RELEVE_DONNEES_TESTS) / fs::path(nom); }

fs::path binaire() { return fs::path(RELEVE_BINAIRE); }

// mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700; data() gives the
// writable buffer it needs.
DossierTemporaire::DossierTemporaire() {
    std::string modele = (fs::temp_directory_path() / "releve_essai_XXXXXX").string();
    if (::mkdtemp(modele.data()) == nullptr) throw erreur_systeme("mkdtemp");
    chemin_ = modele;
}

// Errors are swallowed so that the destructor never throws.
DossierTemporaire::~DossierTemporaire() {
    std::error_code ignore;
    fs::remove_all(chemin_, ignore);
}

// The order matters. The lock comes before the free-port check, so two processes cannot both see
// the address free. The catch block runs arreter because a constructor that throws never reaches
// its destructor.
Simulateur::Simulateur(const fs::path& enregistrement, std::string ip, int port, const std::optional<SimulateurV3>& v3)
    : ip_(std::move(ip)), port_(port) {
    if (!est_loopback(ip_)) throw std::invalid_argument("simulateur hors de 127.0.0.0/8 refusé : " + ip_);
    if (port_ <= 0 || port_ > 65535) throw std::invalid_argument("port invalide : " + std::to_string(port_));
    if (!fs::is_regular_file(enregistrement))
        throw std::runtime_error("enregistrement introuvable : " + enregistrement.string());

    verrou_ = verrouiller(ip_, port_);
    try {
        // A stray agent left on this address by a crashed run would answer in our place.
        if (!adresse_libre(ip_, port_))
            throw std::runtime_error("l'adresse " + adresse() + " est déjà prise par un autre programme");
        // snmpsimd drops to nobody before reading its data and writing its index, so the folders
        // must be reachable and the cache writable by that user.
        const auto racine = dossier_.chemin();
        const auto donnees_dir = racine / "donnees";
        const auto cache_dir = racine / "cache";
        fs::create_directories(donnees_dir);
        fs::create_directories(cache_dir);
        // The data file's name is the community, or in v3 the context.
        const std::string fichier = (v3 ? v3->contexte : std::string("public")) + ".snmprec";
        fs::copy_file(enregistrement, donnees_dir / fichier);
        // The root folder is set to 0755, the data file to 0644 and the cache to 0777, for the
        // user the agent switches to.
        fs::permissions(racine, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(donnees_dir / fichier, fs::perms::owner_read | fs::perms::owner_write |
                                                            fs::perms::group_read | fs::perms::others_read);
        fs::permissions(cache_dir, fs::perms::all);
        const bool root = ::geteuid() == 0;

        Tableau argv;
        argv.textes = {"snmpsimd",
                       "--data-dir=" + donnees_dir.string(),
                       "--cache-dir=" + cache_dir.string(),
                       "--agent-udpv4-endpoint=" + adresse(),
                       "--logging-method=null"};
        if (v3) {
            // The v3 passphrases and protocols reach snmpsimd as command-line arguments; --v3-only
            // stops it answering v2c.
            for (const auto& a : {std::string("--v3-only"), "--v3-user=" + v3->utilisateur, "--v3-auth-key=" + v3->mot_auth,
                                  "--v3-auth-proto=" + v3->protocole_auth, "--v3-priv-key=" + v3->mot_chiffrement,
                                  "--v3-priv-proto=" + v3->protocole_chiffrement})
                argv.textes.push_back(a);
        }
        // The user and group switch is requested only when the tests run as root.
        if (root) {
            argv.textes.emplace_back("--process-user=nobody");
            argv.textes.emplace_back("--process-group=nogroup");
        }
        const auto journal = racine / "snmpsimd.err";
        // The child's stdin is /dev/null, its stdout goes to the log file, and its stderr is
        // duplicated from stdout, so fin_du_fichier shows both.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributs;
        preparer_attributs(attributs);
        pid_t pid = -1;
        // posix_spawnp searches PATH and returns an error number instead of setting errno, hence r
        // is passed to erreur_systeme.
        const int r = ::posix_spawnp(&pid, "snmpsimd", &actions, &attributs, argv.c(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributs);
        if (r != 0) throw erreur_systeme("impossible de lancer snmpsimd (est-il installé ?)", r);
        pid_ = pid;

        int statut = 0;
        bool sorti = false;
        bool pret = false;
        if (v3) {
            // Only v3 answers: net-snmp's own client tells when it does ("SHA256" is its "SHA-256").
            const auto netsnmp = [](std::string nom) {
                // "SHA256" becomes "SHA-256" and "AES128" becomes "AES-128"; "SHA", "MD5" and
                // "DES" are left as they are.
                if (nom.size() > 3 && (nom.starts_with("SHA") || nom.starts_with("AES"))) nom.insert(3, "-");
                return nom;
            };
            // Each pass checks first, without waiting, whether the agent has exited, then makes
            // one snmpget with a 0.3 s timeout and no retry. The loop runs for at most 20 s.
            for (const auto limite = Horloge::now() + 20s; !pret && Horloge::now() < limite;) {
                if ((sorti = attendre_fin(pid_, Horloge::now(), &statut))) break;
                // Always asks at authPriv, so a v3 simulator needs both passphrases to be seen as
                // ready; -m "" -M "" loads no MIB.
                pret = lancer("snmpget", {"-v3", "-l", "authPriv", "-u", v3->utilisateur, "-a",
                                          netsnmp(v3->protocole_auth), "-A", v3->mot_auth, "-x",
                                          netsnmp(v3->protocole_chiffrement), "-X", v3->mot_chiffrement, "-n", v3->contexte,
                                          "-m", "", "-M", "", "-t", "0.3", "-r", "0", adresse(), "1.3.6.1.2.1.1.1.0"})
                           .statut == 0;
            }
        } else {
            // sorti is captured by reference, so after the wait it tells whether the agent exited
            // instead of failing to answer.
            pret = attendre_reponse(ip_, port_, Horloge::now() + 20s, [&] {
                sorti = attendre_fin(pid_, Horloge::now(), &statut);
                return sorti;
            });
        }
        if (sorti) {
            // The child is already reaped, so arreter must not signal this pid, which could belong
            // to another process by now.
            pid_ = -1;
            throw std::runtime_error("snmpsimd s'est arrêté (statut " + std::to_string(statut) + ") au lieu de servir " +
                                     adresse() + " :\n" + fin_du_fichier(journal));
        }
        if (!pret)
            throw std::runtime_error("snmpsimd ne répond pas sur " + adresse() + " après 20 s :\n" +
                                     fin_du_fichier(journal));
    } catch (...) {
        arreter();
        throw;
    }
}

Simulateur::~Simulateur() { arreter(); }

std::string Simulateur::adresse() const { return ip_ + ":" + std::to_string(port_); }

// Sends SIGTERM, waits 5 s, then SIGKILL. Closing the lock file releases the flock. Both fields
// are reset, so a second call, from the destructor after the constructor's catch, does nothing.
void Simulateur::arreter() noexcept {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!attendre_fin(pid_, Horloge::now() + 5s, nullptr)) tuer_et_attendre(pid_);
        pid_ = -1;
    }
    if (verrou_ >= 0) {
        ::close(verrou_);  // releases the flock
        verrou_ = -1;
    }
}

// Every proxied request is forwarded to the Simulateur's address, so that Simulateur must keep
// serving for as long as this agent is used.
AgentNetSnmp::AgentNetSnmp(const Simulateur& donnees, std::string ip, int port,
                           const std::vector<std::string>& configuration, const std::string& contexte)
    : ip_(std::move(ip)), port_(port) {
    if (!est_loopback(ip_)) throw std::invalid_argument("agent hors de 127.0.0.0/8 refusé : " + ip_);
    verrou_ = verrouiller(ip_, port_);
    try {
        if (!adresse_libre(ip_, port_))
            throw std::runtime_error("l'adresse " + adresse() + " est déjà prise par un autre programme");
        const auto racine = dossier_.chemin();
        const auto conf = racine / "snmpd.conf";
        {
            std::ofstream f(conf);
            // Its own community, so that a sweep with "public" finds a device that speaks only v3.
            f << "rocommunity compteurs 127.0.0.0/8\n";
            for (const auto& l : configuration) f << l << "\n";
            // Four subtrees are forwarded with v2c and community "public". With a non-empty
            // context, the same subtrees are also served under that v3 context through -Cn.
            for (const char* branche : {".1.3.6.1.2.1.1", ".1.3.6.1.2.1.25", ".1.3.6.1.2.1.43", ".1.3.6.1.4.1"}) {
                f << "proxy -v 2c -c public " << donnees.adresse() << " " << branche << "\n";
                if (!contexte.empty())
                    f << "proxy -Cn " << contexte << " -v 2c -c public " << donnees.adresse() << " " << branche << "\n";
            }
        }
        Tableau argv;
        // Only the modules v3 and the proxy need: nothing of this machine is served.
        argv.textes = {"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf.string(),
                       "-I", "snmpEngine,usmUser,usmStats,usmConf,vacm_vars,vacm_conf,snmp_mib,snmpMPDStats,proxy",
                       "--persistentDir=" + (racine / "etat").string(), "udp:" + adresse()};
        // No MIB files: the logs stay short and nothing depends on what the machine has installed.
        auto env = environnement_avec({{"MIBDIRS", (racine / "sans_mib").string()}, {"MIBS", ""}});
        const auto journal = racine / "snmpd.log";
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributs;
        preparer_attributs(attributs);
        pid_t pid = -1;
        // posix_spawn with an absolute path and the built environment, not environ.
        const int r = ::posix_spawn(&pid, "/usr/sbin/snmpd", &actions, &attributs, argv.c(), env.c());
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributs);
        if (r != 0) throw erreur_systeme("impossible de lancer /usr/sbin/snmpd (paquet snmpd installé ?)", r);
        pid_ = pid;
        int statut = 0;
        bool sorti = false;
        bool pret = false;
        // Same readiness loop as Simulateur, but through the counter community with v2c and a 0.2
        // s timeout.
        for (const auto limite = Horloge::now() + 20s; !pret && Horloge::now() < limite;) {
            if ((sorti = attendre_fin(pid_, Horloge::now(), &statut))) break;
            pret = lancer("snmpget", {"-v2c", "-c", "compteurs", "-m", "", "-M", "", "-t", "0.2", "-r", "0", adresse(),
                                      "1.3.6.1.2.1.1.1.0"})
                       .statut == 0;
        }
        if (sorti) {
            pid_ = -1;
            throw std::runtime_error("snmpd s'est arrêté (statut " + std::to_string(statut) + ") :\n" +
                                     fin_du_fichier(journal));
        }
        if (!pret) throw std::runtime_error("snmpd ne répond pas sur " + adresse() + " :\n" + fin_du_fichier(journal));
    } catch (...) {
        arreter();
        throw;
    }
}

AgentNetSnmp::~AgentNetSnmp() { arreter(); }

std::string AgentNetSnmp::adresse() const { return ip_ + ":" + std::to_string(port_); }

std::uint64_t AgentNetSnmp::compteur(const std::string& oid) const {
    // -Oqv prints only the value. stoull skips leading blanks and stops at the newline; output
    // that is not a number makes it throw.
    const auto r = lancer("snmpget", {"-v2c", "-c", "compteurs", "-m", "", "-M", "", "-Oqv", "-t", "2", "-r", "1",
                                      adresse(), oid});
    if (r.statut != 0) throw std::runtime_error("snmpget " + oid + " : " + r.erreurs);
    return std::stoull(r.sortie);
}

void AgentNetSnmp::arreter() noexcept {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!attendre_fin(pid_, Horloge::now() + 5s, nullptr)) tuer_et_attendre(pid_);
        pid_ = -1;
    }
    if (verrou_ >= 0) {
        ::close(verrou_);
        verrou_ = -1;
    }
}

// Builds argv, optionally behind unshare, and spawns the program with three pipes on 0, 1 and 2.
// Input is written without blocking while both outputs are read until they close; then the child
// is waited for under the same deadline. A timeout kills the child and throws with the output
// gathered so far.
Execution lancer(const std::string& programme, const std::vector<std::string>& args, const std::string& entree,
                 bool sans_reseau, const Environnement& environnement, std::chrono::seconds limite) {
    // A child that exits without reading its input must not kill the test with SIGPIPE.
    static std::once_flag sigpipe;
    // Ignored once per process; the child inherits SIG_IGN, which preparer_attributs resets to the
    // default.
    std::call_once(sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

    Tableau argv;
    if (sans_reseau) {
        // As root a new network namespace is enough; otherwise a user namespace comes with it.
        argv.textes = {"unshare"};
        // Without root, --map-root-user adds a user namespace that grants the right to create the
        // network namespace.
        if (::geteuid() != 0) argv.textes.emplace_back("--map-root-user");
        argv.textes.emplace_back("--net");
        argv.textes.emplace_back("--");
    }
    argv.textes.push_back(programme);
    argv.textes.insert(argv.textes.end(), args.begin(), args.end());
    auto env = environnement_avec(environnement);

    int tubes[3][2];
    // O_CLOEXEC keeps these pipes out of other children; the dup2 actions give the child its own
    // 0, 1 and 2 without that flag.
    for (auto& t : tubes) {
        if (::pipe2(t, O_CLOEXEC) != 0) throw erreur_systeme("pipe");
    }
    Descripteur entree_enfant(tubes[0][0]), entree_parent(tubes[0][1]);
    Descripteur sortie_parent(tubes[1][0]), sortie_enfant(tubes[1][1]);
    Descripteur erreurs_parent(tubes[2][0]), erreurs_enfant(tubes[2][1]);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, entree_enfant.get(), 0);
    ::posix_spawn_file_actions_adddup2(&actions, sortie_enfant.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, erreurs_enfant.get(), 2);
    posix_spawnattr_t attributs;
    preparer_attributs(attributs);
    pid_t pid = -1;
    const int r = ::posix_spawnp(&pid, argv.textes.front().c_str(), &actions, &attributs, argv.c(), env.c());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributs);
    if (r != 0) throw erreur_systeme("impossible de lancer " + argv.textes.front(), r);
    // The parent must drop the child's ends, otherwise a read never sees end of file because a
    // write end stays open here.
    entree_enfant.fermer();
    sortie_enfant.fermer();
    erreurs_enfant.fermer();

    ::fcntl(entree_parent.get(), F_SETFL, O_NONBLOCK);
    std::size_t ecrit = 0;
    // Empty input closes stdin at once, giving the child end of file; a closed descriptor is -1,
    // which poll skips.
    if (entree.empty()) entree_parent.fermer();

    Execution resultat{-1, {}, {}};
    const auto fin = Horloge::now() + limite;
    bool sortie_ouverte = true, erreurs_ouvertes = true;
    while (sortie_ouverte || erreurs_ouvertes) {
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now()).count();
        if (reste <= 0) {
            tuer_et_attendre(pid);
            throw std::runtime_error(programme + " n'a pas fini en " + std::to_string(limite.count()) +
                                     " s ; sortie :\n" + resultat.sortie + "\nerreurs :\n" + resultat.erreurs);
        }
        std::array<pollfd, 3> p{{{sortie_parent.get(), POLLIN, 0},
                                 {erreurs_parent.get(), POLLIN, 0},
                                 {entree_parent.get(), POLLOUT, 0}}};
        // A negative descriptor is skipped by poll.
        if (!sortie_ouverte) p[0].fd = -1;
        if (!erreurs_ouvertes) p[1].fd = -1;
        // Waits at most 200 ms per pass, so the deadline is checked often.
        const int n = ::poll(p.data(), p.size(), static_cast<int>(std::min<long long>(reste, 200)));
        if (n < 0 && errno != EINTR) {
            const int e = errno;
            tuer_et_attendre(pid);
            throw erreur_systeme("poll", e);
        }
        if (n <= 0) continue;
        // POLLERR and POLLHUP also lead to a write, whose failure then closes the pipe.
        if (p[2].fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const auto w = ::write(entree_parent.get(), entree.data() + ecrit, entree.size() - ecrit);
            if (w > 0) ecrit += static_cast<std::size_t>(w);
            // EPIPE: the child stopped reading; what it did not take is simply lost, as on a console.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || ecrit == entree.size()) entree_parent.fermer();
        }
        // Returns false on end of file or on a real error, which marks that stream closed; EINTR
        // and EAGAIN keep it open.
        const auto lire = [](int fd, std::string& dans) {
            std::array<char, 65536> tampon{};
            const auto lu = ::read(fd, tampon.data(), tampon.size());
            if (lu > 0) dans.append(tampon.data(), static_cast<std::size_t>(lu));
            return lu > 0 || (lu < 0 && (errno == EINTR || errno == EAGAIN));
        };
        if (sortie_ouverte && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            sortie_ouverte = lire(sortie_parent.get(), resultat.sortie);
        if (erreurs_ouvertes && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            erreurs_ouvertes = lire(erreurs_parent.get(), resultat.erreurs);
    }
    entree_parent.fermer();
    // The outputs may close before the process ends; the wait uses the same deadline fin, and a
    // process still running at fin is killed.
    if (!attendre_fin(pid, fin, &resultat.statut)) {
        tuer_et_attendre(pid);
        throw std::runtime_error(programme + " a fermé ses sorties mais ne se termine pas");
    }
    return resultat;
}

Execution executer(const std::vector<std::string>& args, const std::string& entree, bool sans_reseau,
                   const Environnement& environnement) {
    // Runs the project binary with the default time limit of lancer.
    return lancer(binaire().string(), args, entree, sans_reseau, environnement);
}

}  // namespace releve::essais

namespace releve::essais {

Execution lancer_sur_disque_plein(const std::string& programme, const std::filesystem::path& plein,
                                  const std::vector<std::string>& args, const std::string& entree,
                                  const Environnement& environnement, const std::string& options) {
    // sh gets $0 = plein and $1 = the mount options. shift leaves the program and its arguments in
    // "$@". A failed mount exits with 77. After the run, the script lists what remains in plein
    // and exits with the program's own code.
    std::vector<std::string> tout = {"-m", "sh", "-c",
                                     "mount -t tmpfs -o \"$1\" tmpfs \"$0\" || exit 77; shift; \"$@\" ; code=$?; "
                                     "echo '--- reste :'; ls -A \"$0\"; exit $code",
                                     plein.string(), options, programme};
    tout.insert(tout.end(), args.begin(), args.end());
    // Outside root, a user namespace of our own gives the right to mount.
    if (::geteuid() != 0) tout.insert(tout.begin(), "-r");
    return lancer("unshare", tout, entree, false, environnement);
}

}  // namespace releve::essais

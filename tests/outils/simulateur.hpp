#pragma once
// Shared test tools: simulated devices (snmpsimd on loopback) and runs of the console binary.
//
// Every address handed to these tools must lie in 127.0.0.0/8: the tests never send anything
// to a real network. Each Simulateur holds a lock on its ip:port for its whole life, so test
// processes started in parallel by CTest wait for one another instead of answering each
// other's requests.
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace releve::essais {

// A recording of the project's test data (tests/donnees), by file name.
std::filesystem::path donnees(std::string_view nom);

// A fresh, private folder under the system's temporary folder, removed with everything it
// holds when the object ends.
class DossierTemporaire {
public:
    DossierTemporaire();
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;
    const std::filesystem::path& chemin() const { return chemin_; }

private:
    std::filesystem::path chemin_;
};

// One snmpsimd serving an .snmprec recording as community "public" on ip:port (127.0.0.x only).
// Private data and cache folders; the constructor returns once the agent answers a GET of
// sysDescr, and throws std::runtime_error with the reason when it does not. The destructor
// stops the agent by its process id and removes the folders.
// snmpsimd's v3 mode: one user (protocols as snmpsimd names them: SHA256, AES...) and the
// recording served as the context `contexte` only; v1 and v2c are off.
struct SimulateurV3 {
    std::string utilisateur;
    std::string protocole_auth;
    std::string mot_auth;
    std::string protocole_chiffrement;
    std::string mot_chiffrement;
    std::string contexte;
};

class Simulateur {
public:
    Simulateur(const std::filesystem::path& enregistrement, std::string ip, int port = 16161,
               const std::optional<SimulateurV3>& v3 = std::nullopt);
    ~Simulateur();
    Simulateur(const Simulateur&) = delete;
    Simulateur& operator=(const Simulateur&) = delete;

    const std::string& ip() const { return ip_; }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
    // "ip:port", handy in messages.
    std::string adresse() const;

private:
    void arreter() noexcept;

    std::string ip_;
    int port_;
    DossierTemporaire dossier_;
    int verrou_ = -1;
    int pid_ = -1;
};

// net-snmp's own agent (/usr/sbin/snmpd) on ip:port (127.0.0.x only), serving SNMPv3 to the
// users made by `configuration` (createUser, rouser... lines) and the values of `donnees` (a
// Simulateur) through its proxy: the system group, the Host Resources, the Printer MIB and the
// makers' branch, in the empty context and in `contexte` when one is given. Its own SNMP and
// USM counters stay local and are readable in v2c with the community "compteurs" (compteur()),
// the only v2c it answers: for a sweep with "public" it is a device that speaks only v3.
// Private configuration and state folder; stopped by its process id.
class AgentNetSnmp {
public:
    AgentNetSnmp(const Simulateur& donnees, std::string ip, int port, const std::vector<std::string>& configuration,
                 const std::string& contexte = {});
    ~AgentNetSnmp();
    AgentNetSnmp(const AgentNetSnmp&) = delete;
    AgentNetSnmp& operator=(const AgentNetSnmp&) = delete;

    const std::string& ip() const { return ip_; }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
    std::string adresse() const;
    // One Counter32 of the agent (snmpInPkts, usmStatsWrongDigests...), read with snmpget in v2c.
    std::uint64_t compteur(const std::string& oid) const;

private:
    void arreter() noexcept;

    std::string ip_;
    int port_;
    DossierTemporaire dossier_;
    int verrou_ = -1;
    int pid_ = -1;
};

struct Execution {
    int statut;  // exit status; 128 + the signal when the program was killed by one
    std::string sortie;
    std::string erreurs;
};

using Environnement = std::vector<std::pair<std::string, std::string>>;

// Runs the releve_snmp binary of this build with args and the given standard input (closed
// once written). sans_reseau = true runs it inside `unshare -n` (a fresh network namespace with
// only a loopback that is down: nothing can leave). environnement adds or replaces variables.
// A run that outlasts two minutes is killed and reported by std::runtime_error.
Execution executer(const std::vector<std::string>& args, const std::string& entree = {}, bool sans_reseau = false,
                   const Environnement& environnement = {});

// The same for any program, found on PATH when its name has no slash; for the tools' own
// checks and for tests that need another command in the same conditions.
Execution lancer(const std::string& programme, const std::vector<std::string>& args, const std::string& entree = {},
                 bool sans_reseau = false, const Environnement& environnement = {},
                 std::chrono::seconds limite = std::chrono::seconds(120));

// Runs a program (the console tool) with the folder `plein` turned into a file system of 4 KiB
// (mounted with `options`: "ro,size=4k" makes it read-only, which root cannot bypass), in a
// mount namespace of its own; after the run, "--- reste :" and what that folder then holds
// (one name a line) are printed on standard output. Status 77 when no such namespace can be made.
Execution lancer_sur_disque_plein(const std::string& programme, const std::filesystem::path& plein,
                                  const std::vector<std::string>& args, const std::string& entree = {},
                                  const Environnement& environnement = {}, const std::string& options = "size=4k");

// The path of the releve_snmp binary these tools run.
std::filesystem::path binaire();

}  // namespace releve::essais

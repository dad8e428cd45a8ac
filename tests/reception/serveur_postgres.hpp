#pragma once
// A PostgreSQL 15 server of the test's own: initdb and pg_ctl in a temporary folder, listening
// on a Unix socket in that folder only (no TCP at all), stopped by its process id. As root the
// server runs as the "postgres" user, which initdb requires.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "outils/simulateur.hpp"

namespace nubro::essais {

class ServeurPostgres {
public:
    static constexpr const char* BINAIRES = "/usr/lib/postgresql/15/bin";

    ServeurPostgres() : dossier_(cree_dossier()) {
        executer(std::string(BINAIRES) + "/initdb -D " + base() + " -U nubro -A trust -E UTF8 --locale=C --no-sync");
        // No TCP at all: the socket in this folder is the only way in.
        std::ofstream(std::filesystem::path(base()) / "postgresql.conf", std::ios::app)
            << "\nlisten_addresses = ''\nunix_socket_directories = '" << dossier_.string() << "'\n";
        demarrer();
    }
    ~ServeurPostgres() { arreter(); std::filesystem::remove_all(dossier_); }
    ServeurPostgres(const ServeurPostgres&) = delete;
    ServeurPostgres& operator=(const ServeurPostgres&) = delete;

    void demarrer() {
        executer(std::string(BINAIRES) + "/pg_ctl -D " + base() + " -l " + (dossier_ / "journal").string() +
                 " -w -t 60 start");
        std::ifstream f(std::filesystem::path(base()) / "postmaster.pid");
        f >> pid_;
        if (pid_ <= 0) throw std::runtime_error("PostgreSQL : pas de postmaster.pid");
    }
    // Fast shutdown by its pid (SIGINT), waiting until it is gone.
    void arreter() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        for (int i = 0; i < 600 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
        pid_ = -1;
    }

    // A new, empty database of this server; the URI the service takes with --base.
    std::string nouvelle_base() {
        const std::string nom = "essai_" + std::to_string(++bases_);
        executer(std::string(BINAIRES) + "/createdb -h " + dossier_.string() + " -U nubro " + nom);
        return "postgresql:///" + nom + "?host=" + dossier_.string() + "&user=nubro";
    }

private:
    static bool root() { return ::geteuid() == 0; }
    static std::filesystem::path cree_dossier() {
        std::string modele = (std::filesystem::temp_directory_path() / "pg_essai_XXXXXX").string();
        if (!::mkdtemp(modele.data())) throw std::runtime_error("mkdtemp");
        if (root()) {
            const passwd* p = ::getpwnam("postgres");
            if (!p || ::chown(modele.c_str(), p->pw_uid, p->pw_gid) != 0)
                throw std::runtime_error("PostgreSQL : pas d'utilisateur postgres pour le lancer");
        }
        return modele;
    }
    std::string base() const { return (dossier_ / "base").string(); }
    void executer(const std::string& commande) const {
        const std::string complete =
            (root() ? "runuser -u postgres -- sh -c '" + commande + "'" : commande) + " >>" +
            (dossier_ / "commandes.log").string() + " 2>&1";
        if (std::system(complete.c_str()) != 0)
            throw std::runtime_error("échec : " + commande + "\n" + lire(dossier_ / "commandes.log"));
    }
    static std::string lire(const std::filesystem::path& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::filesystem::path dossier_;
    pid_t pid_ = -1;
    int bases_ = 0;
};

}  // namespace nubro::essais

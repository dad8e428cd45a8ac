#pragma once
// The nubro_reception binary of this build, started by a test on loopback and stopped by its
// process id; its log (standard error) is kept in a file the test can read.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nubro::essais {

namespace fs = std::filesystem;

inline std::string lire_tout(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class ServiceReception {
public:
    // `cible`: a data folder, or a PostgreSQL URI; `ecoute`: "127.0.0.1:PORT" (0: any free port).
    ServiceReception(const std::string& cible, const fs::path& journal, std::vector<std::string> autres = {},
                     const std::string& ecoute = "127.0.0.1:0")
        : journal_(journal) {
        // A journal shared with an earlier run of the service: only what this one writes counts.
        const auto deja = lire_tout(journal_).size();
        std::vector<std::string> args = {NUBRO_BINAIRE_RECEPTION, cible.starts_with("postgresql://") ? "--base" : "--donnees",
                                         cible, "--ecoute", ecoute};
        args.insert(args.end(), autres.begin(), autres.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("nubro_reception ne démarre pas");
        const std::regex ecoute_re(R"(à l'écoute sur (https?)://127\.0\.0\.1:(\d+)/)");
        for (int i = 0; i < 400; ++i) {
            std::smatch m;
            const auto texte = lire_tout(journal_).substr(deja);
            if (std::regex_search(texte, m, ecoute_re)) {
                port_ = std::stoi(m[2]);
                url_ = m[1].str() + "://127.0.0.1:" + m[2].str() + "/api/releve";
                return;
            }
            int statut = 0;
            if (waitpid(pid_, &statut, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("nubro_reception s'est arrêté : " + texte);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        arreter(SIGKILL);
        throw std::runtime_error("nubro_reception n'écoute pas : " + lire_tout(journal_));
    }
    ~ServiceReception() { arreter(SIGTERM); }
    ServiceReception(const ServiceReception&) = delete;
    ServiceReception& operator=(const ServiceReception&) = delete;

    // SIGTERM, or SIGKILL for a crash; waits for the process either way. The exit status.
    int arreter(int signal) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int statut = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &statut, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (waitpid(pid_, &statut, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &statut, 0);
        }
        pid_ = -1;
        return statut;
    }

    const std::string& url() const { return url_; }
    int port() const { return port_; }
    std::string journal() const { return lire_tout(journal_); }

private:
    fs::path journal_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string url_;
};

}  // namespace nubro::essais

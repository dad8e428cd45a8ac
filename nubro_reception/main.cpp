#include <signal.h>
#include <sys/stat.h>

#include <iostream>

#include "programme.hpp"

int main(int argc, char** argv) {
    // The database and the customers' configurations are for the service's user alone.
    ::umask(077);
    // Blocked before any thread starts, so that only the main thread's sigwait receives them.
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGINT);
    sigaddset(&signaux, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signaux, nullptr);
    // A client that hangs up mid-answer must not end the service.
    signal(SIGPIPE, SIG_IGN);
    return nubro::principal(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

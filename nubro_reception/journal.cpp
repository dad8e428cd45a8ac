/*
 * Writes each log line to stderr under one static mutex, adding a newline and flushing, so lines
 * written through journal from several threads never interleave.
 */
#include "journal.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "commun/texte.hpp"

namespace nubro {

void journal(std::string_view ligne) {
    static std::mutex verrou;
    std::lock_guard garde(verrou);
    std::fwrite(ligne.data(), 1, ligne.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string texte_client(std::string_view octets, std::size_t n) {
    return releve::texte::extrait(octets, n);
}

}  // namespace nubro

#include "administration/administration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace nubro::administration {

void verifier_url(const std::string& url) {
    std::string debut = url.substr(0, 8);
    for (auto& c : debut) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (debut != "https://" || url.size() <= 8)
        throw std::invalid_argument("adresse de réception refusée : https://... attendu (les clients n'envoient qu'en https)");
}

std::string texte_config_envoi(const std::string& url, const std::string& jeton, const std::string& societe) {
    // ordered_json keeps the three keys in the order written here; replace puts U+FFFD where text
    // is not valid UTF-8 instead of throwing.
    nlohmann::ordered_json j;
    j["URL_RECEPTION"] = url;
    j["JETON"] = jeton;
    j["SOCIETE"] = societe;
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void ecrire_config_envoi(const std::filesystem::path& fichier, const std::string& url, const std::string& jeton,
                         const std::string& societe) {
    const std::string texte = texte_config_envoi(url, jeton, societe);
    // O_EXCL turns an existing file into an error, O_NOFOLLOW refuses a symbolic link at that
    // path, and 0600 gives access to the owner only.
    const int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("impossible de créer " + fichier.string() + " (" + std::strerror(errno) + ")");
    std::size_t ecrits = 0;
    bool ok = true;
    while (ok && ecrits < texte.size()) {
        const auto n = ::write(fd, texte.data() + ecrits, texte.size() - ecrits);
        // A write cut short by a signal is retried; a zero or failed write ends the loop with ok
        // false.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) ecrits += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // errno is saved before close can change it, so the message reports the write or fsync
    // failure.
    const int erreur = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(fichier.c_str());
        throw std::runtime_error("impossible d'écrire " + fichier.string() + " (" + std::strerror(erreur) + ")");
    }
}

}  // namespace nubro::administration

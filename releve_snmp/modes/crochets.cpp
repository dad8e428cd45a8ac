#include "modes/crochets.hpp"

#include <cerrno>
#include <cstdio>

#include "commun/console.hpp"
#include "commun/interruption.hpp"
#include "commun/texte.hpp"

namespace releve::modes {

Crochet<void(const std::string&)> ETAT{[](const std::string&) {}};
Crochet<std::string(const std::string&)> _question{question_console};

std::string question_console(const std::string& texte) {
    console::ecrire(texte);
    console::vider();
    // A failed read after an earlier Ctrl+C must not hide the next answer.
    std::clearerr(stdin);
    std::string ligne;
    for (;;) {
        const int c = std::getc(stdin);
        if (c == EOF) {
            if (std::ferror(stdin) && interruption_demandee()) throw Interruption{};
            if (std::ferror(stdin) && errno == EINTR) {
                std::clearerr(stdin);
                continue;
            }
            break;
        }
        if (c == '\n') break;
        ligne.push_back(static_cast<char>(c));
    }
    verifier_interruption();
    return texte::rogner(ligne);
}

}  // namespace releve::modes

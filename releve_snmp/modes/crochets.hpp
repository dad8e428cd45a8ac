#pragma once
// The status and question hooks of a run.
//
// ETAT(texte)      a short status text for a non-technical user; does nothing by default
//                  (the console shows no status).
// _question(texte) puts a question to the user and gives the answer trimmed, or "" when
//                  nobody can answer. By default: the text on standard output without a line
//                  end, one line read from standard input; "" at the end of input. A Ctrl+C
//                  while it waits leaves by Interruption.
//
// Both are replaced, process-wide, by the window program's worker thread at the start of
// a run (and stay replaced afterwards), and by tests through Crochet::Remplacement.
#include <string>

#include "commun/crochet.hpp"

namespace releve::modes {

extern Crochet<void(const std::string&)> ETAT;
extern Crochet<std::string(const std::string&)> _question;

// The console form of the question hook (the default).
std::string question_console(const std::string& texte);

}  // namespace releve::modes

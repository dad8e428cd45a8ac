#pragma once
// The failure kinds shared by every module. Each carries the French message that
// callers show or store unchanged.
#include <stdexcept>
#include <string>

namespace releve {

// Every failure of a run that carries a French message for the user. Catch this one where any
// of them is reported the same way; the kinds below say where it comes from.
class Erreur : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An SNMP failure.
class ErreurSnmp : public Erreur {
public:
    using Erreur::Erreur;
};

// No answer within the attempts.
class PasDeReponse : public ErreurSnmp {
public:
    PasDeReponse() : ErreurSnmp("aucune réponse dans le délai imparti") {}
};

// Bad user input (an address, a range): callers print "Erreur : %s" and stop with status 2.
class ValeurInvalide : public Erreur {
public:
    using Erreur::Erreur;
};

}  // namespace releve

#pragma once
// The failure kinds shared by every module. Each carries the French message that
// callers show or store unchanged.
#include <stdexcept>
#include <string>

namespace releve {

// An SNMP (or upload) failure.
class ErreurSnmp : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No answer within the attempts.
class PasDeReponse : public ErreurSnmp {
public:
    PasDeReponse() : ErreurSnmp("aucune réponse dans le délai imparti") {}
};

// Bad user input (an address, a range): callers print "Erreur : %s" and stop with status 2.
class ValeurInvalide : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace releve

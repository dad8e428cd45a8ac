#pragma once
// Reading one device into a machine record, and printing its summary.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commun/valeur.hpp"
#include "lecture/fiche.hpp"
#include "snmp/client.hpp"

namespace releve::lecture {

inline constexpr const char* OID_PRT_NOM = "1.3.6.1.2.1.43.5.1.1.16";
inline constexpr const char* OID_PRT_SERIE = "1.3.6.1.2.1.43.5.1.1.17";
inline constexpr const char* OID_PRT_COMPTEUR_TOTAL = "1.3.6.1.2.1.43.10.2.1.4";
inline constexpr const char* OID_HR_DEVICE_DESCR = "1.3.6.1.2.1.25.3.2.1.3";

using Progres = std::function<void()>;

// The 57 roots, in reading order.
const std::vector<std::string>& racines_a_lire();

struct LectureBranches {
    Brut brut;
    int incompletes = 0;
};
// Walks the roots eight at a time on the one client; progres is called once per root,
// in root order, from the calling thread.
LectureBranches lire_branches(const snmp::ClientSnmp& client, const std::vector<std::string>& racines,
                              const Progres& progres = {});

// Every ErreurSnmp of the opening becomes a no-answer record; other failures pass through.
FicheMachine lire_machine(const std::string& ip, const std::string& communaute, double delai, int port = 161,
                          const std::vector<int>& versions = {1, 0}, const Progres& progres = {});

std::optional<std::string> deviner_marque(const Valeur& sys_object_id, const Valeur& sys_descr,
                                          bool branche_canon_presente);
Valeur _premier(const Brut& brut, std::string_view prefixe);
std::string _ou_nd(const Valeur& v);

// Prints the summary to the console output.
void afficher_resume(const FicheMachine& fiche);

}  // namespace releve::lecture

#pragma once
// The reading module's internal helpers, for its own sources and the tests only.
#include <optional>
#include <string>
#include <string_view>

#include "commun/valeur.hpp"
#include "lecture/canon.hpp"
#include "lecture/fiche.hpp"
#include "lecture/machine.hpp"
#include "snmp/client.hpp"

namespace releve::lecture::detail {

// What follows the walks, without any exchange: warning, brut, brand, identity, supplies,
// notes and the Canon block, on a record whose agent answered (ip, repond, version_snmp set).
// The maker map follows sysObjectID's enterprise number.
void completer_fiche(FicheMachine& fiche, const snmp::ValeursLues& identite, LectureBranches lecture);

// First value of a column in OID order that is neither null nor the empty text; null when none.
Valeur premiere_valeur(const Brut& brut, std::string_view prefixe);

// The cells whose OID is racine "." column "." row, the row being digits alone.
TableCanon table_canon(const Brut& brut, std::string_view racine);

// The colour named by a supply's or colorant's text, if any.
std::optional<std::string> couleur_depuis_texte(const Valeur& texte);
// One supply's summary line.
std::string ligne_niveau(const Consommable& c);

}  // namespace releve::lecture::detail

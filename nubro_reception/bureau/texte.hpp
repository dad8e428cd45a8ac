#pragma once
// Text helpers of the desk: HTML escaping, French number and date forms, the billing CSV's cells,
// form bodies and cookies.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubro::bureau {

// Every text that reaches a page goes through this: devices and customers write some of them.
std::string html(std::string_view texte);

// 1234567 -> "1 234 567" with narrow no-break spaces, for pages; empty for nothing.
std::string nombre(std::optional<std::int64_t> n);
// 'YYYY-MM-DD HH:MM:SS' -> 'DD/MM/YYYY HH:MM'; any other text as it is.
std::string date_fr(std::string_view horodatage);
// "YYYY-MM-DD" that is a real calendar date.
bool date_valide(std::string_view texte);

// One CSV cell for a French spreadsheet: quoted when it holds ';', '"' or a line end, and a text
// that a spreadsheet would take for a formula gets a leading apostrophe.
std::string cellule_csv(std::string_view texte);
std::string cellule_csv(std::optional<std::int64_t> n);
// UTF-8 with its BOM, ';' between cells, CRLF after each row.
std::string document_csv(const std::vector<std::vector<std::string>>& lignes);

// application/x-www-form-urlencoded, as browsers send forms. Repeated names keep the first value.
std::map<std::string, std::string> lire_formulaire(std::string_view corps);
// The Cookie header's pairs.
std::map<std::string, std::string> lire_cookies(std::string_view entete);

}  // namespace nubro::bureau

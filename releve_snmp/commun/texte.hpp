#pragma once
// UTF-8 helpers. Widths count characters (code points), not octets: "Modèle" is 6 wide.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace releve::texte {

// Number of code points of a valid UTF-8 text.
std::size_t largeur(std::string_view utf8);
// printf "%-Ns" and "%Ns" by characters; nothing is cut.
std::string a_gauche(std::string_view utf8, std::size_t largeur_champ);
std::string a_droite(std::string_view utf8, std::size_t largeur_champ);
// The first n characters.
std::string debut(std::string_view utf8, std::size_t n);

// Full Unicode lower case (utf8proc data): "É" -> "é".
std::string minuscules(std::string_view utf8);
bool contient(std::string_view texte, std::string_view mot);

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool utf8_valide(std::string_view octets);
// Decodes, replacing every invalid sequence by U+FFFD (one per maximal invalid subpart).
std::string utf8_avec_remplacement(std::string_view octets);

// Unicode white space at both ends removed (spaces, tabs, line ends, no-break spaces...).
std::string rogner(std::string_view utf8);

// CR and LF shown as the two characters "\r" and "\n"; everything else unchanged.
std::string sauts_echappes(std::string_view texte);

// A typed text as quoted in a message, whole and on one line: invalid UTF-8 replaced by U+FFFD,
// control and format characters and line separators (a NUL, an escape sequence, a tab...)
// shown as "\r", "\n", "\t", "\xNN" or "\uNNNN". Messages are C strings on their way out,
// so a NUL left in would cut off the reason.
std::string echappe_controles(std::string_view octets);
// The same, cut after its first n characters with "…" when longer: a line of a 1 MB file has
// no place whole in a message.
std::string extrait(std::string_view octets, std::size_t n);

// Lower-case hexadecimal, two digits per octet.
std::string hexa(std::span<const std::uint8_t> octets);

}  // namespace releve::texte

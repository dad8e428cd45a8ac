#pragma once
// The service's log: one line per event on stderr, which systemd's journal collects. Nothing a
// client sent reaches it unescaped, and no token ever does.
#include <cstddef>
#include <string>
#include <string_view>

namespace nubro {

void journal(std::string_view ligne);
// A client's text made safe for one log line: control characters escaped, at most n characters.
std::string texte_client(std::string_view octets, std::size_t n = 120);

}  // namespace nubro

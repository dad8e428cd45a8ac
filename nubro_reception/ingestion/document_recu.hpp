#pragma once
// A received body read into what the store keeps, within limits: every refusal carries the HTTP
// status and a short French reason for the sender.
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "stockage/modele.hpp"

namespace nubro::ingestion {

// Measured on a 40-copier office document made from the project's recordings (README): 272 KB,
// 14 KB for the largest machine, nesting 6, longest text 1.9 KB. The limits leave room for
// devices with far larger private trees, and still bound what one request can cost.
struct Limites {
    std::size_t corps_max = 16 * 1024 * 1024;
    int profondeur_max = 16;
    std::size_t machines_max = 2000;
    std::size_t texte_max = 64 * 1024;          // any text or key, in bytes
    std::size_t identifiant_max = 128;
};

// A document refused for good: the sender sets it aside and does not try again.
struct RefusDocument : std::runtime_error {
    RefusDocument(int statut, const std::string& raison) : std::runtime_error(raison), statut_(statut) {}
    int statut() const { return statut_; }

private:
    int statut_;
};

// The deepest nesting of arrays and objects in a JSON text, strings skipped; counted before
// parsing so a hostile body never reaches the parser's own depth.
int profondeur_json(std::string_view texte);

stockage::DocumentRecu analyser_document(std::string_view corps, const Limites& limites);

}  // namespace nubro::ingestion

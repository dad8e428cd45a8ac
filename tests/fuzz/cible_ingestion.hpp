#pragma once
// The check of a received body, for the fuzz target and for the replay of its corpus: whatever
// the bytes, the reading either refuses them with a status the outbox understands and a one-line
// French reason, or gives a document that the store keeps and hands back byte for byte.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "commun/texte.hpp"
#include "ingestion/document_recu.hpp"
#include "stockage/depot.hpp"

namespace nubro::essais {

inline ingestion::Limites limites_fuzz() {
    ingestion::Limites l;
    l.corps_max = 1024 * 1024;
    l.machines_max = 50;
    l.texte_max = 4096;
    return l;
}

// One in-memory SQLite store for the whole run (one connection: each holds its own database).
inline stockage::Depot& depot_fuzz() {
    static const auto depot = [] {
        auto d = std::make_unique<stockage::Depot>(stockage::source_sqlite(":memory:"), 1);
        d->migrer();
        return d;
    }();
    return *depot;
}

inline std::string examiner_ingestion(std::span<const std::uint8_t> d) {
    const std::string_view corps(reinterpret_cast<const char*>(d.data()), d.size());
    stockage::DocumentRecu doc;
    try {
        doc = ingestion::analyser_document(corps, limites_fuzz());
    } catch (const ingestion::RefusDocument& e) {
        const std::string raison = e.what();
        if (e.statut() != 400 && e.statut() != 413 && e.statut() != 422) return "statut " + std::to_string(e.statut());
        if (raison.empty() || raison.size() > 160 || releve::texte::echappe_controles(raison) != raison)
            return "raison qui n'est pas une ligne courte : " + releve::texte::echappe_controles(raison);
        if (e.statut() == 400 && nlohmann::json::accept(corps)) return "JSON valide refusé comme invalide";
        return {};
    }
    if (!nlohmann::json::accept(corps)) return "JSON invalide accepté";
    if (ingestion::profondeur_json(corps) > limites_fuzz().profondeur_max) return "document trop imbriqué accepté";
    if (doc.identifiant.empty() || !releve::texte::utf8_valide(doc.identifiant)) return "identifiant accepté invalide";
    for (const auto& m : doc.machines)
        if (m.cle.empty()) return "machine sans clé";
    // A customer of its own for each input, so that its identifiant is new there.
    auto& depot = depot_fuzz();
    static int clients = 0;
    const auto client = depot.creer_client("client " + std::to_string(++clients)).id;
    if (depot.enregistrer(client, doc, corps) != stockage::Enregistrement::nouveau) return "document neuf pas gardé";
    if (depot.enregistrer(client, doc, corps) != stockage::Enregistrement::deja_recu) return "document gardé deux fois";
    if (depot.document_brut(client, doc.identifiant) != std::string(corps)) return "document brut rendu autrement";
    // Emptied now and then, so that a long run's memory stays flat.
    if (clients % 256 == 0)
        depot.en_ecriture([](stockage::Connexion& c) {
            c.script("DELETE FROM niveaux; DELETE FROM releves; DELETE FROM machines; DELETE FROM documents;"
                     " DELETE FROM jetons; DELETE FROM clients;");
        });
    return {};
}

}  // namespace nubro::essais

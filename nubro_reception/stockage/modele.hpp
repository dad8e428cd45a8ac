#pragma once
// What the store keeps of a received document: its header and, per machine that answered, the
// meters and supply levels it gave. An absent value stays absent down to the database (NULL).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubro::stockage {

struct NiveauRecu {
    std::string genre;        // "encre", "bac_recuperateur" or "autre"
    std::string indice;
    std::string description;
    std::optional<std::string> couleur;
    std::optional<std::int64_t> pourcent;
    std::optional<std::int64_t> niveau;
    std::optional<std::int64_t> capacite;
    std::optional<std::string> note;
};

struct MachineRecue {
    // Maker and serial number when the machine gives both, else model and address: the same
    // machine keeps its history when its address changes, as long as it tells its serial.
    std::string cle;
    std::optional<std::string> marque;
    std::optional<std::string> numero_serie;
    std::optional<std::string> modele;
    std::string ip;
    std::optional<std::string> nom_reseau;
    std::optional<std::int64_t> total;            // the standard total (Printer MIB)
    std::optional<std::int64_t> noir_et_blanc;    // Canon's retained recipe, else the maker's
    std::optional<std::int64_t> couleur;
    std::optional<std::int64_t> grand_format;     // the maker's large-format pages, both kinds
    std::optional<std::string> canon_recette;
    std::optional<std::int64_t> canon_noir_et_blanc;
    std::optional<std::int64_t> canon_couleur;
    std::optional<std::string> constructeur;
    std::optional<std::int64_t> constructeur_total;
    std::optional<std::int64_t> constructeur_noir_et_blanc;
    std::optional<std::int64_t> constructeur_couleur;
    std::optional<std::int64_t> constructeur_grand_format_noir_et_blanc;
    std::optional<std::int64_t> constructeur_grand_format_couleur;
    std::vector<NiveauRecu> niveaux;
};

struct DocumentRecu {
    std::string identifiant;
    std::string date;               // as the sender wrote it
    std::string releve_le;          // 'YYYY-MM-DD HH:MM:SS', the sender's local time
    std::string societe;
    std::string pc;
    std::string systeme;
    std::string plage;
    std::string version_programme;
    std::vector<MachineRecue> machines;
};

}  // namespace nubro::stockage

#pragma once
// The desk's arithmetic on readings: pages between two counters, per month, and the alerts.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stockage/depot_bureau.hpp"

namespace nubro::bureau {

// Pages printed between two readings of one counter: nothing when either is unknown or when the
// counter went backwards (a replaced or reset machine is not billed a negative number).
std::optional<std::int64_t> pages_entre(std::optional<std::int64_t> debut, std::optional<std::int64_t> fin);

struct Mois {
    std::string mois;          // "YYYY-MM"
    std::string dernier_le;    // the month's last reading
    stockage::Compteurs dernier;
    std::optional<std::int64_t> pages_noir_et_blanc;
    std::optional<std::int64_t> pages_couleur;
};
// One row per month that has readings: its pages since the previous such month's last reading
// (the first month: since its own first reading).
std::vector<Mois> par_mois(const std::vector<stockage::ReleveBureau>& releves);

struct Seuils {
    std::int64_t niveau_pourcent = 10;
    std::int64_t silence_jours = 35;
    std::int64_t arriere_jours = 90;   // how far back a fallen counter is still shown
};
Seuils seuils(stockage::Depot& depot);

struct Alertes {
    std::vector<stockage::NiveauBas> niveaux_bas;
    std::vector<stockage::ClientBureau> silencieux;
    std::vector<stockage::CompteurEnArriere> en_arriere;
    std::map<std::int64_t, int> par_client() const;
};
Alertes alertes(stockage::Depot& depot, const Seuils& s, const std::vector<stockage::ClientBureau>& clients);

}  // namespace nubro::bureau

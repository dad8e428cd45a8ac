/*
 * Turns stored readings into the desk's figures: pages between two counter values, one row per
 * month, the alert thresholds and the three alert lists with their count per client. Only seuils
 * and alertes query the store; par_mois works on readings already fetched.
 */
#include "bureau/calculs.hpp"

namespace nubro::bureau {

std::optional<std::int64_t> pages_entre(std::optional<std::int64_t> debut, std::optional<std::int64_t> fin) {
    if (!debut || !fin || *fin < *debut) return std::nullopt;
    return *fin - *debut;
}

// Groups consecutive readings with the same first seven characters, so the list must be ordered by
// date to get one row per month. Each row's pages are measured from the previous row's last
// counters. For example, counters 100 and 150 in one month and 180 in the next give 50, then 30.
std::vector<Mois> par_mois(const std::vector<stockage::ReleveBureau>& releves) {
    std::vector<Mois> r;
    std::optional<stockage::Compteurs> premier;
    for (const auto& l : releves) {
        const auto mois = l.releve_le.substr(0, 7);
        if (r.empty() || r.back().mois != mois) {
            if (r.empty()) premier = l.compteurs;
            r.push_back({mois, l.releve_le, l.compteurs, {}, {}});
        } else {
            r.back().dernier_le = l.releve_le;
            r.back().dernier = l.compteurs;
        }
    }
    for (std::size_t i = 0; i < r.size(); ++i) {
        const auto& avant = i == 0 ? *premier : r[i - 1].dernier;
        r[i].pages_noir_et_blanc = pages_entre(avant.noir_et_blanc, r[i].dernier.noir_et_blanc);
        r[i].pages_couleur = pages_entre(avant.couleur, r[i].dernier.couleur);
    }
    return r;
}

// Stored values replace the defaults. arriere_jours is not read here and keeps its default.
Seuils seuils(stockage::Depot& depot) {
    Seuils s;
    const auto lus = stockage::lire_seuils(depot);
    if (const auto i = lus.find("niveau_pourcent"); i != lus.end()) s.niveau_pourcent = i->second;
    if (const auto i = lus.find("silence_jours"); i != lus.end()) s.silence_jours = i->second;
    return s;
}

// A silent client counts once, while each low-level or backward-counter entry counts once for its
// machine's client.
std::map<std::int64_t, int> Alertes::par_client() const {
    std::map<std::int64_t, int> r;
    for (const auto& a : niveaux_bas) ++r[a.machine.client_id];
    for (const auto& a : silencieux) ++r[a.id];
    for (const auto& a : en_arriere) ++r[a.machine.client_id];
    return r;
}

Alertes alertes(stockage::Depot& depot, const Seuils& s, const std::vector<stockage::ClientBureau>& clients) {
    Alertes a;
    a.niveaux_bas = stockage::niveaux_bas(depot, s.niveau_pourcent);
    const auto limite = stockage::utc_decale(-std::chrono::hours(24) * s.silence_jours);
    for (const auto& c : clients)
        if (c.jeton_actif && c.dernier_recu.value_or(c.cree_le) < limite) a.silencieux.push_back(c);
    a.en_arriere = stockage::compteurs_en_arriere(depot, stockage::utc_decale(-std::chrono::hours(24) * s.arriere_jours));
    return a;
}

}  // namespace nubro::bureau

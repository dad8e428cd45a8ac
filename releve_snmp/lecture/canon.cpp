#include "lecture/canon.hpp"
#include "lecture/detail.hpp"

#include <algorithm>

#include "commun/console.hpp"
#include "commun/texte.hpp"
#include "snmp/ber.hpp"

namespace releve::lecture {

using namespace detail;

// ---------------------------------------------------------------------------------------
// Canon tables

std::optional<NumeroCanon> NumeroCanon::lire(std::string_view chiffres) {
    if (chiffres.empty()) return std::nullopt;
    for (char c : chiffres) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const auto premier = chiffres.find_first_not_of('0');
    NumeroCanon n;
    n.chiffres_ = premier == std::string_view::npos ? "0" : std::string(chiffres.substr(premier));
    return n;
}

const Valeur* LigneCanon::colonne(std::string_view nom) const {
    auto it = colonnes.find(nom);
    return it == colonnes.end() ? nullptr : &it->second;
}

void TableCanon::ranger(const NumeroCanon& numero, std::string colonne, Valeur valeur) {
    auto [it, nouveau] = index_.try_emplace(numero.texte(), lignes_.size());
    if (nouveau) lignes_.push_back(LigneCanon{numero, {}});
    lignes_[it->second].colonnes.insert_or_assign(std::move(colonne), std::move(valeur));
}

const LigneCanon* TableCanon::ligne(const NumeroCanon& numero) const {
    auto it = index_.find(numero.texte());
    return it == index_.end() ? nullptr : &lignes_[it->second];
}

namespace {

// The counter number an integer names; negative integers name none.
std::optional<NumeroCanon> numero_de(const Valeur& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        if (*i < 0) return std::nullopt;
        return NumeroCanon(static_cast<std::uint64_t>(*i));
    }
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return NumeroCanon(*u);
    return std::nullopt;
}

}  // namespace

namespace detail {

TableCanon table_canon(const Brut& brut, std::string_view racine) {
    TableCanon table;
    for (const auto& [oid, valeur] : brut) {
        if (!snmp::sous_racine(oid, racine)) continue;
        const std::string_view reste = std::string_view(oid).substr(racine.size() + 1);
        const auto point = reste.find('.');
        if (point == std::string_view::npos) continue;
        const auto numero = NumeroCanon::lire(reste.substr(point + 1));   // a further dot fails here
        if (!numero) continue;
        table.ranger(*numero, std::string(reste.substr(0, point)), valeur);
    }
    return table;
}
}  // namespace detail

CompteursCanon interpreter_compteurs_canon(const Brut& brut) {
    const TableCanon tous = table_canon(brut, OID_CANON_COMPTEURS_TOUS);
    const TableCanon ecran = table_canon(brut, OID_CANON_COMPTEURS_ECRAN);
    CompteursCanon compteurs;

    // The all-counters table goes first, so its value and OID win over the screen table's.
    for (const auto& [table, racine] :
         {std::pair{&tous, OID_CANON_COMPTEURS_TOUS}, std::pair{&ecran, OID_CANON_COMPTEURS_ECRAN}}) {
        for (const auto& ligne : table->lignes()) {
            const Valeur* v = ligne.colonne(CANON_COLONNE_VALEUR);
            if (!v || !est_entier(*v)) continue;
            if (compteurs.contains(ligne.numero)) continue;
            CompteurCanon c;
            c.valeur = *v;
            c.oid = std::string(racine) + "." + CANON_COLONNE_VALEUR + "." + ligne.numero.texte();
            compteurs.emplace(ligne.numero, std::move(c));
        }
    }

    // A screen row marks its counter even when the screen row itself holds no integer.
    for (const auto& ligne : ecran.lignes()) {
        if (auto it = compteurs.find(ligne.numero); it != compteurs.end()) it->second.affiche_ecran = true;
    }

    const TableCanon noms_ecran = table_canon(brut, OID_CANON_NOMS_ECRAN);
    for (const auto& ligne : noms_ecran.lignes()) {
        const Valeur* numero = ligne.colonne("2");
        const Valeur* nom = ligne.colonne("3");
        if (!numero || !nom || !est_texte(*nom)) continue;
        const auto n = numero_de(*numero);
        if (!n) continue;
        if (auto it = compteurs.find(*n); it != compteurs.end()) it->second.nom = *nom;
    }

    // The all-names table carries no counter number: row i belongs to the i-th counter of the
    // all-counters table in ascending order, which we only trust when every row's value
    // (column 3) matches that counter's value.
    const TableCanon noms_tous = table_canon(brut, OID_CANON_NOMS_TOUS);
    std::vector<CompteurCanon*> ordre;
    for (auto& [numero, c] : compteurs) {
        if (tous.ligne(numero)) ordre.push_back(&c);
    }
    bool apparie = !noms_tous.empty() && noms_tous.size() == ordre.size();
    for (std::size_t i = 1; apparie && i <= ordre.size(); ++i) {
        const LigneCanon* ligne = noms_tous.ligne(NumeroCanon(i));
        const Valeur* valeur = ligne ? ligne->colonne("3") : nullptr;
        apparie = valeur && entiers_egaux(*valeur, ordre[i - 1]->valeur);
    }
    if (apparie) {
        for (std::size_t i = 1; i <= ordre.size(); ++i) {
            CompteurCanon& c = *ordre[i - 1];
            if (!est_nul_ou_vide(c.nom)) continue;
            const Valeur* nom = noms_tous.ligne(NumeroCanon(i))->colonne("2");
            c.nom = nom ? *nom : ABSENT;
        }
    }

    if (!compteurs.empty()) return compteurs;

    // Models without the usual tables: any integer of the counter branch whose last arc
    // looks like a counter number. The tables above accept any row number; this scan does not.
    const NumeroCanon plus_petit(100);
    const NumeroCanon plus_grand(999);
    for (const auto& [oid, valeur] : brut) {
        if (!snmp::sous_racine(oid, OID_CANON_BRANCHE_COMPTEURS) || !est_entier(valeur)) continue;
        const auto n = NumeroCanon::lire(std::string_view(oid).substr(oid.rfind('.') + 1));
        if (!n || *n < plus_petit || *n > plus_grand) continue;
        if (compteurs.contains(*n)) continue;
        CompteurCanon c;
        c.valeur = valeur;
        c.oid = oid;
        compteurs.emplace(*n, std::move(c));
    }
    return compteurs;
}

// ---------------------------------------------------------------------------------------
// Totals

namespace {

struct Terme {
    std::uint64_t numero;
    std::uint32_t facteur;
};

struct Recette {
    const char* nom;
    const char* formule;
    std::vector<Terme> nb;
    std::vector<Terme> couleur;
};

// Large formats (A3) count double.
const std::vector<Recette>& recettes() {
    static const std::vector<Recette> r{
        {"A", "Directe : 109 / 106", {{109, 1}}, {{106, 1}}},
        {"B", "Total + grands formats : 108 + 112 / 125 + 122", {{108, 1}, {112, 1}}, {{125, 1}, {122, 1}}},
        {"C", "Détaillée : 112 x 2 + 113 / 122 x 2 + 123", {{112, 2}, {113, 1}}, {{122, 2}, {123, 1}}},
    };
    return r;
}

std::optional<EntierExact> somme(const CompteursCanon& compteurs, const std::vector<Terme>& termes) {
    EntierExact total;
    for (const auto& t : termes) {
        auto it = compteurs.find(NumeroCanon(t.numero));
        if (it == compteurs.end()) return std::nullopt;
        const auto valeur = EntierExact::depuis(it->second.valeur);
        if (!valeur) return std::nullopt;
        total = total + *valeur * t.facteur;
    }
    return total;
}

}  // namespace

TotauxCalcules calculer_totaux(const CompteursCanon& compteurs) {
    TotauxCalcules t;
    for (const auto& r : recettes()) {
        auto nb = somme(compteurs, r.nb);
        auto couleur = somme(compteurs, r.couleur);
        if (!nb || !couleur) continue;
        t.recettes_applicables.push_back(ResultatRecette{r.nom, r.formule, *nb, *couleur});
    }
    if (t.recettes_applicables.empty()) return t;
    t.recette_retenue = t.recettes_applicables.front();
    const auto& premiere = t.recettes_applicables.front();
    const bool concordent = std::all_of(t.recettes_applicables.begin(), t.recettes_applicables.end(), [&](const auto& r) {
        return r.total_nb == premiere.total_nb && r.total_couleur == premiere.total_couleur;
    });
    if (!concordent) {
        t.avertissement =
            "ATTENTION : plusieurs recettes sont possibles et donnent des résultats différents. "
            "Comparez avec l'écran du copieur pour savoir laquelle est juste.";
    }
    return t;
}

// ---------------------------------------------------------------------------------------
// Record and summary

void completer_canon(FicheMachine& fiche, const Brut& brut) {
    if (!fiche.est_canon) {
        // A machine whose maker's counters were read gets the maker's own note instead.
        if (fiche.compteurs_constructeur) return;
        fiche.non_lu.emplace_back(
            "Machine non Canon : seuls les éléments standards (modèle, série, encre, compteur total) sont lus. "
            "Les compteurs détaillés N&B / couleur / A3 ne sont pas disponibles par cette méthode.");
        return;
    }
    const CompteursCanon compteurs = interpreter_compteurs_canon(brut);
    std::vector<std::pair<std::string, CompteurCanon>> liste;
    liste.reserve(compteurs.size());
    for (const auto& [numero, c] : compteurs) liste.emplace_back(numero.texte(), c);
    for (int n : COMPTEURS_CANON_ATTENDUS) {
        if (!compteurs.contains(NumeroCanon(static_cast<std::uint64_t>(n)))) {
            fiche.non_lu.push_back("Compteur Canon " + std::to_string(n) + " non disponible.");
        }
    }
    if (compteurs.empty()) {
        fiche.non_lu.emplace_back(
            "Aucun compteur Canon numéroté trouvé : la branche privée est vide ou son organisation est "
            "différente (voir le JSON brut).");
    }
    fiche.totaux_calcules = calculer_totaux(compteurs);
    fiche.compteurs_canon = std::move(liste);
}

namespace {

void ligne_manquant(const NumeroCanon& n) {
    console::ligne_echappee("  " + texte::a_droite(n.texte(), 4) + "  : non disponible");
}

std::string texte_nom(const Valeur& nom) { return est_nul(nom) ? std::string() : texte_valeur(nom); }

}  // namespace

void afficher_canon(const FicheMachine& fiche) {
    static const std::vector<std::pair<std::string, CompteurCanon>> aucun;
    const auto& compteurs = fiche.compteurs_canon ? *fiche.compteurs_canon : aucun;

    console::ligne_echappee();
    console::ligne_echappee("Compteurs Canon (" + std::to_string(compteurs.size()) + " lus) :");
    console::ligne_echappee("  (* = aussi affiché sur l'écran du copieur)");

    // The record's keys are in ascending order already; the expected counters that were
    // not read are merged in.
    std::vector<NumeroCanon> manquants;
    for (int n : COMPTEURS_CANON_ATTENDUS) {
        const NumeroCanon numero(static_cast<std::uint64_t>(n));
        const bool lu = std::any_of(compteurs.begin(), compteurs.end(),
                                    [&](const auto& entree) { return entree.first == numero.texte(); });
        if (!lu) manquants.push_back(numero);
    }
    std::sort(manquants.begin(), manquants.end());
    std::size_t m = 0;
    for (const auto& [cle, c] : compteurs) {
        if (const auto n = NumeroCanon::lire(cle)) {
            for (; m < manquants.size() && manquants[m] < *n; ++m) ligne_manquant(manquants[m]);
        }
        console::ligne_echappee("  " + texte::a_droite(cle, 4) + (c.affiche_ecran ? "*" : " ") + " : " +
                       texte::a_gauche(texte_valeur(c.valeur), 8) + " " + texte_nom(c.nom));
    }
    for (; m < manquants.size(); ++m) ligne_manquant(manquants[m]);

    console::ligne_echappee();
    console::ligne_echappee("Totaux calculés (à titre d'information, A3 compté double) :");
    const TotauxCalcules* t = fiche.totaux_calcules ? &*fiche.totaux_calcules : nullptr;
    if (!t || !t->recette_retenue) {
        console::ligne_echappee("  Aucune recette applicable : compteurs nécessaires manquants.");
        return;
    }
    const ResultatRecette& r = *t->recette_retenue;
    console::ligne_echappee("  Recette appliquée : " + r.recette + " (" + r.formule + ")");
    console::ligne_echappee("  Total N&B     : " + r.total_nb.decimal());
    console::ligne_echappee("  Total couleur : " + r.total_couleur.decimal());
    for (const auto& autre : t->recettes_applicables) {
        if (autre.recette == r.recette) continue;
        console::ligne_echappee("  (recette " + autre.recette + ", " + autre.formule + " : N&B " + autre.total_nb.decimal() +
                       " / couleur " + autre.total_couleur.decimal() + ")");
    }
    if (t->avertissement) console::ligne_echappee("  " + *t->avertissement);
}

}  // namespace releve::lecture

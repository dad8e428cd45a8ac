#include "lecture/canon.hpp"

#include <algorithm>
#include <tuple>

#include "commun/console.hpp"
#include "commun/texte.hpp"
#include "snmp/ber.hpp"

namespace releve::lecture {

// ---------------------------------------------------------------------------------------
// EntierExact: sign and a 128-bit magnitude held as two 64-bit halves. The Canon totals add
// at most three terms of at most 2^64 - 1 with a factor of at most 2, far below 2^128; the
// magnitude is exact as long as it stays below 2^128.

namespace {

struct Magnitude {
    std::uint64_t haut = 0;
    std::uint64_t bas = 0;
};

bool est_zero(const Magnitude& m) { return m.haut == 0 && m.bas == 0; }

bool plus_petite(const Magnitude& a, const Magnitude& b) {
    return std::tie(a.haut, a.bas) < std::tie(b.haut, b.bas);
}

Magnitude ajouter(const Magnitude& a, const Magnitude& b) {
    Magnitude r;
    r.bas = a.bas + b.bas;
    const std::uint64_t retenue = r.bas < a.bas ? 1 : 0;
    r.haut = a.haut + b.haut + retenue;
    return r;
}

// a - b with a >= b.
Magnitude soustraire(const Magnitude& a, const Magnitude& b) {
    Magnitude r;
    r.bas = a.bas - b.bas;
    const std::uint64_t emprunt = a.bas < b.bas ? 1 : 0;
    r.haut = a.haut - b.haut - emprunt;
    return r;
}

Magnitude multiplier(const Magnitude& a, std::uint32_t facteur) {
    const std::uint64_t f = facteur;
    const std::uint64_t bas_bas = (a.bas & 0xFFFFFFFFu) * f;   // each product < 2^64
    const std::uint64_t bas_haut = (a.bas >> 32) * f;
    Magnitude r;
    r.bas = bas_bas + (bas_haut << 32);
    const std::uint64_t retenue = r.bas < bas_bas ? 1 : 0;
    r.haut = a.haut * f + (bas_haut >> 32) + retenue;
    return r;
}

// Divides in place by d (< 2^32) and gives the remainder, 32 bits at a time.
std::uint32_t diviser(Magnitude& m, std::uint32_t d) {
    std::array<std::uint32_t, 4> mots{static_cast<std::uint32_t>(m.haut >> 32), static_cast<std::uint32_t>(m.haut),
                                      static_cast<std::uint32_t>(m.bas >> 32), static_cast<std::uint32_t>(m.bas)};
    std::uint64_t reste = 0;
    for (auto& mot : mots) {
        const std::uint64_t courant = (reste << 32) | mot;
        mot = static_cast<std::uint32_t>(courant / d);
        reste = courant % d;
    }
    m.haut = (std::uint64_t{mots[0]} << 32) | mots[1];
    m.bas = (std::uint64_t{mots[2]} << 32) | mots[3];
    return static_cast<std::uint32_t>(reste);
}

}  // namespace

EntierExact EntierExact::depuis(std::int64_t v) {
    EntierExact e;
    e.negatif_ = v < 0;
    // -(v + 1) + 1 keeps INT64_MIN out of signed overflow.
    e.bas_ = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    return e;
}

EntierExact EntierExact::depuis(std::uint64_t v) {
    EntierExact e;
    e.bas_ = v;
    return e;
}

std::optional<EntierExact> EntierExact::depuis(const Valeur& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return depuis(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v)) return depuis(*u);
    return std::nullopt;
}

EntierExact EntierExact::operator+(const EntierExact& autre) const {
    const Magnitude a{haut_, bas_};
    const Magnitude b{autre.haut_, autre.bas_};
    EntierExact r;
    Magnitude m;
    if (negatif_ == autre.negatif_) {
        m = ajouter(a, b);
        r.negatif_ = negatif_;
    } else if (plus_petite(a, b)) {
        m = soustraire(b, a);
        r.negatif_ = autre.negatif_;
    } else {
        m = soustraire(a, b);
        r.negatif_ = negatif_;
    }
    if (est_zero(m)) r.negatif_ = false;
    r.haut_ = m.haut;
    r.bas_ = m.bas;
    return r;
}

EntierExact EntierExact::operator*(std::uint32_t facteur) const {
    const Magnitude m = multiplier({haut_, bas_}, facteur);
    EntierExact r;
    r.haut_ = m.haut;
    r.bas_ = m.bas;
    r.negatif_ = negatif_ && !est_zero(m);
    return r;
}

EntierExact EntierExact::operator-() const {
    EntierExact r = *this;
    r.negatif_ = !negatif_ && (haut_ != 0 || bas_ != 0);
    return r;
}

std::string EntierExact::decimal() const {
    constexpr std::uint32_t MILLIARD = 1'000'000'000;
    Magnitude m{haut_, bas_};
    std::string chiffres;   // least significant first
    do {
        std::uint32_t tranche = diviser(m, MILLIARD);
        for (int i = 0; i < 9; ++i) {
            chiffres.push_back(static_cast<char>('0' + tranche % 10));
            tranche /= 10;
            if (tranche == 0 && est_zero(m)) break;   // no leading zeros on the top slice
        }
    } while (!est_zero(m));
    if (negatif_) chiffres.push_back('-');
    std::reverse(chiffres.begin(), chiffres.end());
    return chiffres;
}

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

bool nom_vide(const Valeur& nom) {
    if (est_nul(nom)) return true;
    const auto* t = texte_de(nom);
    return t && t->empty();
}

}  // namespace

TableCanon _table_canon(const Brut& brut, std::string_view racine) {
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

CompteursCanon interpreter_compteurs_canon(const Brut& brut) {
    const TableCanon tous = _table_canon(brut, OID_CANON_COMPTEURS_TOUS);
    const TableCanon ecran = _table_canon(brut, OID_CANON_COMPTEURS_ECRAN);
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

    const TableCanon noms_ecran = _table_canon(brut, OID_CANON_NOMS_ECRAN);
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
    const TableCanon noms_tous = _table_canon(brut, OID_CANON_NOMS_TOUS);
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
            if (!nom_vide(c.nom)) continue;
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
    console::ligne("  " + texte::a_droite(n.texte(), 4) + "  : non disponible");
}

std::string texte_nom(const Valeur& nom) { return est_nul(nom) ? std::string() : texte_valeur(nom); }

}  // namespace

void afficher_canon(const FicheMachine& fiche) {
    static const std::vector<std::pair<std::string, CompteurCanon>> aucun;
    const auto& compteurs = fiche.compteurs_canon ? *fiche.compteurs_canon : aucun;

    console::ligne();
    console::ligne("Compteurs Canon (" + std::to_string(compteurs.size()) + " lus) :");
    console::ligne("  (* = aussi affiché sur l'écran du copieur)");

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
        console::ligne("  " + texte::a_droite(cle, 4) + (c.affiche_ecran ? "*" : " ") + " : " +
                       texte::a_gauche(texte_valeur(c.valeur), 8) + " " + texte_nom(c.nom));
    }
    for (; m < manquants.size(); ++m) ligne_manquant(manquants[m]);

    console::ligne();
    console::ligne("Totaux calculés (à titre d'information, A3 compté double) :");
    const TotauxCalcules* t = fiche.totaux_calcules ? &*fiche.totaux_calcules : nullptr;
    if (!t || !t->recette_retenue) {
        console::ligne("  Aucune recette applicable : compteurs nécessaires manquants.");
        return;
    }
    const ResultatRecette& r = *t->recette_retenue;
    console::ligne("  Recette appliquée : " + r.recette + " (" + r.formule + ")");
    console::ligne("  Total N&B     : " + r.total_nb.decimal());
    console::ligne("  Total couleur : " + r.total_couleur.decimal());
    for (const auto& autre : t->recettes_applicables) {
        if (autre.recette == r.recette) continue;
        console::ligne("  (recette " + autre.recette + ", " + autre.formule + " : N&B " + autre.total_nb.decimal() +
                       " / couleur " + autre.total_couleur.decimal() + ")");
    }
    if (t->avertissement) console::ligne("  " + *t->avertissement);
}

}  // namespace releve::lecture

#include "lecture/machine.hpp"
#include "lecture/detail.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "lecture/canon.hpp"
#include "lecture/consommables.hpp"

namespace releve::lecture {

using namespace detail;

namespace {

constexpr std::size_t MAXIMUM_PAR_RACINE = 20000;
constexpr std::string_view PREFIXE_CANON = "1.3.6.1.4.1.1602.";
constexpr std::string_view PREFIXE_ENTREPRISES = "1.3.6.1.4.1.";

std::string oid_branche(std::string_view nom) {
    for (const auto& b : BRANCHES) {
        if (b.nom == nom) return std::string(b.oid);
    }
    return {};
}

std::vector<std::string> construire_racines() {
    std::vector<std::string> r;
    r.reserve(57);
    r.push_back(oid_branche("systeme"));
    r.push_back(oid_branche("peripheriques"));
    const auto imprimante = oid_branche("imprimante_standard");
    for (int n = 1; n <= 31; ++n) r.push_back(imprimante + "." + std::to_string(n));
    const auto canon = oid_branche("canon_prive");
    for (int n = 1; n <= 20; ++n) r.push_back(canon + ".1." + std::to_string(n));
    for (int n = 2; n <= 5; ++n) r.push_back(canon + "." + std::to_string(n));
    return r;
}

// The walks of one lire_branches call: the calling thread and up to TAILLE_POOL - 1 workers of
// the run take the roots in order, one at a time, each walk with a socket borrowed for it. A
// walk's outcome goes to its root's slot; the calling thread takes the slots in root order.
// Plain slots rather than promises: a promise's first value costs a system call (its once
// flag), which is one per root of every machine.
struct Marche {
    struct Case {
        std::optional<snmp::Parcours> parcours;
        std::exception_ptr erreur;
        std::atomic<bool> prete{false};
    };

    explicit Marche(std::vector<const std::string*> r) : racines(std::move(r)), cases(racines.size()) {}

    void remplir(std::size_t i, const snmp::BornesParcours& bornes, const snmp::ClientSnmp& client) {
        // A failure of the walk (Interruption included: it is not a std::exception) goes to
        // the calling thread, which throws it when it takes this root.
        try {
            cases[i].parcours.emplace(client.parcourir(*racines[i], bornes));
        } catch (...) {
            cases[i].erreur = std::current_exception();
        }
        cases[i].prete.store(true, std::memory_order_release);
        std::lock_guard verrou(mutex);
        if (attendue == i) fini.notify_all();
    }

    bool prete(std::size_t i) const { return cases[i].prete.load(std::memory_order_acquire); }

    snmp::Parcours prendre(std::size_t i) {
        if (!prete(i)) {
            std::unique_lock verrou(mutex);
            attendue = i;
            fini.wait(verrou, [&] { return prete(i); });
            attendue = AUCUNE;
        }
        if (cases[i].erreur) std::rethrow_exception(cases[i].erreur);
        return std::move(*cases[i].parcours);
    }

    static constexpr std::size_t AUCUNE = static_cast<std::size_t>(-1);
    const std::vector<const std::string*> racines;
    std::vector<Case> cases;
    std::atomic<std::size_t> suivante{0};
    std::atomic<bool> arret{false};
    std::mutex mutex;
    std::condition_variable fini;
    std::size_t attendue = AUCUNE;  // the root the calling thread waits for
    std::size_t en_cours = 0;       // workers handed over and not finished yet
};

// Stops the walks on the way out and waits for the workers, so that no walk outlives the call,
// whether it ends normally, on a failure of a walk or on an interruption. Roots not started
// yet are dropped; walks under way finish their current exchange first.
class FinDesMarches {
public:
    explicit FinDesMarches(Marche& marche) : marche_(marche) {}
    ~FinDesMarches() {
        marche_.arret.store(true);
        std::unique_lock verrou(marche_.mutex);
        marche_.fini.wait(verrou, [this] { return marche_.en_cours == 0; });
    }
    FinDesMarches(const FinDesMarches&) = delete;
    FinDesMarches& operator=(const FinDesMarches&) = delete;

private:
    Marche& marche_;
};

bool branche_canon_presente(const Brut& brut) {
    for (const auto& [oid, valeur] : brut) {
        if (oid.starts_with(PREFIXE_CANON)) return true;
    }
    return false;
}

// The seventh arc of an enterprise OID text, or the empty text when there is none.
std::string_view numero_entreprise(std::string_view oid) {
    std::size_t debut = 0;
    for (int arc = 0; arc < 6; ++arc) {
        const auto point = oid.find('.', debut);
        if (point == std::string_view::npos) return {};
        debut = point + 1;
    }
    const auto fin = oid.find('.', debut);
    return oid.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
}

// The enterprise number of a sysObjectID value, or the empty text when it has none.
std::string_view numero_de(const Valeur& sys_object_id) {
    const auto* oid = texte_de(sys_object_id);
    if (!oid || !oid->starts_with(PREFIXE_ENTREPRISES)) return {};
    return numero_entreprise(*oid);
}

const Marque* carte_de(const snmp::ValeursLues& identite) {
    const auto* oid = snmp::trouver(identite, snmp::OID_SYS_OBJECT_ID);
    const auto numero = oid ? numero_de(*oid) : std::string_view{};
    return numero.empty() ? nullptr : carte_constructeur(numero);
}

}  // namespace

const std::vector<std::string>& racines_a_lire() {
    static const std::vector<std::string> racines = construire_racines();
    return racines;
}

LectureBranches lire_branches(const snmp::ClientSnmp& client, const std::vector<std::string>& racines,
                              const Progres& progres, const std::vector<std::string>& racines_constructeur,
                              std::size_t budget_octets, MoyensLecture* moyens,
                              std::chrono::steady_clock::time_point echeance) {
    LectureBranches lecture;
    std::optional<MoyensLecture> propres;
    if (moyens == nullptr) moyens = &propres.emplace(1);
    snmp::BudgetOctets budget(budget_octets);
    const snmp::BornesParcours bornes{.maximum = MAXIMUM_PAR_RACINE,
                                      .budget = &budget,
                                      .echeance = echeance,
                                      .abandon = &moyens->abandon(),
                                      .canaux = &moyens->canaux()};

    std::vector<const std::string*> toutes;
    for (const auto* liste : {&racines, &racines_constructeur})
        for (const auto& racine : *liste) toutes.push_back(&racine);
    Marche marche(std::move(toutes));

    // Declared after everything the workers use: on any way out it runs first.
    FinDesMarches fin(marche);
    // Takes the next root not started yet; false when none is left or the walks are stopped.
    const auto marcher_une = [&client, &marche, &bornes] {
        const std::size_t i = marche.suivante.fetch_add(1);
        if (i >= marche.racines.size() || marche.arret.load()) return false;
        marche.remplir(i, bornes, client);
        return true;
    };
    const auto ouvrier = [&marche, &marcher_une] {
        while (marcher_une()) {
        }
        std::lock_guard verrou(marche.mutex);
        --marche.en_cours;
        marche.fini.notify_all();
    };
    // The calling thread is one of the TAILLE_POOL walkers: rather than sleeping until each
    // root's walk ends (a wake-up per root), it walks roots itself and takes the results that
    // are ready between two of its own walks.
    const std::size_t aides = marche.racines.empty() ? 0 : std::min(TAILLE_POOL, marche.racines.size()) - 1;
    for (std::size_t n = 0; n < aides; ++n) {
        {
            std::lock_guard verrou(marche.mutex);
            ++marche.en_cours;
        }
        try {
            moyens->ouvriers().confier(ouvrier);
        } catch (...) {
            std::lock_guard verrou(marche.mutex);
            --marche.en_cours;
            throw;
        }
    }

    // Results are taken in root order whichever thread walked them: the standard roots go to
    // brut with a progress call each, the maker's subtrees to their own record.
    std::size_t prises = 0;
    const auto ranger = [&](std::size_t i) {
        auto parcours = marche.prendre(i);
        if (parcours.probleme && *parcours.probleme == snmp::PROBLEME_ECHEANCE) lecture.hors_delai = true;
        if (i < racines.size()) {
            for (auto& [oid, valeur] : parcours.resultats) lecture.brut.ajouter(std::move(oid), std::move(valeur));
            if (parcours.probleme) ++lecture.incompletes;
            if (progres) progres();
            return;
        }
        auto& c = lecture.constructeur;
        for (auto& [oid, valeur] : parcours.resultats) c.valeurs.ajouter(std::move(oid), std::move(valeur));
        // A maker's table cut short is no table to bill from: an early end counts as a problem here.
        if (!parcours.probleme) parcours.probleme = std::move(parcours.arret);
        if (parcours.probleme)
            c.problemes.emplace_back(racines_constructeur[i - racines.size()], std::move(*parcours.probleme));
    };
    while (marcher_une()) {
        while (prises < marche.racines.size() && marche.prete(prises)) ranger(prises++);
    }
    while (prises < marche.racines.size()) ranger(prises++);
    if (!racines_constructeur.empty() && progres) progres();
    return lecture;
}

std::optional<std::chrono::steady_clock::duration> duree_lecture_reglee() {
    const auto texte = plateforme::variable_environnement(VARIABLE_DUREE_LECTURE);
    if (!texte || texte->empty()) return std::nullopt;
    double secondes = 0;
    const auto [fin, ec] = std::from_chars(texte->data(), texte->data() + texte->size(), secondes);
    if (ec != std::errc() || fin != texte->data() + texte->size() ||
        !(secondes >= DUREE_LECTURE_MIN.count() && secondes <= DUREE_LECTURE_MAX.count()))
        throw ValeurInvalide(std::string(VARIABLE_DUREE_LECTURE) + " refusée (« " + texte::extrait(*texte, 40) +
                             " ») : un nombre de secondes de " + std::to_string(DUREE_LECTURE_MIN.count()) + " à " +
                             std::to_string(DUREE_LECTURE_MAX.count()) + " est attendu.");
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secondes));
}

std::chrono::steady_clock::duration duree_maximale_lecture() {
    // Refused before the first packet by the runs (duree_lecture_reglee); a value that slips
    // through here only keeps the default.
    static const std::chrono::steady_clock::duration resolue = []() -> std::chrono::steady_clock::duration {
        try {
            return duree_lecture_reglee().value_or(DUREE_MAXIMALE_LECTURE);
        } catch (const ValeurInvalide&) {
            return DUREE_MAXIMALE_LECTURE;
        }
    }();
    return resolue;
}

MoyensLecture::MoyensLecture(std::size_t lectures)
    : ouvriers_((TAILLE_POOL - 1) * std::max<std::size_t>(lectures, 1)) {}

MoyensLecture::~MoyensLecture() = default;

std::optional<std::string> deviner_marque(const Valeur& sys_object_id, const Valeur& sys_descr,
                                          bool branche_canon_presente) {
    if (branche_canon_presente) return "Canon";

    // An agent may answer sysObjectID or sysDescr with an integer or another kind of value:
    // such a value says nothing about the maker, so it is passed over like a null.
    if (const auto numero = numero_de(sys_object_id); !numero.empty()) {
        if (const auto* marque = marque_par_numero(numero)) return std::string(marque->nom);
    }

    if (const auto* descr = texte_de(sys_descr); descr && !descr->empty()) {
        const auto descr_min = texte::minuscules(*descr);
        for (const auto mot : MARQUES_PAR_TEXTE) {
            if (texte::contient(descr_min, texte::minuscules(mot))) return std::string(mot);
        }
    }
    return std::nullopt;
}

namespace detail {

Valeur premiere_valeur(const Brut& brut, std::string_view prefixe) {
    // The first usable value in OID order is the smallest OID among the column's usable
    // entries: one pass and only the column's keys, instead of sorting the whole map.
    const Brut::Entree* meilleure = nullptr;
    for (const auto& entree : brut) {
        const auto& [oid, valeur] = entree;
        if (!snmp::sous_racine(oid, prefixe)) continue;
        if (est_nul_ou_vide(valeur)) continue;
        // Strictly smaller only: among equal keys the first inserted stays, as a stable sort would.
        if (meilleure == nullptr || snmp::cle_inferieure(oid, meilleure->first)) meilleure = &entree;
    }
    return meilleure ? meilleure->second : ABSENT;
}
}  // namespace detail

std::string _ou_nd(const Valeur& v) {
    return est_nul_ou_vide(v) ? "non disponible" : texte_valeur(v);
}

namespace detail {

void completer_fiche(FicheMachine& fiche, const snmp::ValeursLues& identite, LectureBranches lecture) {
    auto valeur_identite = [&](const char* oid) {
        const auto* v = snmp::trouver(identite, oid);
        return v ? *v : ABSENT;
    };
    auto sys_descr = valeur_identite(snmp::OID_SYS_DESCR);
    auto sys_object_id = valeur_identite(snmp::OID_SYS_OBJECT_ID);
    auto sys_name = valeur_identite(snmp::OID_SYS_NAME);

    if (lecture.incompletes > 0) {
        fiche.avertissements.push_back("Lecture incomplète de " + std::to_string(lecture.incompletes) +
                                       " branche(s) : la machine a parfois cessé de répondre.");
    }

    fiche.brut = std::move(lecture.brut);
    const Brut& brut = *fiche.brut;

    fiche.marque = deviner_marque(sys_object_id, sys_descr, branche_canon_presente(brut));
    fiche.est_canon = fiche.marque == "Canon";

    fiche.sys_descr = sys_descr;
    fiche.sys_object_id = std::move(sys_object_id);
    fiche.nom_reseau = std::move(sys_name);

    // An integer 0 is what some agents give for a name they do not have.
    fiche.modele = premiere_valeur(brut, OID_PRT_NOM);
    if (est_vide_ou_zero(fiche.modele)) fiche.modele = premiere_valeur(brut, OID_HR_DEVICE_DESCR);
    if (est_vide_ou_zero(fiche.modele)) fiche.modele = std::move(sys_descr);

    fiche.numero_serie = premiere_valeur(brut, OID_PRT_SERIE);

    // Only an integer is a counter; a text at the first instance is not replaced by a later one.
    auto compteur = premiere_valeur(brut, OID_PRT_COMPTEUR_TOTAL);
    fiche.compteur_total_standard = est_entier(compteur) ? std::move(compteur) : ABSENT;

    auto consommables = interpreter_consommables(brut);
    fiche.encres = std::move(consommables.encres);
    fiche.bacs_recuperateurs = std::move(consommables.bacs_recuperateurs);
    fiche.autres_consommables = std::move(consommables.autres_consommables);

    if (!fiche.marque) fiche.non_lu.emplace_back("Marque non reconnue (voir sys_descr dans le fichier JSON).");
    if (est_nul(fiche.numero_serie) || entiers_egaux(fiche.numero_serie, Valeur{std::int64_t{0}})) {
        fiche.non_lu.emplace_back("Numéro de série non communiqué par la machine.");
    }
    if (est_nul(fiche.compteur_total_standard)) fiche.non_lu.emplace_back("Compteur total standard non disponible.");

    for (auto& note : notes_encres_manquantes(fiche.encres)) fiche.non_lu.push_back(std::move(note));

    // The maker's counters are known before the Canon block, which leaves out its non-Canon
    // note when they were read; the maker's notes follow.
    auto notes_constructeur = completer_constructeur(fiche, carte_de(identite), lecture.constructeur);
    completer_canon(fiche, brut);
    for (auto& note : notes_constructeur) fiche.non_lu.push_back(std::move(note));
    if (lecture.hors_delai) {
        const auto secondes = std::chrono::duration_cast<std::chrono::seconds>(duree_maximale_lecture()).count();
        fiche.non_lu.push_back("Lecture arrêtée au bout de " + std::to_string(secondes) +
                               " s (durée maximale pour une machine) : des valeurs manquent.");
    }
}
}  // namespace detail

FicheMachine lire_machine(const std::string& ip, const snmp::ReglagesSnmp& reglages, const Progres& progres,
                          MoyensLecture* moyens) {
    FicheMachine fiche;
    fiche.ip = ip;
    const auto echeance = std::chrono::steady_clock::now() + duree_maximale_lecture();
    std::optional<MoyensLecture> propres;
    if (moyens == nullptr) moyens = &propres.emplace(1);

    std::optional<snmp::Ouverture> ouverture;
    try {
        ouverture.emplace(snmp::ouvrir_client(ip, reglages, &moyens->canaux()));
    } catch (const ErreurSnmp& e) {
        fiche.erreur = e.what();
        return fiche;
    }

    fiche.repond = true;
    fiche.version_snmp = snmp::nom_version(ouverture->client.version());
    try {
        const auto* carte = carte_de(ouverture->identite);
        auto lecture = lire_branches(ouverture->client, racines_a_lire(), progres,
                                     carte ? racines_constructeur(*carte) : std::vector<std::string>{},
                                     BUDGET_OCTETS_MACHINE, moyens, echeance);
        completer_fiche(fiche, ouverture->identite, std::move(lecture));
    } catch (const std::bad_alloc&) {
        // The handler runs once the walks' values are freed: room again for a message.
        throw std::runtime_error("mémoire insuffisante pour lire cette machine");
    }
    return fiche;
}

}  // namespace releve::lecture

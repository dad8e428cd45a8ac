/*
 * Checks and stores a customer's document in two passes. The router calls verifier_entetes on the
 * headers alone, so a missing or unknown bearer token, or a content type other than JSON, is
 * answered before the body is read. Once the body has arrived, recevoir takes a slot in the shared
 * en_cours_ counter, looks the token up again, parses the body under the configured limits and
 * hands it to the store, which tells a new document from one it already holds. A database outage
 * becomes a 503 with Retry-After, and a refused document carries the status chosen by the parser.
 */
#include "ingestion/reception.hpp"

#include "journal.hpp"

namespace nubro::ingestion {

using http::Reponse;
using http::Requete;

namespace {

// A 401 carries the challenge header naming the Bearer scheme, as HTTP requires for that status.
Reponse non_autorise(const std::string& raison) {
    auto r = Reponse::texte(401, raison);
    r.entetes.emplace_back("WWW-Authenticate", "Bearer");
    return r;
}

// "Bearer <token>", the scheme in any case as HTTP allows.
std::optional<std::string> jeton_porteur(const Requete& r) {
    const auto a = r.entete("authorization");
    // Seven characters is the scheme plus its space, so "Bearer" alone gives no token.
    if (!a || a->size() < 7) return std::nullopt;
    std::string schema = a->substr(0, 7);
    for (auto& c : schema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (schema != "bearer ") return std::nullopt;
    auto jeton = a->substr(7);
    while (!jeton.empty() && jeton.front() == ' ') jeton.erase(0, 1);
    while (!jeton.empty() && jeton.back() == ' ') jeton.pop_back();
    // A value of only spaces after the scheme trims to an empty string, which is still returned
    // and looked up.
    return jeton;
}

bool type_json(const Requete& r) {
    auto t = r.entete("content-type").value_or("");
    // Parameters after ';' are dropped and trailing spaces trimmed before the lowercase
    // comparison, so "Application/JSON ; charset=utf-8" becomes "application/json" and passes.
    if (const auto i = t.find(';'); i != std::string::npos) t.resize(i);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == "application/json";
}

}  // namespace

Reception::Reception(stockage::Depot& depot, ReglagesReception reglages) : depot_(depot), reglages_(reglages) {}

void Reception::enregistrer_routes(http::Routeur& routeur) {
    http::Route route;
    route.methode = "POST";
    route.chemin = CHEMIN_RELEVE;
    // The route gets the same body limit that the parser enforces, and avant_corps gets the check
    // that needs only the headers.
    route.corps_max = reglages_.limites.corps_max;
    route.avant_corps = [this](const Requete& r) { return verifier_entetes(r); };
    route.gestionnaire = [this](const Requete& r) { return recevoir(r); };
    routeur.ajouter(std::move(route));
}

Reponse Reception::indisponible(const std::string& raison) const {
    auto r = Reponse::texte(503, raison);
    // The delay is in whole seconds, taken from reessayer_apres (60 by default).
    r.entetes.emplace_back("Retry-After", std::to_string(reglages_.reessayer_apres.count()));
    return r;
}

std::optional<std::int64_t> Reception::client(const Requete& r) const {
    const auto jeton = jeton_porteur(r);
    if (!jeton) return std::nullopt;
    return depot_.client_du_jeton(*jeton);
}

std::optional<Reponse> Reception::verifier_entetes(const Requete& r) const {
    // Presence is checked before the lookup, so a request without a token never reaches the
    // database.
    if (!jeton_porteur(r)) return non_autorise("jeton d'accès manquant");
    try {
        // The lookup may throw BaseIndisponible, so an outage gives 503 rather than a misleading
        // 401.
        if (!client(r)) return non_autorise("jeton d'accès inconnu ou révoqué");
    } catch (const stockage::BaseIndisponible& e) {
        journal(std::string("base indisponible : ") + e.what());
        return indisponible("service momentanément indisponible, réessayez plus tard");
    }
    if (!type_json(r)) return Reponse::texte(415, "type de contenu refusé : application/json attendu");
    return std::nullopt;
}

Reponse Reception::recevoir(const Requete& r) {
    // Counted first: past the limit nothing else is done, not even the token's lookup.
    struct Compte {
        std::atomic<int>& n;
        int valeur;
        // valeur counts this request among those in progress. With en_cours_max at 8, the ninth
        // concurrent call sees 9 and gets 503. The destructor releases the slot on every return
        // and exception path, refusals included.
        explicit Compte(std::atomic<int>& a) : n(a), valeur(++a) {}
        ~Compte() { --n; }
    } compte(en_cours_);
    if (compte.valeur > reglages_.en_cours_max) return indisponible("service surchargé, réessayez plus tard");

    try {
        // Checked again: the token may have been revoked while its body was on its way.
        const auto id = client(r);
        if (!id) return non_autorise("jeton d'accès inconnu ou révoqué");
        // recevoir can be called without verifier_entetes having run, so it repeats the
        // content-type check itself.
        if (!type_json(r)) return Reponse::texte(415, "type de contenu refusé : application/json attendu");
        stockage::DocumentRecu d;
        try {
            // Only RefusDocument is turned into an answer here; any other exception from the
            // parser leaves recevoir.
            d = analyser_document(r.corps, reglages_.limites);
        } catch (const RefusDocument& e) {
            journal("client " + std::to_string(*id) + " : document refusé (" + e.what() + ")");
            return Reponse::texte(e.statut(), std::string("document refusé : ") + e.what());
        }
        // The raw body is stored with the parsed document. A repeat answers 200 instead of 201, so
        // a sender that retries after a lost answer still sees success.
        const auto resultat = depot_.enregistrer(*id, d, r.corps);
        const bool nouveau = resultat == stockage::Enregistrement::nouveau;
        // The identifier comes from the client, so it is escaped and cut to 64 characters before
        // it is logged.
        journal("client " + std::to_string(*id) + " : document " + texte_client(d.identifiant, 64) +
                (nouveau ? " reçu, " + std::to_string(d.machines.size()) + " machine(s)" : " déjà reçu"));
        return Reponse::texte(nouveau ? 201 : 200, nouveau ? "document reçu" : "document déjà reçu");
    } catch (const stockage::BaseIndisponible& e) {
        journal(std::string("base indisponible : ") + e.what());
        return indisponible("service momentanément indisponible, réessayez plus tard");
    }
}

}  // namespace nubro::ingestion

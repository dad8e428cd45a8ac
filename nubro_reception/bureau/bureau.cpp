/*
 * Serves the staff desk under /bureau: sign-in, the lists of customers and machines, billing by
 * period as HTML or CSV, alerts and their thresholds, and creation of a customer with its upload
 * token. traiter is the single entry point. It serves the style sheet and sign-in page to anyone,
 * then requires a session found by Acces, and sends GETs to lire and POSTs to ecrire, which first
 * checks the session's form token. Alerts are cached behind a mutex under a key built from the
 * upload state, the thresholds and the hour.
 */
#include "bureau/bureau.hpp"

#include <charconv>
#include <ctime>

#include "administration/administration.hpp"
#include "bureau/calculs.hpp"
#include "bureau/pages.hpp"
#include "bureau/texte.hpp"
#include "journal.hpp"

namespace nubro::bureau {

namespace {

using http::Reponse;
using http::Requete;
using stockage::SessionBureau;

// The whole value must be a base-10 integer: "12" gives 12, while "12a", an empty value or an
// absent name give nullopt; from_chars also refuses a leading '+'.
std::optional<std::int64_t> entier(const std::map<std::string, std::string>& p, const std::string& nom) {
    const auto i = p.find(nom);
    if (i == p.end()) return std::nullopt;
    std::int64_t v = 0;
    const auto* fin = i->second.data() + i->second.size();
    const auto [q, ec] = std::from_chars(i->second.data(), fin, v);
    if (ec != std::errc() || q != fin) return std::nullopt;
    return v;
}

// An absent field reads as empty text.
std::string valeur(const std::map<std::string, std::string>& p, const std::string& nom) {
    const auto i = p.find(nom);
    return i == p.end() ? std::string() : i->second;
}

std::string td_n(std::optional<std::int64_t> n) { return "<td class=\"n\">" + nombre(n) + "</td>"; }

Reponse introuvable(const SessionBureau& s, const std::string& quoi) {
    return page(404, quoi + " introuvable", "<p><a href=\"/bureau/\">Retour à la liste des clients</a></p>", &s);
}

// Every POST form on a session page carries this hidden token, and ecrire compares it with the
// session's own.
std::string champ_jeton(const SessionBureau& s) {
    return "<input type=\"hidden\" name=\"jeton\" value=\"" + html(s.jeton_formulaires) + "\">";
}

// The previous calendar month, the usual billing period.
std::pair<std::string, std::string> mois_precedent() {
    const std::time_t t = std::time(nullptr);
    std::tm u{};
    gmtime_r(&t, &u);
    int annee = u.tm_year + 1900, mois = u.tm_mon;  // tm_mon is 0-based: this is last month's number
    // January gives 0, which becomes December of the year before.
    if (mois == 0) {
        mois = 12;
        --annee;
    }
    static constexpr int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dernier = jours[mois - 1];
    // Gregorian leap rule: run in March 2024, the period is 2024-02-01 to 2024-02-29; run in March
    // 2100, February keeps 28 days.
    if (mois == 2 && ((annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0)) dernier = 29;
    char debut[48], fin[48];
    std::snprintf(debut, sizeof debut, "%04d-%02d-01", annee, mois);
    std::snprintf(fin, sizeof fin, "%04d-%02d-%02d", annee, mois, dernier);
    return {debut, fin};
}

// Each consumable goes on its own line. One is marked low when its percentage is known, not
// negative and below the threshold, except the bac_recuperateur kind, which is never marked. With
// a threshold of 10, 7 % is low and 10 % is not; a missing or negative percentage shows "?".
std::string consommables(const std::vector<stockage::NiveauBureau>& niveaux, std::int64_t seuil) {
    std::string r;
    for (const auto& n : niveaux) {
        if (!r.empty()) r += "<br>";
        const bool bas = n.genre != "bac_recuperateur" && n.pourcent && *n.pourcent >= 0 && *n.pourcent < seuil;
        r += std::string(bas ? "<span class=\"bas\">" : "<span>") + html(n.description) + " : " +
             (n.pourcent && *n.pourcent >= 0 ? std::to_string(*n.pourcent) + " %" : "?") + "</span>";
    }
    return r;
}

}  // namespace

std::string csv_facturation(const std::vector<stockage::LigneFacturation>& lignes) {
    // Written straight into one text, row after row: 20,000 machines make 320,000 cells.
    std::string r = document_csv({{"Client", "Marque", "Modèle", "Numéro de série", "Adresse IP", "Premier relevé",
                                   "Dernier relevé", "N&B début", "N&B fin", "Pages N&B", "Couleur début",
                                   "Couleur fin", "Pages couleur", "Grand format début", "Grand format fin",
                                   "Pages grand format"}});
    // About 160 bytes are reserved per row, so appending rows rarely reallocates.
    r.reserve(r.size() + lignes.size() * 160);
    for (const auto& l : lignes) {
        const auto& m = l.machine;
        bool premiere = true;
        // Puts ';' before every cell but the first, so each row has the header's 16 cells: 7 fixed
        // cells plus 3 for each of 3 counters.
        auto cellule = [&](const std::string& c) {
            if (!premiere) r += ';';
            premiere = false;
            r += c;
        };
        cellule(cellule_csv(m.client));
        cellule(cellule_csv(m.marque.value_or("")));
        cellule(cellule_csv(m.modele.value_or("")));
        cellule(cellule_csv(m.numero_serie.value_or("")));
        cellule(cellule_csv(m.ip));
        cellule(cellule_csv(l.premier_le));
        cellule(cellule_csv(l.dernier_le));
        // Pointers to members walk the three counters in the header's order, giving start, end and
        // pages for each.
        for (const auto compteur : {&stockage::Compteurs::noir_et_blanc, &stockage::Compteurs::couleur,
                                    &stockage::Compteurs::grand_format}) {
            cellule(cellule_csv(l.premier.*compteur));
            cellule(cellule_csv(l.dernier.*compteur));
            cellule(cellule_csv(pages_entre(l.premier.*compteur, l.dernier.*compteur)));
        }
        // Rows end in CRLF.
        r += "\r\n";
    }
    return r;
}

Bureau::Bureau(stockage::Depot& depot, ReglagesBureau reglages)
    : depot_(depot), reglages_(std::move(reglages)), acces_(depot, reglages_.acces) {}

void Bureau::enregistrer_routes(http::Routeur& routeur) {
    // Both /bureau/ routes pass everything to traiter, which dispatches on the exact path itself.
    auto tout = [this](const Requete& r) { return traiter(r); };
    auto accueil = [](const Requete&) { return redirection("/bureau/"); };
    // The bare /bureau only redirects to /bureau/.
    routeur.ajouter({"GET", "/bureau", accueil, {}, 0});
    routeur.ajouter({"GET", "/bureau/", tout, {}, 0});
    routeur.ajouter({"POST", "/bureau/", tout, {}, 16 * 1024});
}

Reponse Bureau::traiter(const Requete& r) {
    try {
        // The style sheet and the sign-in page are answered before any session check, so a visitor
        // without a session can load them.
        if (r.chemin == "/bureau/style.css" && r.methode == "GET") return feuille_de_style();
        if (r.chemin == "/bureau/connexion") return connexion(r);
        // Only the session cookie opens the rest; an Authorization header is never read here.
        const auto s = acces_.session(r);
        if (!s) {
            // A GET without a session is redirected; a POST gets the sign-in page with status 403
            // and a message instead.
            if (r.methode == "GET") return redirection("/bureau/connexion");
            return page_connexion(403, "Votre session a pris fin : reconnectez-vous.");
        }
        return r.methode == "POST" ? ecrire(r, *s) : lire(r, *s);
    } catch (const stockage::BaseIndisponible& e) {
        journal(std::string("bureau : base indisponible : ") + texte_client(e.what(), 300));
        Reponse p = page(503, "Base de données indisponible", "<p>Réessayez dans un instant.</p>", nullptr);
        p.entetes.emplace_back("Retry-After", "30");
        return p;
    }
}

Reponse Bureau::page_connexion(int statut, const std::string& message) {
    // A fresh token is made for each rendering and goes both in the hidden field and in the
    // one-hour sign-in cookie. Being hex, it is inserted without escaping.
    const auto jeton = jeton_aleatoire();
    std::string c;
    if (!message.empty()) c += "<p class=\"erreur\">" + html(message) + "</p>";
    c += "<form method=\"post\" action=\"/bureau/connexion\" class=\"connexion\">"
         "<input type=\"hidden\" name=\"jeton\" value=\"" + jeton + "\">"
         "<label>Identifiant<input name=\"nom\" autocomplete=\"username\" required autofocus></label>"
         "<label>Mot de passe<input name=\"mot_de_passe\" type=\"password\" autocomplete=\"current-password\" required></label>"
         "<button type=\"submit\">Se connecter</button></form>";
    Reponse p = page(statut, "Connexion", c, nullptr);
    p.entetes.emplace_back("Set-Cookie", acces_.cookie_connexion(jeton));
    return p;
}

Reponse Bureau::connexion(const Requete& r) {
    if (r.methode == "GET") {
        // A visitor already signed in goes straight to the customer list.
        if (acces_.session(r)) return redirection("/bureau/");
        return page_connexion(200, {});
    }
    const auto f = lire_formulaire(r.corps);
    // The sign-in form's token against its cookie: another site cannot sign a browser in.
    const auto cookies = lire_cookies(r.entete("cookie").value_or(""));
    const auto c = cookies.find(COOKIE_CONNEXION);
    if (c == cookies.end() || !memes_jetons(c->second, valeur(f, "jeton")))
        return page_connexion(403, "Formulaire expiré : saisissez à nouveau vos identifiants.");
    const auto nom = valeur(f, "nom");
    const auto mot_de_passe = valeur(f, "mot_de_passe");
    // Out-of-range lengths get the same 401 and message as a wrong password, without reaching the
    // hashing.
    if (nom.empty() || nom.size() > 200 || mot_de_passe.size() > 1024)
        return page_connexion(401, "Identifiant ou mot de passe incorrect.");
    const auto adresse = acces_.adresse(r);
    const auto issue = acces_.se_connecter(nom, mot_de_passe, adresse);
    // Each outcome is logged with the name cut to 60 characters and the address to 64.
    if (issue.issue == Issue::trop_de_tentatives) {
        journal("bureau : connexion bloquée pour " + texte_client(nom, 60) + " depuis " + texte_client(adresse, 64));
        return page_connexion(429, "Trop de tentatives de connexion : réessayez dans un quart d'heure.");
    }
    if (issue.issue == Issue::refusee) {
        journal("bureau : connexion refusée pour " + texte_client(nom, 60) + " depuis " + texte_client(adresse, 64));
        return page_connexion(401, "Identifiant ou mot de passe incorrect.");
    }
    journal("bureau : connexion de " + texte_client(nom, 60) + " depuis " + texte_client(adresse, 64));
    // On success the session cookie is set and the sign-in cookie is removed in the same response.
    Reponse p = redirection("/bureau/");
    p.entetes.emplace_back("Set-Cookie", acces_.cookie_session(issue.cookie));
    p.entetes.emplace_back("Set-Cookie", acces_.cookie_efface(COOKIE_CONNEXION));
    return p;
}

Reponse Bureau::lire(const Requete& r, const SessionBureau& s) {
    // Paths are matched exactly; any other GET under /bureau/ gets the 404 page at the end.
    if (r.chemin == "/bureau/") return clients(s);
    if (r.chemin == "/bureau/client") return client(r, s);
    if (r.chemin == "/bureau/machine") return machine(r, s);
    if (r.chemin == "/bureau/facturation") return facturation(r, s, false);
    if (r.chemin == "/bureau/facturation.csv") return facturation(r, s, true);
    if (r.chemin == "/bureau/alertes") return alertes(s);
    if (r.chemin == "/bureau/nouveau-client") return nouveau_client(s);
    return page(404, "Page introuvable", "<p><a href=\"/bureau/\">Retour à la liste des clients</a></p>", &s);
}

Reponse Bureau::ecrire(const Requete& r, const SessionBureau& s) {
    // The token check comes before every action, sign-out included, so no POST route runs without
    // the session's token.
    const auto f = lire_formulaire(r.corps);
    // The session's own token, which only its pages carry: a form posted from elsewhere has none.
    if (!memes_jetons(valeur(f, "jeton"), s.jeton_formulaires))
        return page(403, "Formulaire refusé",
                    "<p class=\"erreur\">Ce formulaire n'a pas été envoyé par une page de cette session : "
                    "rechargez la page et recommencez.</p>",
                    &s);
    // Sign-out closes the stored session, then clears the browser's cookie.
    if (r.chemin == "/bureau/deconnexion") {
        acces_.se_deconnecter(r);
        journal("bureau : déconnexion de " + texte_client(s.compte, 60));
        Reponse p = redirection("/bureau/connexion");
        p.entetes.emplace_back("Set-Cookie", acces_.cookie_efface(COOKIE_SESSION));
        return p;
    }
    if (r.chemin == "/bureau/clients") return creer_client(r, f, s);
    if (r.chemin == "/bureau/config_envoi") return config_envoi(f);
    if (r.chemin == "/bureau/seuils") return changer_seuils(f, s);
    return page(404, "Page introuvable", "", &s);
}

std::shared_ptr<const Alertes> Bureau::alertes_a_jour(const Seuils& s,
                                                      const std::vector<stockage::ClientBureau>& clients) {
    // Alerts change only when a document arrives, a token is made or revoked, a threshold moves,
    // or time passes: the same key, the same alerts, without going over every machine again.
    const auto etat = stockage::etat_des_envois(depot_);
    // The last part is the first 13 characters of the UTC time. If that time is written
    // "2024-05-03 14:22:10", they give "2024-05-03 14", so a cached entry lasts at most until the
    // hour changes.
    const std::string cle = etat + "|" + std::to_string(s.niveau_pourcent) + "|" + std::to_string(s.silence_jours) +
                            "|" + stockage::maintenant_utc().substr(0, 13);
    {
        std::lock_guard g(verrou_alertes_);
        // A hit returns the shared snapshot without going over the machines again.
        if (alertes_ && cle_alertes_ == cle) return alertes_;
    }
    // The alerts are computed outside the lock, so other requests are not held. Two requests with
    // a stale key may both compute, and the last one stored stays.
    auto a = std::make_shared<const Alertes>(bureau::alertes(depot_, s, clients));
    std::lock_guard g(verrou_alertes_);
    cle_alertes_ = cle;
    alertes_ = a;
    // A shared_ptr to const lets each caller keep its snapshot even after the cache is replaced.
    return a;
}

Reponse Bureau::clients(const SessionBureau& s) {
    const auto liste = stockage::clients_bureau(depot_);
    // The snapshot is copied, then counted per customer id.
    const auto a = *alertes_a_jour(seuils(depot_), liste);
    const auto par_client = a.par_client();
    std::string c = "<p><a class=\"bouton\" href=\"/bureau/nouveau-client\">Nouveau client</a></p>"
                    "<table><thead><tr><th>Client</th><th>Dernier relevé</th><th class=\"n\">Machines</th>"
                    "<th class=\"n\">Alertes</th><th>Jeton d'envoi</th></tr></thead><tbody>";
    for (const auto& k : liste) {
        const auto i = par_client.find(k.id);
        // Customers without alerts are absent from the map and show a plain 0 with no link.
        const int n = i == par_client.end() ? 0 : i->second;
        c += "<tr><td><a href=\"/bureau/client?id=" + std::to_string(k.id) + "\">" + html(k.nom) + "</a></td><td class=\"d\">" +
             (k.dernier_releve ? html(date_fr(*k.dernier_releve)) : "<span class=\"note\">jamais</span>") +
             "</td><td class=\"n\">" + std::to_string(k.machines) + "</td><td class=\"n\">" +
             (n ? "<a class=\"alerte\" href=\"/bureau/alertes\">" + std::to_string(n) + "</a>" : "0") + "</td><td>" +
             (k.jeton_actif ? "actif" : "<span class=\"note\">révoqué</span>") + "</td></tr>";
    }
    c += "</tbody></table>";
    if (liste.empty()) c += "<p class=\"note\">Aucun client pour l'instant.</p>";
    return page(200, "Clients", c, &s);
}

Reponse Bureau::client(const Requete& r, const SessionBureau& s) {
    const auto id = entier(r.parametres, "id");
    // A missing id, a non-numeric id and an unknown id all give the same 404.
    const auto k = id ? stockage::client_bureau(depot_, *id) : std::nullopt;
    if (!k) return introuvable(s, "Client");
    // Low consumables are marked against the threshold currently stored in the database.
    const auto seuil = seuils(depot_).niveau_pourcent;
    std::string c = "<p>" + std::to_string(k->machines) + " machine(s) ; dernier relevé : " +
                    (k->dernier_releve ? html(date_fr(*k->dernier_releve)) : "jamais") +
                    ". <a href=\"/bureau/facturation?client=" + std::to_string(k->id) +
                    "\">Facturation de ce client</a></p>"
                    "<table><thead><tr><th>Machine</th><th>Numéro de série</th><th>Adresse IP</th><th>Nom réseau</th>"
                    "<th>Dernier relevé</th><th class=\"n\">Total</th><th class=\"n\">N&amp;B</th>"
                    "<th class=\"n\">Couleur</th><th class=\"n\">Grand format</th><th>Consommables</th></tr></thead><tbody>";
    for (const auto& e : stockage::machines_du_client(depot_, k->id)) {
        c += "<tr><td><a href=\"/bureau/machine?id=" + std::to_string(e.machine.id) + "\">" + nom_machine(e.machine) +
             "</a></td><td>" + html(e.machine.numero_serie.value_or("")) + "</td><td>" + html(e.machine.ip) +
             "</td><td>" + html(e.nom_reseau.value_or("")) + "</td><td class=\"d\">" +
             html(date_fr(e.dernier_releve.value_or(""))) + "</td>" + td_n(e.compteurs.total) +
             td_n(e.compteurs.noir_et_blanc) + td_n(e.compteurs.couleur) + td_n(e.compteurs.grand_format) + "<td>" +
             consommables(e.niveaux, seuil) + "</td></tr>";
    }
    c += "</tbody></table>";
    return page(200, k->nom, c, &s);
}

Reponse Bureau::machine(const Requete& r, const SessionBureau& s) {
    const auto id = entier(r.parametres, "id");
    const auto m = id ? stockage::machine_bureau(depot_, *id) : std::nullopt;
    if (!m) return introuvable(s, "Machine");
    const auto mois = par_mois(stockage::historique_machine(depot_, m->id));
    std::string c = "<p>Client : <a href=\"/bureau/client?id=" + std::to_string(m->client_id) + "\">" + html(m->client) +
                    "</a> · numéro de série : " + html(m->numero_serie.value_or("inconnu")) + " · adresse IP : " +
                    html(m->ip) + "</p>";
    if (mois.empty()) {
        c += "<p class=\"note\">Aucun relevé pour cette machine.</p>";
    } else {
        c += graphique_mensuel(mois);
        c += "<h2>Pages par mois</h2><table><thead><tr><th>Mois</th><th>Dernier relevé du mois</th>"
             "<th class=\"n\">Compteur N&amp;B</th><th class=\"n\">Compteur couleur</th><th class=\"n\">Pages N&amp;B</th>"
             "<th class=\"n\">Pages couleur</th></tr></thead><tbody>";
        // Months are listed in the reverse of par_mois's order. A 7-character month such as
        // 2024-05 is shown as 05/2024; any other text is shown as it is.
        for (auto i = mois.rbegin(); i != mois.rend(); ++i)
            c += "<tr><td>" + html(i->mois.size() == 7 ? i->mois.substr(5, 2) + "/" + i->mois.substr(0, 4) : i->mois) +
                 "</td><td class=\"d\">" + html(date_fr(i->dernier_le)) + "</td>" + td_n(i->dernier.noir_et_blanc) +
                 td_n(i->dernier.couleur) + td_n(i->pages_noir_et_blanc) + td_n(i->pages_couleur) + "</tr>";
        c += "</tbody></table><p class=\"note\">Un mois sans chiffre : compteur inconnu, ou revenu en arrière "
             "(machine remplacée ou remise à zéro).</p>";
    }
    return page(200, nom_machine_brut(*m), c, &s);
}

Reponse Bureau::facturation(const Requete& r, const SessionBureau& s, bool csv) {
    // The default period is the previous calendar month.
    auto [debut, fin] = mois_precedent();
    // If either bound is given, both are read from the query; an absent one is taken as empty text
    // and is checked by date_valide like the other.
    if (r.parametres.count("debut") || r.parametres.count("fin")) {
        debut = valeur(r.parametres, "debut");
        fin = valeur(r.parametres, "fin");
        // YYYY-MM-DD texts compare in date order, so an end of 2024-04-30 with a start of
        // 2024-05-01 is refused.
        if (!date_valide(debut) || !date_valide(fin) || fin < debut)
            return page(400, "Facturation",
                        "<p class=\"erreur\">Période invalide : dates attendues au format AAAA-MM-JJ, "
                        "la fin après le début.</p><p><a href=\"/bureau/facturation\">Reprendre</a></p>",
                        &s);
    }
    std::optional<std::int64_t> client;
    // An empty client means all customers; a non-numeric one gives a 404 rather than falling back
    // to all.
    if (const auto v = valeur(r.parametres, "client"); !v.empty()) {
        client = entier(r.parametres, "client");
        if (!client) return introuvable(s, "Client");
    }
    // Both days are included whole: the range runs from 00:00:00 on the first day to 23:59:59 on
    // the last.
    const auto lignes = stockage::lignes_facturation(depot_, debut + " 00:00:00", fin + " 23:59:59", client);
    // Written with &amp; because it goes inside an href, where it gives the CSV link the same
    // period and customer.
    const std::string requete =
        "debut=" + debut + "&amp;fin=" + fin + (client ? "&amp;client=" + std::to_string(*client) : "");
    // The CSV uses the same rows as the table and names the file after the period.
    if (csv) {
        Reponse p;
        p.type = "text/csv; charset=utf-8";
        p.corps = csv_facturation(lignes);
        p.entetes.emplace_back("Content-Disposition",
                               "attachment; filename=\"facturation_" + debut + "_" + fin + ".csv\"");
        proteger(p);
        return p;
    }
    std::string c = "<form method=\"get\" action=\"/bureau/facturation\" class=\"ligne\">"
                    "<label>Du<input type=\"date\" name=\"debut\" value=\"" + html(debut) + "\" required></label>"
                    "<label>Au<input type=\"date\" name=\"fin\" value=\"" + html(fin) + "\" required></label>"
                    "<label>Client<select name=\"client\"><option value=\"\">Tous</option>";
    // The customer chosen in the query stays selected in the list.
    for (const auto& k : stockage::clients_bureau(depot_))
        c += "<option value=\"" + std::to_string(k.id) + "\"" + (client == k.id ? " selected" : "") + ">" +
             html(k.nom) + "</option>";
    c += "</select></label><button type=\"submit\">Afficher</button>"
         "<a class=\"bouton\" id=\"export-csv\" href=\"/bureau/facturation.csv?" + requete +
         "\">Exporter en CSV</a></form>";
    c += "<table><thead><tr><th>Client</th><th>Machine</th><th>Numéro de série</th><th>Premier relevé</th>"
         "<th>Dernier relevé</th><th class=\"n\">N&amp;B début</th><th class=\"n\">N&amp;B fin</th>"
         "<th class=\"n\">Pages N&amp;B</th><th class=\"n\">Couleur début</th><th class=\"n\">Couleur fin</th>"
         "<th class=\"n\">Pages couleur</th><th class=\"n\">Pages grand format</th></tr></thead><tbody>";
    for (const auto& l : lignes) {
        c += "<tr><td>" + html(l.machine.client) + "</td><td><a href=\"/bureau/machine?id=" +
             std::to_string(l.machine.id) + "\">" + nom_machine(l.machine) + "</a></td><td>" +
             html(l.machine.numero_serie.value_or("")) + "</td><td class=\"d\">" + html(date_fr(l.premier_le)) +
             "</td><td class=\"d\">" +
             html(date_fr(l.dernier_le)) + "</td>" + td_n(l.premier.noir_et_blanc) + td_n(l.dernier.noir_et_blanc) +
             td_n(pages_entre(l.premier.noir_et_blanc, l.dernier.noir_et_blanc)) + td_n(l.premier.couleur) +
             td_n(l.dernier.couleur) + td_n(pages_entre(l.premier.couleur, l.dernier.couleur)) +
             td_n(pages_entre(l.premier.grand_format, l.dernier.grand_format)) + "</tr>";
    }
    c += "</tbody></table>";
    if (lignes.empty()) c += "<p class=\"note\">Aucun relevé sur cette période.</p>";
    c += "<p class=\"note\">Par machine : ses premier et dernier relevés de la période. Une case vide : compteur "
         "inconnu, ou revenu en arrière.</p>";
    return page(200, "Facturation", c, &s);
}

Reponse Bureau::alertes(const SessionBureau& s, const std::string& message) {
    const auto sv = seuils(depot_);
    // The thresholds are read once and used both for the cache key and for the form's values.
    const auto a = *alertes_a_jour(sv, stockage::clients_bureau(depot_));
    std::string c;
    if (!message.empty()) c += "<p class=\"message\">" + html(message) + "</p>";
    // The form's min and max match the limits changer_seuils enforces.
    c += "<form method=\"post\" action=\"/bureau/seuils\" class=\"ligne\">" + champ_jeton(s) +
         "<label>Consommable sous (%)<input type=\"number\" name=\"niveau_pourcent\" min=\"1\" max=\"100\" value=\"" +
         std::to_string(sv.niveau_pourcent) + "\"></label>"
         "<label>Client silencieux depuis (jours)<input type=\"number\" name=\"silence_jours\" min=\"1\" max=\"3650\" "
         "value=\"" + std::to_string(sv.silence_jours) + "\"></label><button type=\"submit\">Enregistrer les seuils</button></form>";
    c += "<h2>Consommables bas (" + std::to_string(a.niveaux_bas.size()) + ")</h2>";
    if (a.niveaux_bas.empty()) c += "<p class=\"note\">Aucun.</p>";
    else {
        c += "<table><thead><tr><th>Client</th><th>Machine</th><th>Consommable</th><th class=\"n\">Niveau</th>"
             "<th>Relevé</th></tr></thead><tbody>";
        for (const auto& n : a.niveaux_bas)
            c += "<tr><td>" + html(n.machine.client) + "</td><td><a href=\"/bureau/machine?id=" +
                 std::to_string(n.machine.id) + "\">" + nom_machine(n.machine) + "</a> " +
                 html(n.machine.numero_serie.value_or("")) + "</td><td>" + html(n.niveau.description) +
                 "</td><td class=\"n bas\">" + std::to_string(n.niveau.pourcent.value_or(0)) + " %</td><td class=\"d\">" +
                 html(date_fr(n.releve_le)) + "</td></tr>";
        c += "</tbody></table>";
    }
    c += "<h2>Clients silencieux depuis plus de " + std::to_string(sv.silence_jours) + " jours (" +
         std::to_string(a.silencieux.size()) + ")</h2>";
    if (a.silencieux.empty()) c += "<p class=\"note\">Aucun.</p>";
    else {
        c += "<table><thead><tr><th>Client</th><th>Dernier envoi reçu</th></tr></thead><tbody>";
        for (const auto& k : a.silencieux)
            c += "<tr><td><a href=\"/bureau/client?id=" + std::to_string(k.id) + "\">" + html(k.nom) + "</a></td><td class=\"d\">" +
                 (k.dernier_recu ? html(date_fr(*k.dernier_recu)) : "jamais") + "</td></tr>";
        c += "</tbody></table>";
    }
    c += "<h2>Compteurs revenus en arrière (" + std::to_string(a.en_arriere.size()) + ")</h2>";
    if (a.en_arriere.empty()) c += "<p class=\"note\">Aucun depuis " + std::to_string(sv.arriere_jours) + " jours.</p>";
    else {
        c += "<table><thead><tr><th>Client</th><th>Machine</th><th>Compteur</th><th>Relevé précédent</th>"
             "<th class=\"n\">Avant</th><th>Relevé</th><th class=\"n\">Après</th></tr></thead><tbody>";
        for (const auto& e : a.en_arriere) {
            // Any counter name other than total or couleur is labelled N&B.
            const std::string compteur = e.compteur == "total" ? "total" : e.compteur == "couleur" ? "couleur" : "N&amp;B";
            c += "<tr><td>" + html(e.machine.client) + "</td><td><a href=\"/bureau/machine?id=" +
                 std::to_string(e.machine.id) + "\">" + nom_machine(e.machine) + "</a> " +
                 html(e.machine.numero_serie.value_or("")) + "</td><td>" + compteur + "</td><td class=\"d\">" +
                 html(date_fr(e.precedent_le)) + "</td>" + td_n(e.avant) + "<td class=\"d\">" + html(date_fr(e.releve_le)) +
                 "</td>" + td_n(e.apres) + "</tr>";
        }
        c += "</tbody></table><p class=\"note\">Machine remplacée ou remise à zéro : à vérifier avant de facturer.</p>";
    }
    return page(200, "Alertes", c, &s);
}

Reponse Bureau::changer_seuils(const std::map<std::string, std::string>& f, const SessionBureau& s) {
    const auto niveau = entier(f, "niveau_pourcent");
    const auto silence = entier(f, "silence_jours");
    // Both values are checked before either is stored, so a refused pair changes nothing.
    if (!niveau || !silence || *niveau < 1 || *niveau > 100 || *silence < 1 || *silence > 3650)
        return alertes(s, "Seuils refusés : un pourcentage de 1 à 100 et un nombre de jours de 1 à 3650.");
    stockage::changer_seuil(depot_, "niveau_pourcent", *niveau);
    stockage::changer_seuil(depot_, "silence_jours", *silence);
    // Success redirects to the alerts page, so reloading it does not post again.
    return redirection("/bureau/alertes");
}

Reponse Bureau::nouveau_client(const SessionBureau& s, int statut, const std::string& message) {
    std::string c;
    if (!message.empty()) c += "<p class=\"erreur\">" + html(message) + "</p>";
    c += "<form method=\"post\" action=\"/bureau/clients\" class=\"ligne\">" + champ_jeton(s) +
         "<label>Nom de la société<input name=\"nom\" required maxlength=\"200\"></label>"
         "<button type=\"submit\">Créer le client</button></form>"
         "<p class=\"note\">Son jeton d'envoi sera affiché une seule fois, avec son config_envoi.json à "
         "télécharger.</p>";
    return page(statut, "Nouveau client", c, &s);
}

Reponse Bureau::creer_client(const Requete& r, const std::map<std::string, std::string>& f, const SessionBureau& s) {
    // Spaces and tabs are trimmed at both ends, so "  Acme\t" becomes "Acme"; the length rule
    // applies after trimming.
    std::string nom = valeur(f, "nom");
    while (!nom.empty() && (nom.back() == ' ' || nom.back() == '\t')) nom.pop_back();
    while (!nom.empty() && (nom.front() == ' ' || nom.front() == '\t')) nom.erase(nom.begin());
    // Line breaks are refused. size() counts bytes, so the 200 limit can be reached before 200
    // accented characters.
    if (nom.empty() || nom.size() > 200 || nom.find_first_of("\r\n") != std::string::npos)
        return nouveau_client(s, 400, "Nom refusé : de 1 à 200 caractères, sur une ligne.");
    stockage::ClientCree cree;
    try {
        // Any database error from creer_client is reported as a name already in use.
        cree = depot_.creer_client(nom);
    } catch (const stockage::ErreurBase&) {
        return nouveau_client(s, 409, "Un client porte déjà ce nom.");
    }
    journal("bureau : client « " + texte_client(nom, 80) + " » créé par " + texte_client(s.compte, 60));
    // With no configured address, the default is built from the request's Host header, or from a
    // placeholder host when there is none.
    std::string url = reglages_.url_reception;
    if (url.empty()) url = "https://" + r.entete("host").value_or("reception.exemple") + "/api/releve";
    // The upload token appears here once. It also travels in a hidden field, so config_envoi can
    // write it into the file.
    std::string c =
        "<p>Le client <strong>" + html(cree.nom) + "</strong> est créé. Son jeton d'envoi, affiché cette seule fois :</p>"
        "<p><code class=\"jeton\" id=\"jeton\">" + html(cree.jeton) + "</code></p>"
        "<p class=\"note\">Il n'est gardé que sous forme d'empreinte : une fois cette page quittée, seul un nouveau "
        "jeton pourra le remplacer.</p>"
        "<h2>Configuration d'envoi du client</h2>"
        "<form method=\"post\" action=\"/bureau/config_envoi\" class=\"ligne\">" + champ_jeton(s) +
        "<input type=\"hidden\" name=\"client\" value=\"" + std::to_string(cree.id) + "\">"
        "<input type=\"hidden\" name=\"jeton_envoi\" value=\"" + html(cree.jeton) + "\">"
        "<label>Adresse de réception<input name=\"url\" size=\"50\" value=\"" + html(url) + "\" required></label>"
        "<button type=\"submit\">Télécharger config_envoi.json</button></form>"
        "<p><a href=\"/bureau/client?id=" + std::to_string(cree.id) + "\">Voir le client</a></p>";
    return page(201, "Client créé", c, &s);
}

Reponse Bureau::config_envoi(const std::map<std::string, std::string>& f) {
    const auto id = entier(f, "client");
    const auto jeton = valeur(f, "jeton_envoi");
    const auto url = valeur(f, "url");
    // Only a live token of that very customer: the form cannot be made to write another's file.
    const auto proprietaire = depot_.client_du_jeton(jeton);
    const auto k = id ? stockage::client_bureau(depot_, *id) : std::nullopt;
    if (!k || !proprietaire || *proprietaire != k->id) {
        Reponse p = Reponse::texte(400, "jeton d'envoi inconnu pour ce client");
        proteger(p);
        return p;
    }
    try {
        // The same https rule the sending programs apply.
        administration::verifier_url(url);
    } catch (const std::invalid_argument& e) {
        Reponse p = Reponse::texte(400, e.what());
        proteger(p);
        return p;
    }
    Reponse p;
    p.type = "application/json; charset=utf-8";
    // The file combines the posted address and token with the stored customer name, and is offered
    // as a download.
    p.corps = administration::texte_config_envoi(url, jeton, k->nom);
    p.entetes.emplace_back("Content-Disposition", "attachment; filename=\"config_envoi.json\"");
    proteger(p);
    return p;
}

}  // namespace nubro::bureau

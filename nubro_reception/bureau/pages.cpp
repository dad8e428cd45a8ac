/*
 * Builds every desk response: the protective headers, the HTML frame around escaped content, 303
 * redirects, the style sheet and the server-drawn SVG chart of monthly pages. Each response goes
 * through proteger, whose policy allows no script and only same-origin styles and images, so the
 * style sheet is served as its own response rather than inlined. page adds the navigation and a
 * logout form carrying the session's form token only when a session is given.
 */
#include "bureau/pages.hpp"

#include <algorithm>
#include <cmath>

#include "bureau/texte.hpp"

namespace nubro::bureau {

void proteger(http::Reponse& r) {
    r.entetes.emplace_back("Content-Security-Policy",
                           "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                           "frame-ancestors 'none'; base-uri 'none'");
    r.entetes.emplace_back("X-Frame-Options", "DENY");
    r.entetes.emplace_back("Referrer-Policy", "no-referrer");
    r.entetes.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
}

http::Reponse page(int statut, const std::string& titre, const std::string& contenu,
                   const stockage::SessionBureau* session) {
    http::Reponse r;
    r.statut = statut;
    r.type = "text/html; charset=utf-8";
    r.corps = "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
              "<title>" + html(titre) + " · NUBRO</title><link rel=\"stylesheet\" href=\"/bureau/style.css\"></head>"
              "<body><header><span class=\"marque\">NUBRO · relevés des compteurs</span>";
    if (session) {
        r.corps += "<nav><a href=\"/bureau/\">Clients</a><a href=\"/bureau/facturation\">Facturation</a>"
                   "<a href=\"/bureau/alertes\">Alertes</a><a href=\"/bureau/nouveau-client\">Nouveau client</a></nav>"
                   "<form method=\"post\" action=\"/bureau/deconnexion\" class=\"sortie\">"
                   "<input type=\"hidden\" name=\"jeton\" value=\"" + html(session->jeton_formulaires) + "\">"
                   "<span>" + html(session->compte) + "</span><button type=\"submit\">Se déconnecter</button></form>";
    }
    r.corps += "</header><main><h1>" + html(titre) + "</h1>" + contenu + "</main></body></html>\n";
    proteger(r);
    return r;
}

// 303 makes the browser follow with GET, so a posted form is not sent again on reload.
http::Reponse redirection(const std::string& vers) {
    http::Reponse r;
    r.statut = 303;
    r.entetes.emplace_back("Location", vers);
    proteger(r);
    return r;
}

http::Reponse feuille_de_style() {
    http::Reponse r;
    r.type = "text/css; charset=utf-8";
    r.corps = R"(body{margin:0;font-family:"DejaVu Sans",Arial,sans-serif;font-size:14px;color:#1d2630;background:#f4f6f8}
header{display:flex;align-items:center;gap:24px;padding:10px 24px;background:#163a5f;color:#fff}
header .marque{font-weight:bold;letter-spacing:.5px}
header nav{display:flex;gap:16px;flex:1}
header a{color:#fff;text-decoration:none}
header a:hover{text-decoration:underline}
header form.sortie{display:flex;gap:8px;align-items:center}
main{padding:16px 24px}
h1{font-size:22px;margin:8px 0 16px}
h2{font-size:17px;margin:24px 0 8px}
table{border-collapse:collapse;background:#fff;width:100%;margin-bottom:16px}
th,td{border:1px solid #d5dbe1;padding:5px 8px;text-align:left;vertical-align:top;overflow-wrap:anywhere}
th{background:#e8edf2}
th{overflow-wrap:normal}
td.n,th.n,td.d{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap;overflow-wrap:normal}
td.d{text-align:left}
.bas{color:#b00020;font-weight:bold}
.alerte{color:#b00020}
.note{color:#5a6570}
.message{padding:8px 12px;background:#fff4d6;border:1px solid #e0c070;margin-bottom:16px}
.erreur{padding:8px 12px;background:#fde7ea;border:1px solid #e09aa5;margin-bottom:16px}
form.ligne{display:flex;gap:12px;align-items:end;flex-wrap:wrap;margin-bottom:16px}
label{display:flex;flex-direction:column;gap:4px}
input,select,button{font:inherit;padding:4px 8px}
select{max-width:320px}
button,a.bouton{background:#163a5f;color:#fff;border:0;padding:6px 12px;cursor:pointer;text-decoration:none;display:inline-block}
header button{background:#fff;color:#163a5f}
code.jeton{font-size:16px;background:#fff;border:1px solid #d5dbe1;padding:6px 10px;display:inline-block;user-select:all}
.connexion{max-width:340px;background:#fff;padding:20px;border:1px solid #d5dbe1}
.connexion label{margin-bottom:12px}
svg.graphique{background:#fff;border:1px solid #d5dbe1;max-width:100%;height:auto}
svg .nb{fill:#3b4650}
svg .coul{fill:#2a86c8}
svg .axe{stroke:#9aa5b0;stroke-width:1}
svg .grille{stroke:#e3e8ed;stroke-width:1}
svg text{font-size:11px;fill:#3b4650;font-family:"DejaVu Sans",Arial,sans-serif}
)";
    proteger(r);
    return r;
}

// Joins brand and model with a space when both exist. With neither, the machine's IP is used.
std::string nom_machine_brut(const stockage::MachineBureau& m) {
    std::string t = m.marque.value_or("");
    if (m.modele) t += (t.empty() ? "" : " ") + *m.modele;
    if (t.empty()) t = "Machine " + m.ip;
    return t;
}

std::string nom_machine(const stockage::MachineBureau& m) { return html(nom_machine_brut(m)); }

std::string graphique_mensuel(const std::vector<Mois>& mois) {
    // Drawing size and margins in SVG units: width L, height H, left margin G for the axis labels,
    // right margin D, top HAUT for the legend, bottom BAS for the month labels.
    constexpr double L = 860, H = 300, G = 70, D = 12, HAUT = 30, BAS = 44;
    std::int64_t max = 0;
    for (const auto& m : mois) max = std::max({max, m.pages_noir_et_blanc.value_or(0), m.pages_couleur.value_or(0)});
    // A round top for the axis: 1, 2 or 5 times a power of ten.
    double pas = 1;
    if (max > 0) {
        // Worked case: a max of 1234 gives p = 100. Since 12.34 and 6.17 both exceed 5, k = 5 and
        // the step is 500.
        const double p = std::pow(10.0, std::floor(std::log10(static_cast<double>(max) / 5)));
        pas = p;
        for (const double k : {1.0, 2.0, 5.0, 10.0})
            if (static_cast<double>(max) / (k * p) <= 5) {
                pas = k * p;
                break;
            }
    }
    // The top is the next multiple of the step, 1500 for 1234. With no pages it is one step of 1,
    // which keeps y from dividing by zero.
    const double haut_axe = std::max(1.0, std::ceil(static_cast<double>(max) / pas)) * pas;
    const double zone_h = H - HAUT - BAS, zone_l = L - G - D;
    // Maps a value to a vertical position, from 0 at the bottom of the plot area (256) to haut_axe
    // at its top (30).
    auto y = [&](double v) { return HAUT + zone_h - v / haut_axe * zone_h; };
    auto f = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.1f", v);
        return std::string(t);
    };
    std::string s = "<svg class=\"graphique\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + f(L) + " " + f(H) +
                    "\" width=\"" + f(L) + "\" height=\"" + f(H) + "\" role=\"img\" aria-label=\"Pages par mois\">";
    // The half-step slack keeps the top grid line despite floating-point drift in v.
    for (double v = 0; v <= haut_axe + pas / 2; v += pas) {
        s += "<line class=\"grille\" x1=\"" + f(G) + "\" x2=\"" + f(L - D) + "\" y1=\"" + f(y(v)) + "\" y2=\"" +
             f(y(v)) + "\"/><text x=\"" + f(G - 6) + "\" y=\"" + f(y(v) + 4) + "\" text-anchor=\"end\">" +
             nombre(static_cast<std::int64_t>(v)) + "</text>";
    }
    s += "<line class=\"axe\" x1=\"" + f(G) + "\" x2=\"" + f(L - D) + "\" y1=\"" + f(y(0)) + "\" y2=\"" + f(y(0)) + "\"/>";
    // Each month gets an equal slot, and with no months no bars are drawn.
    const double larg = mois.empty() ? zone_l : zone_l / static_cast<double>(mois.size());
    // Thins month labels to about twelve: 30 months give a label every third slot.
    const std::size_t tous_les = std::max<std::size_t>(1, (mois.size() + 11) / 12);
    for (std::size_t i = 0; i < mois.size(); ++i) {
        const auto& m = mois[i];
        const double x = G + larg * static_cast<double>(i);
        // "YYYY-MM" is shown as "MM/YYYY", and any other month string is shown escaped as it is.
        const std::string libelle = html(m.mois.size() == 7 ? m.mois.substr(5, 2) + "/" + m.mois.substr(0, 4) : m.mois);
        // Draws one bar for a known count and skips unknown ones, with a title the browser shows
        // as a tooltip. The two bars start at 10% and 52% of the slot, each 38% wide.
        auto barre = [&](const char* classe, double decalage, std::optional<std::int64_t> v, const char* quoi) {
            if (!v) return;
            s += std::string("<rect class=\"") + classe + "\" x=\"" + f(x + larg * decalage) + "\" y=\"" +
                 f(y(static_cast<double>(*v))) + "\" width=\"" + f(larg * 0.38) + "\" height=\"" +
                 f(y(0) - y(static_cast<double>(*v))) + "\"><title>" + libelle + " : " + nombre(v) + " pages " + quoi +
                 "</title></rect>";
        };
        barre("nb", 0.1, m.pages_noir_et_blanc, "N&amp;B");
        barre("coul", 0.52, m.pages_couleur, "couleur");
        if (i % tous_les == 0)
            s += "<text x=\"" + f(x + larg / 2) + "\" y=\"" + f(H - BAS + 16) + "\" text-anchor=\"middle\">" + libelle +
                 "</text>";
    }
    // The legend sits in the top margin, above the plot area.
    s += "<rect class=\"nb\" x=\"" + f(G) + "\" y=\"8\" width=\"12\" height=\"12\"/><text x=\"" + f(G + 18) +
         "\" y=\"18\">Pages N&amp;B</text><rect class=\"coul\" x=\"" + f(G + 120) +
         "\" y=\"8\" width=\"12\" height=\"12\"/><text x=\"" + f(G + 138) + "\" y=\"18\">Pages couleur</text>";
    return s + "</svg>";
}

}  // namespace nubro::bureau

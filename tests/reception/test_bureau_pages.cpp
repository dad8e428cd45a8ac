// The desk's pages and exports on a real SQLite store: the billing figures against a computation
// made here from the fixture alone, the CSV's exact bytes, device texts escaped on every page.
#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "bureau/calculs.hpp"
#include "reception/outils_bureau.hpp"

using namespace nubro;
using namespace nubro::essais_bureau;

namespace {

// Splits the export into rows and cells, failing the test if the UTF-8 BOM is missing or a row
// lacks CRLF. debut starts at 3 to skip the three BOM bytes.
std::vector<std::vector<std::string>> lire_csv(const std::string& t) {
    EXPECT_EQ(t.rfind("\xEF\xBB\xBF", 0), 0u) << "BOM attendu";
    std::vector<std::vector<std::string>> r;
    std::size_t debut = 3;
    while (debut < t.size()) {
        const auto fin = t.find("\r\n", debut);
        EXPECT_NE(fin, std::string::npos) << "ligne sans CRLF";
        if (fin == std::string::npos) break;
        std::vector<std::string> cellules;
        std::stringstream s(t.substr(debut, fin - debut));
        std::string c;
        while (std::getline(s, c, ';')) cellules.push_back(c);
        // getline drops a final empty cell, so a row ending in ";" gets one back. For example,
        // "a;;" yields "a" and "" from getline, then a third "" here.
        if (!t.empty() && t[fin - 1] == ';') cellules.emplace_back();
        r.push_back(cellules);
        debut = fin + 2;
    }
    return r;
}

// An absent counter becomes an empty string, the same as an empty CSV cell.
std::string texte(std::optional<std::int64_t> v) { return v ? std::to_string(*v) : std::string(); }

// Builds six months of readings for five machines, exports March–April, and compares every row
// with values worked out here from the same readings.
TEST_F(Bureau, LaFacturationEgaleUnCalculIndependantSurLeJeuDEssai) {
    const auto a = depot_->creer_client("Atelier Dupont").id;
    const auto b = depot_->creer_client("Bureau Martin").id;
    // Keeps each machine's fixture data and every reading exactly as sent. The expected rows come
    // from these, not from the store.
    struct Fiche {
        std::int64_t client;
        std::string nom_client, marque, serie;
        std::vector<Lecture> lectures;
    };
    std::vector<Fiche> fiches = {{a, "Atelier Dupont", "Konica Minolta", "A1", {}},
                                 {a, "Atelier Dupont", "HP", "A2", {}},
                                 {a, "Atelier Dupont", "Canon", "A3", {}},
                                 {b, "Bureau Martin", "Canon", "B1", {}},
                                 {b, "Bureau Martin", "Ricoh", "B2", {}}};
    // A fixed seed keeps the random counter increments the same on every run.
    std::mt19937 alea(30);
    // Several readings a month from January to June, some exactly on the period's edges.
    std::vector<std::string> dates;
    // Three days a month for six months gives 18 dates. Two more are added: the last second inside
    // the period (03-31 23:59:59) and the first instant after it (05-01 00:00:00). In this fixed
    // format, sorting the text sorts by time.
    for (int mois = 1; mois <= 6; ++mois)
        for (const char* jour : {"01 00:00:00", "12 08:15:00", "28 17:40:00"})
            dates.push_back("2026-0" + std::to_string(mois) + "-" + jour);
    dates.push_back("2026-03-31 23:59:59");
    dates.push_back("2026-05-01 00:00:00");
    std::sort(dates.begin(), dates.end());
    // Every machine starts at total 1000, N&B 800, colour 200, wide format 50. k only grows, and
    // total is kept equal to N&B plus colour.
    std::vector<stockage::Compteurs> c(fiches.size(), stockage::Compteurs{1000, 800, 200, 50});
    for (const auto& le : dates) {
        std::vector<stockage::MachineRecue> machines;
        std::map<std::int64_t, std::vector<stockage::MachineRecue>> par_client;
        for (std::size_t i = 0; i < fiches.size(); ++i) {
            auto& k = c[i];
            // Per reading, N&B rises by under 900, colour by under 400 and wide format by under
            // 20.
            const auto nb = static_cast<std::int64_t>(alea() % 900), coul = static_cast<std::int64_t>(alea() % 400);
            k.noir_et_blanc = *k.noir_et_blanc + nb;
            k.couleur = *k.couleur + coul;
            k.grand_format = *k.grand_format + static_cast<std::int64_t>(alea() % 20);
            k.total = *k.noir_et_blanc + *k.couleur;
            stockage::Compteurs lu = k;
            if (fiches[i].serie == "A2") lu.couleur.reset(), lu.grand_format.reset();   // monochrome
            // From 2026-04-12 08:15:00 on, A3 reports 40000 fewer N&B and total pages. Its last
            // reading in the period is then below its first.
            if (fiches[i].serie == "A3" && le >= "2026-04-12") {                        // replaced: back near 0
                lu.noir_et_blanc = *lu.noir_et_blanc - 40000;
                lu.total = *lu.total - 40000;
            }
            // B2 misses one date. continue drops that reading both from the expected data and from
            // the customer's document.
            if (fiches[i].serie == "B2" && le == "2026-03-12 08:15:00") continue;         // not answered that day
            fiches[i].lectures.push_back({le, lu});
            // Machine i gets address 127.0.0.(10+i), so A1 is .10 and B2 is .14.
            par_client[fiches[i].client].push_back(machine(fiches[i].marque, fiches[i].serie, "127.0.0." + std::to_string(10 + i), lu));
        }
        for (auto& [client, ms] : par_client) document(client, le, std::move(ms));
    }

    const auto [cookie, jeton] = session();
    // The export runs once for every customer, then filtered to customer b only.
    for (const auto& client : std::vector<std::string>{"", "&client=" + std::to_string(b)}) {
        const auto r = bureau_->traiter(requete("GET", "/bureau/facturation.csv?debut=2026-03-01&fin=2026-04-30" + client, cookie));
        ASSERT_EQ(r.statut, 200);
        EXPECT_EQ(r.type, "text/csv; charset=utf-8");
        const auto lignes = lire_csv(r.corps);
        // Computed here from the fixture alone: first and last reading within the period's days.
        std::vector<std::vector<std::string>> attendu;
        for (const auto& f : fiches) {
            if (!client.empty() && f.client != b) continue;
            std::vector<Lecture> dans;
            for (const auto& l : f.lectures)
                if (l.le >= "2026-03-01" && l.le < "2026-05-01") dans.push_back(l);
            if (dans.empty()) continue;
            const auto& p = dans.front().c;
            const auto& d = dans.back().c;
            // Pages are the difference only when both ends are known and the counter did not go
            // down. Otherwise the cell is empty.
            auto pages = [](std::optional<std::int64_t> x, std::optional<std::int64_t> y) {
                return x && y && *y >= *x ? std::to_string(*y - *x) : std::string();
            };
            // The 16 columns follow the header checked byte by byte in
            // LeCsvDeFacturationOctetParOctet. &f - fiches.data() recovers the machine's index for
            // its address.
            attendu.push_back({f.nom_client, f.marque, "Modèle " + f.serie, f.serie,
                               "127.0.0." + std::to_string(10 + (&f - fiches.data())), dans.front().le, dans.back().le,
                               texte(p.noir_et_blanc), texte(d.noir_et_blanc), pages(p.noir_et_blanc, d.noir_et_blanc),
                               texte(p.couleur), texte(d.couleur), pages(p.couleur, d.couleur), texte(p.grand_format),
                               texte(d.grand_format), pages(p.grand_format, d.grand_format)});
        }
        // Sorted as the desk sorts: customer, maker, model.
        std::sort(attendu.begin(), attendu.end(), [](const auto& x, const auto& y) {
            return std::tie(x[0], x[1], x[2]) < std::tie(y[0], y[1], y[2]);
        });
        // One more row than expected, for the header.
        ASSERT_EQ(lignes.size(), attendu.size() + 1);
        EXPECT_EQ(lignes[0][0], "Client");
        for (std::size_t i = 0; i < attendu.size(); ++i) EXPECT_EQ(lignes[i + 1], attendu[i]) << "ligne " << i + 1;
    }
    // The monochrome machine: its colour stays empty, never 0; the replaced one is not billed a
    // negative number.
    const auto tout = lire_csv(bureau_->traiter(requete("GET", "/bureau/facturation.csv?debut=2026-03-01&fin=2026-04-30", cookie)).corps);
    EXPECT_EQ(tout[1][3], "A3");
    EXPECT_EQ(tout[1][9], "");
    EXPECT_EQ(tout[2][3], "A2");
    EXPECT_EQ(tout[2][12], "");
    // The page shows the same period, and a bad period is refused in French.
    EXPECT_EQ(bureau_->traiter(requete("GET", "/bureau/facturation?debut=2026-03-01&fin=2026-04-30", cookie)).statut, 200);
    // Four bad periods: a date that does not exist, a start after the end, a start that is not a
    // date, and no end. Each is a 400 with the French message.
    for (const std::string mauvaise : {"debut=2026-02-30&fin=2026-03-01", "debut=2026-04-01&fin=2026-03-01",
                                       "debut=hier&fin=2026-03-01", "debut=2026-03-01"}) {
        const auto r = bureau_->traiter(requete("GET", "/bureau/facturation?" + mauvaise, cookie));
        EXPECT_EQ(r.statut, 400) << mauvaise;
        EXPECT_NE(r.corps.find("Période invalide"), std::string::npos);
    }
}

// A cell starting with =, +, -, @, tab or CR gets a leading apostrophe. A cell holding ;, a
// newline, CR or a quote is wrapped in quotes, with inner quotes doubled. The HYPERLINK case needs
// both.
TEST(CsvBureau, CellulesSansFormuleNiSeparateurLibre) {
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"Atelier Dupont", "Atelier Dupont"},
        {"=HYPERLINK(\"http://x\";\"y\")", "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
        {"+33 1 23", "'+33 1 23"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcache", "'\tcache"},
        {"\rcache", "\"'\rcache\""},
        {"a;b", "\"a;b\""},
        {"deux\nlignes", "\"deux\nlignes\""},
        {"dit \"oui\"", "\"dit \"\"oui\"\"\""},
        {"Société Générale", "Société Générale"},
        {"", ""},
    };
    for (const auto& [entree, sortie] : cas) EXPECT_EQ(bureau::cellule_csv(entree), sortie) << entree;
    // An absent number is an empty cell, while a known 0 stays "0".
    EXPECT_EQ(bureau::cellule_csv(std::optional<std::int64_t>{}), "");
    EXPECT_EQ(bureau::cellule_csv(std::optional<std::int64_t>{0}), "0");
    EXPECT_EQ(bureau::cellule_csv(std::optional<std::int64_t>{1234567}), "1234567");
}

// The name starts with "=" and holds ";", so its cell is both prefixed and quoted. 2750 − 1500
// gives 1250 N&B pages. The six trailing empty cells are colour and wide format, which were never
// reported.
TEST_F(Bureau, LeCsvDeFacturationOctetParOctet) {
    const auto a = depot_->creer_client("=Dupont; fils").id;
    document(a, "2026-03-02 10:00:00", {machine("HP", "S1", "127.0.0.9", {1500, 1500, std::nullopt, std::nullopt})});
    document(a, "2026-03-30 10:00:00", {machine("HP", "S1", "127.0.0.9", {2750, 2750, std::nullopt, std::nullopt})});
    const auto [cookie, jeton] = session();
    const auto r = bureau_->traiter(requete("GET", "/bureau/facturation.csv?debut=2026-03-01&fin=2026-03-31", cookie));
    EXPECT_EQ(r.corps,
              "\xEF\xBB\xBF"
              "Client;Marque;Modèle;Numéro de série;Adresse IP;Premier relevé;Dernier relevé;N&B début;N&B fin;"
              "Pages N&B;Couleur début;Couleur fin;Pages couleur;Grand format début;Grand format fin;"
              "Pages grand format\r\n"
              "\"'=Dupont; fils\";HP;Modèle S1;S1;127.0.0.9;2026-03-02 10:00:00;2026-03-30 10:00:00;1500;2750;1250;;;;;;\r\n");
    EXPECT_EQ(entete(r, "Content-Disposition"), "attachment; filename=\"facturation_2026-03-01_2026-03-31.csv\"");
}

TEST_F(Bureau, LesTextesDesAppareilsSontEchappesSurChaquePage) {
    // Each piece targets a different escape: tags, both quote kinds, closing a textarea, and an
    // already-escaped entity.
    const std::string hostile = "<script>alert(1)</script>\"'><img src=x onerror=alert(2)></textarea>&amp;";
    const auto a = depot_->creer_client("Client " + hostile).id;
    auto m = machine("Marque " + hostile, "S" + hostile, "127.0.0.5", {100, 60, 40, std::nullopt});
    m.modele = "Modèle " + hostile;
    m.nom_reseau = "Réseau " + hostile;
    m.niveaux.push_back({"encre", "1", "Toner " + hostile, std::string("noir"), 3, 3, 100, std::nullopt});
    // The two documents, 40 and 39 days old, both fall in the period built below. The second's
    // lower N&B count puts the machine on the alerts page too.
    document(a, stockage::utc_decale(-std::chrono::hours(24 * 40)), {m});
    auto m2 = m;
    m2.noir_et_blanc = 10;   // backwards: the alerts page lists it too
    document(a, stockage::utc_decale(-std::chrono::hours(24 * 39)), {m2});
    const auto machine_id = stockage::machines_du_client(*depot_, a).at(0).machine.id;
    const auto [cookie, jeton] = session();
    // The billing period runs from 45 days back to one day ahead. substr(0, 10) keeps the
    // YYYY-MM-DD part of the timestamp.
    const auto hier = stockage::utc_decale(-std::chrono::hours(24 * 45)).substr(0, 10);
    const auto demain = stockage::utc_decale(std::chrono::hours(24)).substr(0, 10);
    const std::vector<std::string> pages = {"/bureau/", "/bureau/client?id=" + std::to_string(a),
                                            "/bureau/machine?id=" + std::to_string(machine_id),
                                            "/bureau/facturation?debut=" + hier + "&fin=" + demain, "/bureau/alertes"};
    for (const auto& p : pages) {
        const auto r = bureau_->traiter(requete("GET", p, cookie));
        ASSERT_EQ(r.statut, 200) << p;
        EXPECT_EQ(r.corps.find("<script"), std::string::npos) << p;
        EXPECT_EQ(r.corps.find("<img"), std::string::npos) << p;
        EXPECT_EQ(r.corps.find("</textarea"), std::string::npos) << p;
        EXPECT_EQ(r.corps.find("\"'>"), std::string::npos) << p;
        // Each of <, >, " and ' must come out as its entity. "&amp;" becoming "&amp;amp;" shows
        // the text is escaped exactly once, not left as it was.
        EXPECT_NE(r.corps.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&gt;"), std::string::npos) << p;
        EXPECT_NE(r.corps.find("&amp;amp;"), std::string::npos) << p;
        // The policy starts from default-src 'none' and names no script source, so no script may
        // run on any page.
        EXPECT_NE(entete(r, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
        EXPECT_EQ(entete(r, "Content-Security-Policy").find("script-src"), std::string::npos) << "aucun script permis";
    }
}

// Trace of the history: January counts 100→300 = 200 N&B and 10→15 = 5 colour. February counts 700
// against January's last 300 = 400, with colour unknown. March has no reading and no row. April
// counts 750 against February's 700 = 50. April's colour has no base because February's was
// unknown. May's N&B, 20, fell below 750, so it is unknown, while its colour counts 35 − 30 = 5.
TEST(MoisBureau, PagesParMoisDepuisLeDernierRelevePrecedent) {
    using stockage::Compteurs;
    const std::vector<stockage::ReleveBureau> h = {
        {"2026-01-05 10:00:00", Compteurs{{}, 100, 10, {}}},  {"2026-01-28 10:00:00", Compteurs{{}, 300, 15, {}}},
        {"2026-02-27 10:00:00", Compteurs{{}, 700, {}, {}}},  {"2026-04-02 10:00:00", Compteurs{{}, 750, 30, {}}},
        {"2026-05-02 10:00:00", Compteurs{{}, 20, 35, {}}},
    };
    const auto m = bureau::par_mois(h);
    ASSERT_EQ(m.size(), 4u);  // March has no reading: no row
    EXPECT_EQ(m[0].mois, "2026-01");
    EXPECT_EQ(m[0].pages_noir_et_blanc, 200);     // within January
    EXPECT_EQ(m[0].pages_couleur, 5);
    EXPECT_EQ(m[1].pages_noir_et_blanc, 400);
    EXPECT_EQ(m[1].pages_couleur, std::nullopt);  // unknown colour stays unknown
    EXPECT_EQ(m[2].pages_noir_et_blanc, 50);      // April against February's last
    EXPECT_EQ(m[2].pages_couleur, std::nullopt);  // its base was unknown
    EXPECT_EQ(m[3].pages_noir_et_blanc, std::nullopt);  // went backwards
    EXPECT_EQ(m[3].pages_couleur, 5);
}

// Three customers, one per alert kind: a low toner, no document for a long time, and a counter
// that went down.
TEST_F(Bureau, LesAlertesDisentConsommableBasClientSilencieuxEtCompteurEnArriere) {
    const auto bas = depot_->creer_client("Toner bas").id;
    const auto muet = depot_->creer_client("Client muet").id;
    const auto remis = depot_->creer_client("Compteur remis").id;
    auto m = machine("HP", "T1", "127.0.0.2", {100, 100, std::nullopt, std::nullopt});
    m.niveaux.push_back({"encre", "1", "Toner noir", std::string("noir"), 4, 4, 100, std::nullopt});
    // The waste box reports a low figure too. It fills rather than empties, so it must not appear
    // among low levels.
    m.niveaux.push_back({"bac_recuperateur", "2", "Bac de récupération", std::nullopt, 2, 2, 100, std::nullopt});
    document(bas, stockage::utc_decale(-std::chrono::hours(24)), {m});
    document(muet, stockage::utc_decale(-std::chrono::hours(24 * 50)), {machine("HP", "M1", "127.0.0.3", {5, 5, {}, {}})});
    // The silent customer's document came long ago: its reception time says so.
    depot_->avec_connexion([&](stockage::Connexion& c) {
        c.requete("UPDATE documents SET recu_le = $1 WHERE client_id = $2",
                  {stockage::utc_decale(-std::chrono::hours(24 * 50)), muet});
        c.requete("UPDATE clients SET cree_le = $1", {stockage::utc_decale(-std::chrono::hours(24 * 60))});
        return 0;
    });
    // 900 followed by 30 is the backwards counter, reported as avant 900 and apres 30.
    document(remis, stockage::utc_decale(-std::chrono::hours(48)), {machine("HP", "R1", "127.0.0.4", {900, 900, {}, {}})});
    document(remis, stockage::utc_decale(-std::chrono::hours(24)), {machine("HP", "R1", "127.0.0.4", {30, 30, {}, {}})});

    const auto a = bureau::alertes(*depot_, bureau::seuils(*depot_), stockage::clients_bureau(*depot_));
    ASSERT_EQ(a.niveaux_bas.size(), 1u);   // the waste box fills up: not an alert
    EXPECT_EQ(a.niveaux_bas[0].niveau.description, "Toner noir");
    ASSERT_EQ(a.silencieux.size(), 1u);
    EXPECT_EQ(a.silencieux[0].nom, "Client muet");
    ASSERT_EQ(a.en_arriere.size(), 1u);
    EXPECT_EQ(a.en_arriere[0].machine.client, "Compteur remis");
    EXPECT_EQ(a.en_arriere[0].avant, 900);
    EXPECT_EQ(a.en_arriere[0].apres, 30);

    // Thresholds changed through the page's form move the alerts.
    const auto [cookie, jeton] = session();
    // A 3% level threshold and 60 silent days clear the first two alerts. The toner's reading is
    // no longer under the threshold, and 50 days is under 60.
    const auto r = bureau_->traiter(requete("POST", "/bureau/seuils", cookie,
                                            "jeton=" + jeton + "&niveau_pourcent=3&silence_jours=60"));
    EXPECT_EQ(r.statut, 303);
    const auto apres = bureau::alertes(*depot_, bureau::seuils(*depot_), stockage::clients_bureau(*depot_));
    EXPECT_TRUE(apres.niveaux_bas.empty());
    EXPECT_TRUE(apres.silencieux.empty());
    auto liste = bureau_->traiter(requete("GET", "/bureau/", cookie));
    // The customer list counts each customer's alerts on its row.
    const auto ligne = [&](const std::string& nom) {
        const auto i = liste.corps.find(nom + "</a>");
        return i == std::string::npos ? std::string() : liste.corps.substr(i, liste.corps.find("</tr>", i) - i);
    };
    EXPECT_NE(ligne("Compteur remis").find("href=\"/bureau/alertes\">1</a>"), std::string::npos);
    EXPECT_NE(ligne("Toner bas").find("<td class=\"n\">0</td>"), std::string::npos);
    // A document that arrives afterwards is in the next list at once.
    m.niveaux[0].pourcent = 2;
    document(bas, stockage::utc_decale(-std::chrono::hours(1)), {m});
    liste = bureau_->traiter(requete("GET", "/bureau/", cookie));
    EXPECT_NE(ligne("Toner bas").find("href=\"/bureau/alertes\">1</a>"), std::string::npos);
}

TEST_F(Bureau, UnNouveauClientVoitSonJetonUneFoisEtSaConfiguration) {
    const auto [cookie, jeton] = session();
    // The name is URL-encoded: "+" is a space and %C3%89 is É in UTF-8, giving "Garage Étoile".
    const auto r = bureau_->traiter(requete("POST", "/bureau/clients", cookie, "jeton=" + jeton + "&nom=Garage+%C3%89toile"));
    ASSERT_EQ(r.statut, 201);
    const auto i = r.corps.find("id=\"jeton\">");
    ASSERT_NE(i, std::string::npos);
    // 11 is the length of id="jeton">. The upload token that follows is 48 characters long.
    const auto envoi = r.corps.substr(i + 11, 48);
    ASSERT_TRUE(stockage::forme_de_jeton(envoi));
    const auto id = depot_->client_du_jeton(envoi);
    ASSERT_TRUE(id);
    // The same name again is refused; the token is nowhere in the customer's page afterwards.
    EXPECT_EQ(bureau_->traiter(requete("POST", "/bureau/clients", cookie, "jeton=" + jeton + "&nom=Garage+%C3%89toile")).statut, 409);
    // The customer's page never shows the upload token again.
    EXPECT_EQ(bureau_->traiter(requete("GET", "/bureau/client?id=" + std::to_string(*id), cookie)).corps.find(envoi),
              std::string::npos);

    const std::string formulaire = "jeton=" + jeton + "&client=" + std::to_string(*id) + "&jeton_envoi=" + envoi;
    const auto config = bureau_->traiter(
        requete("POST", "/bureau/config_envoi", cookie, formulaire + "&url=https%3A%2F%2Freleves.exemple%2Fapi%2Freleve"));
    ASSERT_EQ(config.statut, 200);
    // The generated file holds the reception URL, the token and the customer's name as JSON.
    EXPECT_EQ(config.corps, "{\n  \"URL_RECEPTION\": \"https://releves.exemple/api/releve\",\n  \"JETON\": \"" + envoi +
                                "\",\n  \"SOCIETE\": \"Garage Étoile\"\n}\n");
    EXPECT_EQ(entete(config, "Content-Disposition"), "attachment; filename=\"config_envoi.json\"");
    // Another customer's id with this token, or a plain-HTTP address, writes nothing.
    const auto autre = depot_->creer_client("Autre").id;
    EXPECT_EQ(bureau_->traiter(requete("POST", "/bureau/config_envoi", cookie,
                                       "jeton=" + jeton + "&client=" + std::to_string(autre) + "&jeton_envoi=" + envoi +
                                           "&url=https%3A%2F%2Fx.exemple%2F"))
                  .statut,
              400);
    EXPECT_EQ(bureau_->traiter(requete("POST", "/bureau/config_envoi", cookie, formulaire + "&url=http%3A%2F%2Fx.exemple%2F")).statut,
              400);
}

}  // namespace

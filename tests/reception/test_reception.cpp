// POST /api/releve on a real server on loopback, in process, over a real SQLite store: what the
// sending programs' outbox is told for each hostile document or request, and the connection
// limits against clients that hold sockets without finishing a request.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "envoi/boite_envoi.hpp"
#include "http/serveur.hpp"
#include "ingestion/reception.hpp"
#include "reception/outils_reception.hpp"

using namespace nubro;
using namespace nubro::essais;
using namespace std::chrono_literals;

namespace {

class Reception : public ::testing::Test {
protected:
    void demarrer(http::ReglagesServeur g = {}, ingestion::ReglagesReception r = reglages()) {
        depot_ = stockage::ouvrir_depot((dossier_.chemin() / "donnees").string());
        depot_->migrer();
        a_ = depot_->creer_client("Atelier Dupont");
        b_ = depot_->creer_client("Garage Martin");
        reception_ = std::make_unique<ingestion::Reception>(*depot_, r);
        reception_->enregistrer_routes(routeur_);
        g.port = 0;
        g.inactivite = 1s;
        serveur_ = std::make_unique<http::ServeurHttp>(routeur_, g);
        url_ = "http://127.0.0.1:" + std::to_string(serveur_->port()) + ingestion::CHEMIN_RELEVE;
    }
    static ingestion::ReglagesReception reglages() {
        ingestion::ReglagesReception r;
        r.limites.corps_max = 256 * 1024;
        r.limites.machines_max = 50;
        r.limites.texte_max = 4096;
        return r;
    }

    std::int64_t documents(std::int64_t client) {
        return depot_->avec_connexion([&](stockage::Connexion& c) {
            return *stockage::entier_de(
                c.requete("SELECT COUNT(*) FROM documents WHERE client_id = $1", {client}).at(0).at(0));
        });
    }

    // A TCP connection to the server that sends `debut` and then nothing.
    int connexion_muette(const std::string& debut) const {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(serveur_->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (!debut.empty()) {
            EXPECT_EQ(send(s, debut.data(), debut.size(), 0), static_cast<ssize_t>(debut.size()));
        }
        return s;
    }
    // True when the server closed the connection within `delai`.
    static bool fermee_dans(int s, std::chrono::milliseconds delai) {
        pollfd p{s, POLLIN, 0};
        const auto fin = std::chrono::steady_clock::now() + delai;
        while (std::chrono::steady_clock::now() < fin) {
            if (poll(&p, 1, 50) > 0) {
                char tampon[512];
                const auto n = recv(s, tampon, sizeof tampon, 0);
                if (n <= 0) return true;
            }
        }
        return false;
    }

    releve::essais::DossierTemporaire dossier_;
    std::unique_ptr<stockage::Depot> depot_;
    stockage::ClientCree a_, b_;
    http::Routeur routeur_;
    std::unique_ptr<ingestion::Reception> reception_;
    std::unique_ptr<http::ServeurHttp> serveur_;
    std::string url_;
};

TEST_F(Reception, UnDocumentEstAccepteUneFoisEtLeJetonNeLitRien) {
    demarrer();
    const auto corps = texte(document("premier", {machine("127.0.66.31", "S1", 5000)}));

    const auto r = poster(url_, corps, entetes_json(a_.jeton));
    EXPECT_EQ(r.statut, 201) << r.corps;
    EXPECT_EQ(r.corps, "document reçu\n");
    const auto encore = poster(url_, corps, entetes_json(a_.jeton));
    EXPECT_EQ(encore.statut, 200) << encore.corps;
    EXPECT_EQ(documents(a_.id), 1);
    // Sent with the other customer's token, it is that customer's document, never A's.
    EXPECT_EQ(poster(url_, corps, entetes_json(b_.jeton)).statut, 201);
    EXPECT_EQ(documents(a_.id), 1);
    EXPECT_EQ(documents(b_.id), 1);

    // The answer says nothing of what is stored; no other address answers the token.
    for (const auto& chemin : {"/api/releve/premier", "/api/releves", "/api/", "/"}) {
        const auto url = "http://127.0.0.1:" + std::to_string(serveur_->port()) + chemin;
        EXPECT_EQ(poster(url, corps, entetes_json(a_.jeton)).statut, 404) << chemin;
    }
}

TEST_F(Reception, ChaqueRefusDitALaBoiteDEnvoiCeQuIlFaut) {
    demarrer();
    std::string profond = R"({"identifiant": "p", "machines": [], "x": )";
    for (int i = 0; i < 40; ++i) profond += "[";
    for (int i = 0; i < 40; ++i) profond += "]";
    profond += "}";
    std::vector<Json> trop;
    for (int i = 0; i < 51; ++i) trop.push_back(machine("127.0.66.1", "S" + std::to_string(i), i));
    auto long_texte = document("long", {machine("127.0.66.31", "S1", 1)});
    long_texte["machines"][0]["sys_descr"] = std::string(5000, 'x');
    const std::string jeton_revoque = [&] {
        const auto c = depot_->creer_client("Ancien");
        depot_->revoquer("Ancien");
        return c.jeton;
    }();

    const struct {
        const char* nom;
        std::string corps;
        std::vector<std::string> entetes;
        long statut;
        const char* raison;   // the start of the answer's text
    } cas[] = {
        {"JSON invalide", R"({"identifiant": "x", "machines": [)", entetes_json(a_.jeton), 400, "document refusé : document JSON invalide"},
        {"nombre hors limites", R"({"identifiant": "n", "machines": [], "n": 1e999})", entetes_json(a_.jeton), 400, "document refusé : document JSON invalide"},
        {"UTF-8 invalide", "{\"identifiant\": \"\xC3\x28\", \"machines\": []}", entetes_json(a_.jeton), 400, "document refusé : document JSON invalide"},
        {"pas un objet", "[1, 2]", entetes_json(a_.jeton), 422, "document refusé : document JSON : objet attendu"},
        {"trop imbriqué", profond, entetes_json(a_.jeton), 422, "document refusé : document trop imbriqué"},
        {"trop de machines", texte(document("t", trop)), entetes_json(a_.jeton), 422, "document refusé : trop de machines"},
        {"texte trop long", texte(long_texte), entetes_json(a_.jeton), 422, "document refusé : texte trop long"},
        {"sans identifiant", R"({"machines": []})", entetes_json(a_.jeton), 422, "document refusé : identifiant du document manquant"},
        {"identifiant qui n'est pas un texte", R"({"identifiant": 12, "machines": []})", entetes_json(a_.jeton), 422, "document refusé : champ « identifiant »"},
        {"identifiant à saut de ligne", R"({"identifiant": "a\nb", "machines": []})", entetes_json(a_.jeton), 422, "document refusé : identifiant du document invalide"},
        {"sans machines", R"({"identifiant": "s"})", entetes_json(a_.jeton), 422, "document refusé : liste « machines » manquante"},
        {"trop volumineux", std::string(300 * 1024, ' '), entetes_json(a_.jeton), 413, "document trop volumineux"},
        {"type de contenu", R"({"identifiant": "c", "machines": []})", {"Authorization: Bearer " + a_.jeton, "Content-Type: text/plain"}, 415, "type de contenu refusé"},
        {"sans jeton", R"({"identifiant": "j", "machines": []})", {"Content-Type: application/json"}, 401, "jeton d'accès manquant"},
        {"autre schéma", R"({"identifiant": "j", "machines": []})", {"Authorization: Basic " + a_.jeton, "Content-Type: application/json"}, 401, "jeton d'accès manquant"},
        {"jeton inconnu", R"({"identifiant": "j", "machines": []})", entetes_json(std::string(48, 'a')), 401, "jeton d'accès inconnu ou révoqué"},
        {"jeton révoqué", R"({"identifiant": "j", "machines": []})", entetes_json(jeton_revoque), 401, "jeton d'accès inconnu ou révoqué"},
        {"jeton tronqué", R"({"identifiant": "j", "machines": []})", entetes_json(a_.jeton.substr(0, 47)), 401, "jeton d'accès inconnu ou révoqué"},
    };
    for (const auto& c : cas) {
        const auto r = poster(url_, c.corps, c.entetes);
        EXPECT_EQ(r.statut, c.statut) << c.nom << " : " << r.corps;
        EXPECT_TRUE(r.corps.starts_with(c.raison)) << c.nom << " : " << r.corps;
        // One short line, for the sender's log.
        EXPECT_LT(r.corps.size(), 200u) << c.nom;
        EXPECT_EQ(r.corps.find('\n'), r.corps.size() - 1) << c.nom;
        // What the outbox makes of it: refusals for good, except a token to fix (401).
        const auto classe = releve::envoi::classer_statut(r.statut);
        EXPECT_EQ(classe, c.statut == 401 ? releve::envoi::Echec::temporaire : releve::envoi::Echec::definitif) << c.nom;
        if (c.statut == 401) {
            EXPECT_EQ(r.entetes.count("www-authenticate"), 1u) << c.nom;
        }
    }
    EXPECT_EQ(documents(a_.id), 0);
}

TEST_F(Reception, SurchargeEtBaseOccupeeDemandentDeRevenir) {
    ingestion::ReglagesReception r = reglages();
    demarrer({}, r);
    const auto corps = texte(document("occupe", {machine("127.0.66.31", "S1", 5000)}));
    // Another process holds the database's write lock longer than the service waits for it.
    auto autre = stockage::source_sqlite((dossier_.chemin() / "donnees" / "reception.sqlite3").string())->ouvrir();
    autre->debut_ecriture();
    auto occupee = poster(url_, corps, entetes_json(a_.jeton));
    EXPECT_EQ(occupee.statut, 503) << occupee.corps;
    EXPECT_EQ(occupee.entetes["retry-after"], "60");
    EXPECT_EQ(releve::envoi::classer_statut(occupee.statut), releve::envoi::Echec::temporaire);
    autre->annuler();
    EXPECT_EQ(poster(url_, corps, entetes_json(a_.jeton)).statut, 201);

    // No room for one more document at a time.
    serveur_.reset();
    r.en_cours_max = 0;
    http::Routeur routeur;
    ingestion::Reception pleine(*depot_, r);
    pleine.enregistrer_routes(routeur);
    http::ReglagesServeur g;
    g.port = 0;
    http::ServeurHttp serveur(routeur, g);
    auto surcharge = poster("http://127.0.0.1:" + std::to_string(serveur.port()) + ingestion::CHEMIN_RELEVE,
                                  corps, entetes_json(a_.jeton));
    EXPECT_EQ(surcharge.statut, 503);
    EXPECT_EQ(surcharge.corps, "service surchargé, réessayez plus tard\n");
    EXPECT_EQ(surcharge.entetes["retry-after"], "60");
}

TEST_F(Reception, LesClientsMuetsSontCoupesEtLesConnexionsPlafonnees) {
    http::ReglagesServeur g;
    g.connexions_max = 4;
    g.connexions_par_adresse = 0;
    g.duree_corps_max = 2s;
    g.duree_entetes_max = 2s;
    g.fils = 1;  // the cap is shared out among the threads: one thread keeps it exact
    demarrer(g);
    // Idle after a partial request line, or after the headers with a body still to come.
    const int ligne = connexion_muette("POST /api/releve HTTP/1.1\r\nHost: x\r\n");
    const std::string entetes = "POST /api/releve HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + a_.jeton +
                                "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{";
    const int corps = connexion_muette(entetes);
    EXPECT_TRUE(fermee_dans(ligne, 4s));
    EXPECT_TRUE(fermee_dans(corps, 4s));
    close(ligne);
    close(corps);

    // A body that trickles fast enough never to be idle is cut at the body's time limit.
    const int goutte = connexion_muette(entetes);
    bool coupee = false;
    const auto debut = std::chrono::steady_clock::now();
    for (int i = 0; i < 60 && !coupee; ++i) {
        std::this_thread::sleep_for(100ms);
        coupee = send(goutte, " ", 1, MSG_NOSIGNAL) < 0 || fermee_dans(goutte, 1ms);
    }
    EXPECT_TRUE(coupee);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
    close(goutte);

    // Headers that trickle fast enough never to be idle are cut at the headers' time limit.
    const int lente = connexion_muette("POST /api/releve HTTP/1.1\r\nHost: x\r\n");
    coupee = false;
    const auto debut_entetes = std::chrono::steady_clock::now();
    for (int i = 0; i < 60 && !coupee; ++i) {
        std::this_thread::sleep_for(100ms);
        coupee = send(lente, "X-Lent: 1\r\n", 11, MSG_NOSIGNAL) < 0 || fermee_dans(lente, 1ms);
    }
    EXPECT_TRUE(coupee);
    EXPECT_LT(std::chrono::steady_clock::now() - debut_entetes, 5s);
    close(lente);

    // Four silent connections fill the service: a fifth waits, unserved, in the listening
    // queue until the silent ones are cut for idling, and then gets its answer.
    std::vector<int> muettes;
    for (int i = 0; i < 4; ++i) muettes.push_back(connexion_muette(""));
    std::this_thread::sleep_for(200ms);
    auto cinquieme = std::async(std::launch::async, [&] {
        return poster(url_, texte(document("cinquieme", {})), entetes_json(a_.jeton)).statut;
    });
    EXPECT_EQ(cinquieme.wait_for(500ms), std::future_status::timeout);
    for (const int s : muettes) {
        EXPECT_TRUE(fermee_dans(s, 4s));
        close(s);
    }
    ASSERT_EQ(cinquieme.wait_for(4s), std::future_status::ready);
    EXPECT_EQ(cinquieme.get(), 201);
}

}  // namespace

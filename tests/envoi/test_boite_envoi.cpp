// The outbox in process, with an upload of our own that answers as each case needs: how
// failures are classed, the bounds and the clock, links, and one sender at a time. Portable:
// the Windows build runs it under Wine (its lock and file calls are Windows' own).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "commun/plateforme.hpp"
#include "envoi/boite_envoi.hpp"
#include "envoi/envoi.hpp"

using namespace releve;
using namespace releve::envoi;
namespace fs = std::filesystem;
using Horloge = std::chrono::system_clock;
using Issue = BilanBoite::Issue;

namespace {

class DossierBoite {
public:
    DossierBoite() {
        std::random_device alea;
        racine_ = fs::temp_directory_path() / ("boite_" + std::to_string(alea()) + std::to_string(alea()));
        fs::create_directories(racine_ / "a_envoyer");
    }
    ~DossierBoite() {
        std::error_code ec;
        fs::remove_all(racine_, ec);
    }
    const fs::path& racine() const { return racine_; }

private:
    fs::path racine_;
};

std::string lire(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::string> noms(const fs::path& dossier) {
    std::vector<std::string> r;
    if (fs::exists(dossier))
        for (const auto& e : fs::directory_iterator(dossier)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

// The service: records every body, and answers by the status its rule gives (200 by default).
struct Service {
    std::vector<std::string> recus;
    std::function<long(const std::string&)> statut = [](const std::string&) { return 200L; };
    std::function<void()> pendant;  // run during each upload, before it answers

    Envoi envoi() {
        return [this](std::string_view corps) {
            recus.emplace_back(corps);
            if (pendant) pendant();
            const long s = statut(std::string(corps));
            if (s == 0) throw ErreurEnvoi("Couldn't connect to server");
            if (s < 200 || s > 299) throw ErreurHttp(s, "HTTP " + std::to_string(s) + " motif");
        };
    }
};

class Boite : public ::testing::Test {
protected:
    fs::path dossier() const { return d_.racine() / "a_envoyer"; }
    void deposer_fichier(const std::string& nom, const std::string& corps) const {
        std::ofstream(dossier() / nom, std::ios::binary) << corps;
    }
    BilanBoite vider(const DocumentDuPassage& propre, Horloge::time_point maintenant = Horloge::now(),
                     std::chrono::milliseconds attente = std::chrono::milliseconds(0)) {
        BilanBoite b;
        vider_boite(&boite_, propre, service_.envoi(), maintenant, b, attente);
        return b;
    }

    DossierBoite d_;
    BoiteEnvoi boite_{dossier()};
    Service service_;
};

TEST(ClasserEchec, SeulUnRefusDuDocumentLuiMemeEstDefinitif) {
    const struct {
        long statut;
        Echec attendu;
    } cas[] = {
        {400, Echec::definitif}, {404, Echec::definitif}, {413, Echec::definitif},   {422, Echec::definitif},
        {401, Echec::temporaire}, {407, Echec::temporaire}, {408, Echec::temporaire}, {429, Echec::temporaire},
        {500, Echec::temporaire}, {503, Echec::temporaire}, {301, Echec::temporaire},
    };
    for (const auto& c : cas) EXPECT_EQ(classer_statut(c.statut), c.attendu) << c.statut;
    EXPECT_EQ(classer_echec(ErreurHttp(413, "HTTP 413 trop gros")), Echec::definitif);
    EXPECT_EQ(classer_echec(ErreurEnvoi("délai dépassé")), Echec::temporaire);
}

TEST_F(Boite, UnRefusDefinitifMetLeDocumentDeCoteEtLesSuivantsPartent) {
    deposer_fichier("releve_2026-01-01_100000.json", R"({"identifiant": "mauvais"})");
    deposer_fichier("releve_2026-02-01_100000.json", R"({"identifiant": "bon"})");
    service_.statut = [](const std::string& corps) { return corps.find("mauvais") != std::string::npos ? 422L : 200L; };
    const auto propre = boite_.deposer(R"({"identifiant": "neuf"})", "2026-03-01_100000");

    const auto b = vider({propre, R"({"identifiant": "neuf"})"});

    EXPECT_EQ(service_.recus, (std::vector<std::string>{R"({"identifiant": "mauvais"})", R"({"identifiant": "bon"})",
                                                        R"({"identifiant": "neuf"})"}));
    EXPECT_EQ(b.propre, Issue::envoye);
    EXPECT_EQ(b.anciens_envoyes, 1u);
    EXPECT_EQ(b.refuses, (std::vector<std::string>{"releve_2026-01-01_100000.json (HTTP 422 motif)"}));
    EXPECT_FALSE(b.panne);
    EXPECT_TRUE(noms(dossier()).empty());
    // Kept byte for byte, out of the way of the next runs.
    EXPECT_EQ(noms(d_.racine() / "refuses"), (std::vector<std::string>{"releve_2026-01-01_100000.json"}));
    EXPECT_EQ(lire(d_.racine() / "refuses" / "releve_2026-01-01_100000.json"), R"({"identifiant": "mauvais"})");
}

TEST_F(Boite, UnEchecTemporaireArreteLesEssaisEtGardeTout) {
    for (const long statut : {0L, 401L, 429L, 503L}) {
        SCOPED_TRACE(statut);
        service_.recus.clear();
        deposer_fichier("releve_2026-01-01_100000.json", "{}");
        service_.statut = [statut](const std::string&) { return statut; };
        const auto propre = boite_.deposer("{1}", "2026-03-01_100000");

        const auto b = vider({propre, "{1}"});

        EXPECT_EQ(service_.recus.size(), 1u);  // one request, not one per document
        EXPECT_EQ(b.propre, Issue::garde);
        ASSERT_TRUE(b.panne);
        EXPECT_TRUE(b.refuses.empty());
        EXPECT_EQ(noms(dossier()).size(), 2u);
        EXPECT_FALSE(fs::exists(d_.racine() / "refuses"));
        fs::remove_all(dossier());
        fs::create_directories(dossier());
    }
}

// A PC whose clock said 2000 queued a reading under a 2000 name: the next run, with the right
// clock, sends it. The age that drops a document counts from the first run that found it.
TEST_F(Boite, UneHorlogeFausseNeFaitAbandonnerAucunDocument) {
    const auto garde = boite_.deposer("{2000}", "2000-01-01_100000");
    service_.statut = [](const std::string&) { return 0L; };  // the service is away
    const auto maintenant = Horloge::now();

    auto b = vider({std::nullopt, "{a}"}, maintenant);
    EXPECT_TRUE(b.abandonnes.empty());
    EXPECT_EQ(service_.recus.front(), "{2000}");  // tried first, since it waited first
    EXPECT_TRUE(fs::exists(garde));

    // A year later by a run's clock, still not taken: now it goes.
    b = vider({std::nullopt, "{b}"}, maintenant + std::chrono::hours(24 * 364));
    EXPECT_TRUE(b.abandonnes.empty());
    b = vider({std::nullopt, "{c}"}, maintenant + std::chrono::hours(24 * 366));
    EXPECT_EQ(b.abandonnes, (std::vector<std::string>{"releve_2000-01-01_100000.json"}));
    EXPECT_FALSE(fs::exists(garde));

    // A run whose clock was ahead does not age the documents it saw either.
    const auto autre = boite_.deposer("{futur}", "2026-01-01_100000");
    vider({std::nullopt, "{d}"}, maintenant + std::chrono::hours(24 * 3000));
    b = vider({std::nullopt, "{e}"}, maintenant);
    EXPECT_TRUE(b.abandonnes.empty());
    EXPECT_TRUE(fs::exists(autre));
}

TEST_F(Boite, AuDelaDeVingtDocumentsLesPlusAnciensPartent) {
    service_.statut = [](const std::string&) { return 503L; };
    for (int n = 1; n <= 21; ++n) {
        char nom[64];
        std::snprintf(nom, sizeof nom, "releve_2026-01-%02d_100000.json", n);
        deposer_fichier(nom, "{}");
    }
    const auto propre = boite_.deposer("{neuf}", "2026-02-01_100000");

    const auto b = vider({propre, "{neuf}"});

    EXPECT_EQ(b.abandonnes,
              (std::vector<std::string>{"releve_2026-01-01_100000.json", "releve_2026-01-02_100000.json"}));
    EXPECT_EQ(noms(dossier()).size(), DOCUMENTS_EN_ATTENTE_MAX);
    EXPECT_TRUE(fs::exists(propre));
}

TEST_F(Boite, LesLiensNeSontJamaisLus) {
    const auto secret = d_.racine() / "secret.txt";
    std::ofstream(secret) << "ne doit pas partir";
    std::error_code ec;
    fs::create_symlink(secret, dossier() / "releve_2026-01-01_100000.json", ec);
    if (ec) GTEST_SKIP() << "pas de lien symbolique ici : " << ec.message();
    deposer_fichier("releve_2026-01-02_100000.json", "{vrai}");

    const auto b = vider({std::nullopt, "{neuf}"});

    EXPECT_EQ(service_.recus, (std::vector<std::string>{"{vrai}", "{neuf}"}));
    EXPECT_EQ(b.ignores, (std::vector<std::string>{"releve_2026-01-01_100000.json"}));
    EXPECT_TRUE(fs::is_symlink(dossier() / "releve_2026-01-01_100000.json"));
    EXPECT_EQ(lire(secret), "ne doit pas partir");
}

TEST_F(Boite, UnSeulPassageEnvoieLaBoite) {
    deposer_fichier("releve_2026-01-01_100000.json", "{ancien}");
    const auto propre = boite_.deposer("{neuf}", "2026-02-01_100000");
    {
        // Another run holds the outbox: this one leaves it alone; its document waits there.
        plateforme::VerrouFichier autre(boite_.fichier_verrou(), std::chrono::milliseconds(0));
        ASSERT_TRUE(autre.tenu());
        const auto b = vider({propre, "{neuf}"});
        EXPECT_TRUE(b.occupee);
        EXPECT_EQ(b.propre, Issue::garde);
        EXPECT_TRUE(service_.recus.empty());
        // A document the outbox could not take is nobody else's: it goes anyway.
        const auto c = vider({std::nullopt, "{hors boite}"});
        EXPECT_EQ(c.propre, Issue::envoye);
        EXPECT_EQ(service_.recus, (std::vector<std::string>{"{hors boite}"}));
    }
    service_.recus.clear();
    // What another run queues while this one sends goes too.
    service_.pendant = [&, fait = false]() mutable {
        if (!fait) boite_.deposer("{pendant}", "2026-02-01_100001");
        fait = true;
    };
    const auto b = vider({propre, "{neuf}"});
    EXPECT_FALSE(b.occupee);
    EXPECT_EQ(service_.recus, (std::vector<std::string>{"{ancien}", "{neuf}", "{pendant}"}));
    EXPECT_TRUE(noms(dossier()).empty());
}

}  // namespace

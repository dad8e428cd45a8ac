// The delivered document's own rules: which records are printers, what a machine keeps, and the
// summary captured as the console would show it. The client mode's and the unattended run's tests
// check the documents they deliver end to end.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commun/console.hpp"
#include "document/document.hpp"
#include "lecture/machine.hpp"

using namespace releve;

namespace {

TEST(Imprimante, UneOidSousLaMibImprimanteChezUnAppareilQuiRepond) {
    // With a vector, brut holds each OID; with nullopt, brut is absent; with an empty vector, brut
    // is present but empty.
    const auto fiche = [](bool repond, std::optional<std::vector<std::string>> oids) {
        lecture::FicheMachine f;
        f.ip = "127.0.66.1";
        f.repond = repond;
        if (oids) {
            f.brut.emplace();
            for (const auto& o : *oids) f.brut->ajouter(o, Valeur{std::int64_t{1}});
        }
        return f;
    };
    const struct {
        const char* nom;
        lecture::FicheMachine f;
        bool imprimante;
    } cas[] = {
        {"une valeur de la MIB imprimante", fiche(true, {{"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.43.5.1.1.1.1"}}), true},
        {"rien sous 43", fiche(true, {{"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.25.3.2.1.3.1"}}), false},
        {"430 n'est pas 43", fiche(true, {{"1.3.6.1.2.1.430.1"}}), false},
        {"la racine seule", fiche(true, {{"1.3.6.1.2.1.43"}}), false},
        {"ne répond pas", fiche(false, {{"1.3.6.1.2.1.43.5.1.1.1.1"}}), false},
        {"sans brut", fiche(true, std::nullopt), false},
        {"brut vide", fiche(true, std::vector<std::string>{}), false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // A record is a printer only if it answered and brut holds an OID strictly below
        // 1.3.6.1.2.1.43. The next arc must come after a dot, so 430 fails, and the root alone
        // fails.
        EXPECT_EQ(document::est_une_imprimante(c.f), c.imprimante);
    }
}

TEST(ResumeTexte, ToutLeResumeEtRienSurLaSortieEnPlace) {
    auto sortie = std::make_shared<console::FluxTexte>();
    // Console writes go to sortie while detour lives.
    console::DetournementSortie detour(sortie);
    lecture::FicheMachine f;
    f.ip = "127.0.66.9";
    f.erreur = "aucune réponse dans le délai imparti";
    console::ecrire("avant|");
    // The summary must be captured, not printed: sortie ends with only the text written around
    // this call.
    const auto resume = document::resume_texte(f);
    console::ecrire("|après");

    auto attendu = std::make_shared<console::FluxTexte>();
    {
        // The expected text is what afficher_resume prints, caught by a second redirection limited
        // to this block.
        console::DetournementSortie autre(attendu);
        lecture::afficher_resume(f);
    }
    EXPECT_EQ(resume, attendu->texte());
    EXPECT_FALSE(resume.empty());
    EXPECT_EQ(sortie->texte(), "avant||après");
}

TEST(PreparerMachine, UneImprimanteGardeSonBrutEtPrendSonResumeLesAutresPerdentLeBrut) {
    lecture::FicheMachine imprimante;
    imprimante.ip = "127.0.66.2";
    imprimante.repond = true;
    imprimante.brut.emplace();
    imprimante.brut->ajouter("1.3.6.1.2.1.43.5.1.1.1.1", Valeur{std::int64_t{1}});
    // This copy is taken before the call, because preparer_machine changes the record.
    auto attendue = imprimante;
    EXPECT_TRUE(document::preparer_machine(imprimante));
    EXPECT_EQ(imprimante.brut->size(), 1u);
    EXPECT_EQ(imprimante.resume_texte, document::resume_texte(attendue));

    lecture::FicheMachine routeur;
    routeur.ip = "127.0.66.3";
    routeur.repond = true;
    routeur.brut.emplace();
    routeur.brut->ajouter("1.3.6.1.2.1.1.1.0", Valeur{std::string("routeur")});
    // For a non-printer, the result is false, brut is dropped and no summary is set.
    EXPECT_FALSE(document::preparer_machine(routeur));
    EXPECT_FALSE(routeur.brut.has_value());
    EXPECT_FALSE(routeur.resume_texte.has_value());
}

}  // namespace

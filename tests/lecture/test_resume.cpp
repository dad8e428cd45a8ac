// The printed summary, compared with the exact expected text.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "commun/console.hpp"
#include "lecture/canon.hpp"
#include "lecture/consommables.hpp"
#include "lecture/machine.hpp"

namespace releve::lecture {
namespace {

// Runs f with console output redirected into an in-memory text stream and returns everything f
// printed; the text is read while the redirection object is still in scope, so all of f's output
// is in it.
std::string capturer(const std::function<void()>& f) {
    auto flux = std::make_shared<console::FluxTexte>();
    console::DetournementSortie detournement(flux);
    f();
    return flux->texte();
}

// The whole summary of one record as afficher_resume prints it.
std::string resume(const FicheMachine& f) {
    return capturer([&] { afficher_resume(f); });
}

// The frame printed above and below the "MACHINE <ip>" line: 70 '=' characters.
const std::string CADRE(70, '=');

// Absent and an empty string both print "non disponible"; any other string prints as is, and
// integers print in full decimal, so 0, -3 and UINT64_MAX are shown as real values, never as
// missing.
TEST(OuNd, Table) {
    EXPECT_EQ(_ou_nd(ABSENT), "non disponible");
    EXPECT_EQ(_ou_nd(Valeur{std::string()}), "non disponible");
    EXPECT_EQ(_ou_nd(Valeur{std::string("0x00a1")}), "0x00a1");
    EXPECT_EQ(_ou_nd(Valeur{std::int64_t{0}}), "0");
    EXPECT_EQ(_ou_nd(Valeur{std::int64_t{-3}}), "-3");
    EXPECT_EQ(_ou_nd(Valeur{UINT64_MAX}), "18446744073709551615");
}

// A record with erreur set prints the framed header, then "Pas de réponse" with the error text and
// the fixed advice lines, and nothing else.
TEST(Resume, SansReponse) {
    FicheMachine f;
    f.ip = "192.168.1.50";
    f.erreur = "aucune réponse dans le délai imparti";
    // Warnings and notes are never shown for a device that did not answer.
    f.avertissements = {"ignoré"};
    f.non_lu = {"ignoré"};
    EXPECT_EQ(resume(f), "\n" + CADRE + "\nMACHINE 192.168.1.50\n" + CADRE +
                             "\n"
                             "Pas de réponse : aucune réponse dans le délai imparti\n"
                             "-> Vérifiez que le SNMP est activé sur le copieur (réglages réseau / SNMP),\n"
                             "   que l'adresse IP est la bonne, que la communauté SNMP est correcte\n"
                             "   (option -c) et que le copieur est allumé et branché au même réseau.\n");
}

// A record that answered, built to hit each "non disponible" case: marque left unset and
// nom_reseau an empty string, while numero_serie 0 must still print as "0".
FicheMachine fiche_qui_repond() {
    FicheMachine f;
    f.ip = "127.0.0.1";
    f.repond = true;
    f.version_snmp = "v1";
    f.brut = Brut{};
    f.sys_descr = Valeur{std::string("Imprimante générique")};
    f.modele = Valeur{std::string("Modèle Élan 3000")};
    f.numero_serie = Valeur{std::int64_t{0}};
    f.nom_reseau = Valeur{std::string()};
    f.avertissements = {"Lecture incomplète de 2 branche(s) : la machine a parfois cessé de répondre.",
                        "second avertissement"};
    f.non_lu = {"Marque non reconnue (voir sys_descr dans le fichier JSON).",
                "Compteur total standard non disponible."};
    return f;
}

// The supplies and Canon sections belong to their own modules; the summary places them.
std::string sections_consommables(const FicheMachine& f) {
    return capturer([&] { afficher_consommables(f); });
}
std::string section_canon(const FicheMachine& f) {
    return capturer([&] { afficher_canon(f); });
}

// Expected order: header, the supplies sections, the standard counter line, each warning as its
// own "Attention" paragraph after a blank line, then the unread items as indented dashes.
TEST(Resume, MachineQuiRepondAvecAvertissementsEtNotes) {
    const auto f = fiche_qui_repond();
    const std::string tete = "\n" + CADRE + "\nMACHINE 127.0.0.1\n" + CADRE +
                             "\n"
                             "Version SNMP  : v1\n"
                             "Marque        : non disponible\n"
                             "Modèle        : Modèle Élan 3000\n"
                             "N° de série   : 0\n"
                             "Nom réseau    : non disponible\n"
                             "\n";
    const std::string queue =
        "\n"
        "Compteur total standard (MIB imprimante) : non disponible\n"
        "\n"
        "Attention : Lecture incomplète de 2 branche(s) : la machine a parfois cessé de répondre.\n"
        "\n"
        "Attention : second avertissement\n"
        "\n"
        "Ce qui n'a pas pu être lu :\n"
        "  - Marque non reconnue (voir sys_descr dans le fichier JSON).\n"
        "  - Compteur total standard non disponible.\n";
    // The middle part is whatever afficher_consommables prints for the same record, so this checks
    // where that part is placed, not its content.
    EXPECT_EQ(resume(f), tete + sections_consommables(f) + queue);
}

TEST(Resume, CanonSansVersionNiNotes) {
    auto f = fiche_qui_repond();
    f.version_snmp.clear();  // a record without a version shows "?"
    f.marque = "Canon";
    f.est_canon = true;
    // Printed as 1234567 after the counter label, in the line the test looks for at the end.
    f.compteur_total_standard = Valeur{std::uint64_t{1234567}};
    f.avertissements.clear();
    f.non_lu.clear();
    const auto texte = resume(f);
    const std::string tete = "\n" + CADRE + "\nMACHINE 127.0.0.1\n" + CADRE +
                             "\n"
                             "Version SNMP  : ?\n"
                             "Marque        : Canon\n";
    // ASSERT, so a wrong header stops here before the suffix checks run on a text of the wrong
    // shape.
    ASSERT_EQ(texte.substr(0, tete.size()), tete);
    const std::string compteur = "\nCompteur total standard (MIB imprimante) : 1234567\n";
    // The Canon section ends the summary, right after the counter line.
    EXPECT_TRUE(texte.ends_with(compteur + section_canon(f))) << texte;

    // Another brand: no Canon section even when the record holds Canon fields.
    f.est_canon = false;
    // With est_canon false and marque HP, even an engaged but empty compteurs_canon leaves the
    // counter line last.
    f.marque = "HP";
    f.compteurs_canon.emplace();
    EXPECT_TRUE(resume(f).ends_with(compteur));
}

// A device's texts may hold line ends: printed as they are, they would forge lines of the
// summary (a serial number, an ink level) that the device never reported as such.
TEST(Resume, LesFinsDeLigneDesTextesDeLAppareilSontMontreesEchappees) {
    auto f = fiche_qui_repond();
    // A lone carriage return, which on a terminal sends the cursor back so that "Marque : Fausse"
    // would overwrite the start of the line.
    f.modele = Valeur{std::string("X\rMarque        : Fausse")};
    f.nom_reseau = Valeur{std::string("BUREAU\r\nN° de série   : FAUX-123")};
    Consommable toner;
    toner.index = "1.1";
    toner.couleur = "noir";
    toner.description = "Toner\n  Cyan     100 %   (plein)";
    toner.pourcent = 50;
    f.encres = {toner};
    f.marque = "Canon";
    f.est_canon = true;
    CompteurCanon compteur;
    compteur.valeur = Valeur{std::uint64_t{5}};
    compteur.oid = "1.3.6.1.4.1.1602.1.11.1.3.1.4.101";
    // A Canon counter whose name holds a line end followed by text shaped like another counter
    // line.
    compteur.nom = Valeur{std::string("Total\n 102  : 999")};
    f.compteurs_canon.emplace();
    f.compteurs_canon->emplace_back("101", compteur);

    const auto texte = resume(f);
    // No raw carriage return reaches the printed text.
    EXPECT_EQ(texte.find('\r'), std::string::npos) << texte;
    // find and rfind meet at the same place only if a single line starts with "N° de série", so
    // the forged one stayed inside the network-name line.
    EXPECT_EQ(texte.find("\nN° de série"), texte.rfind("\nN° de série")) << texte;
    // Each device text appears on its own line with \r and \n written as backslash escapes: the
    // model, the network name, the toner description inside its "50 %" line and the Canon counter
    // name.
    for (const std::string ligne : {"\nModèle        : X\\rMarque        : Fausse\n",
                                    "\nNom réseau    : BUREAU\\r\\nN° de série   : FAUX-123\n",
                                    " 50 %   (Toner\\n  Cyan     100 %   (plein))\n", " Total\\n 102  : 999\n"})
        EXPECT_NE(texte.find(ligne), std::string::npos) << ligne << texte;
    // The record itself keeps the exact texts.
    EXPECT_EQ(f.nom_reseau, Valeur{std::string("BUREAU\r\nN° de série   : FAUX-123")});
}

}  // namespace
}  // namespace releve::lecture

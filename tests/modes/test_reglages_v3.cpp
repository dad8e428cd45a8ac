// The v3 user of a run: from the options, from a settings file only its owner may read, and
// into the monthly task without its passphrases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "modes/ligne_commande.hpp"
#include "modes/lecture_options.hpp"
#include "modes/reglages_v3.hpp"
#include "outils/simulateur.hpp"

using namespace releve;
namespace fs = std::filesystem;

namespace {

using essais::Lecture;
using essais::lire;

// Builds the expected key with the same derivation call the options are checked against, so every
// expectation compares derived keys for a given protocol and passphrase.
snmp::Cle cle(snmp::ProtocoleAuth p, std::string mot) { return snmp::cle_du_mot_de_passe(p, mot); }

// Each case gets "--version 3" put in front of its own arguments, then the user, level, auth
// protocol, context and keys are checked; a key is compared only at a level that needs it.
TEST(ReglagesV3, OptionsDevenuesDesCles) {
    // The expected values for one option set: the level, the auth protocol, the privacy protocol
    // (checked only at the Chiffrement level) and the context, which is empty when -n is not
    // given.
    const struct {
        std::vector<std::string> args;
        snmp::NiveauSecurite niveau;
        snmp::ProtocoleAuth auth;
        snmp::ProtocoleChiffrement chiffrement;
        std::string contexte;
    } cas[] = {
        // The level follows the passphrases given; SHA and AES by default.
        {{"-u", "lecteur", "-A", "auth-secret", "-X", "priv-secret"}, snmp::NiveauSecurite::Chiffrement,
         snmp::ProtocoleAuth::SHA1, snmp::ProtocoleChiffrement::AES128, ""},
        {{"--utilisateur=lecteur", "--mot-de-passe-auth=auth-secret", "-a", "sha-512"},
         snmp::NiveauSecurite::Authentification, snmp::ProtocoleAuth::SHA512, snmp::ProtocoleChiffrement::AES128, ""},
        {{"-ulecteur", "-lauthPriv", "-aMD5", "-Aauth-secret", "-xDES", "-Xpriv-secret", "-natelier"},
         snmp::NiveauSecurite::Chiffrement, snmp::ProtocoleAuth::MD5, snmp::ProtocoleChiffrement::DES, "atelier"},
        {{"-u", "lecteur", "-l", "noAuthNoPriv"}, snmp::NiveauSecurite::SansAuthentification,
         snmp::ProtocoleAuth::SHA1, snmp::ProtocoleChiffrement::AES128, ""},
        {{"-u", "lecteur", "-a", "SHA-224", "-A", "auth-secret", "-x", "AES-256", "-X", "priv-secret"},
         snmp::NiveauSecurite::Chiffrement, snmp::ProtocoleAuth::SHA224, snmp::ProtocoleChiffrement::AES256, ""},
    };
    for (const auto& c : cas) {
        // Prints the argument list, so a failure names the option set that produced it.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Without "--version 3" the v3 options are a usage error ("demandent --version 3" in the
        // next test), so every case here starts with it.
        std::vector<std::string> args{"--version", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto l = lire(args);
        // Stops this case at once when reading failed, and shows the error text instead of
        // dereferencing an empty result below.
        ASSERT_TRUE(l.resultat.options) << l.erreurs;
        const auto& v3 = l.resultat.options->v3;
        ASSERT_TRUE(v3);
        EXPECT_EQ(v3->utilisateur, "lecteur");
        EXPECT_EQ(v3->niveau, c.niveau);
        EXPECT_EQ(v3->auth, c.auth);
        EXPECT_EQ(v3->contexte, c.contexte);
        // At SansAuthentification no passphrase is given, as in the "-l noAuthNoPriv" case, so
        // there is no auth key to compare.
        if (c.niveau != snmp::NiveauSecurite::SansAuthentification) {
            EXPECT_EQ(v3->cle_auth, cle(c.auth, "auth-secret"));
        }
        if (c.niveau == snmp::NiveauSecurite::Chiffrement) {
            EXPECT_EQ(v3->chiffrement, c.chiffrement);
            // The privacy key is expected from c.auth, not c.chiffrement: in the third case MD5
            // with DES, "priv-secret" is derived with MD5.
            EXPECT_EQ(v3->cle_chiffrement, cle(c.auth, "priv-secret"));
        }
        // An explicit "3" yields exactly one version to try, V3, unlike "auto" below.
        EXPECT_EQ(modes::liste_versions(l.resultat.options->version), std::vector<snmp::VersionSnmp>{snmp::V3});
    }
    // auto never tries v3.
    EXPECT_EQ(modes::liste_versions("auto"), (std::vector<snmp::VersionSnmp>{snmp::V2C, snmp::V1}));
}

// Each case must be refused as a usage error: no options, status 2, the given fragment in the
// error text, and neither passphrase echoed back in that text.
TEST(ReglagesV3, ErreursDUsageSansLeMotDePasse) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cas[] = {
        {{"-u", "lecteur"}, "demandent --version 3"},
        {{"--version", "2c", "-A", "auth-secret"}, "demandent --version 3"},
        {{"--version", "3"}, "--version 3 : indiquer l'utilisateur (-u)"},
        {{"--version", "3", "-A", "auth-secret"}, "le nom d'utilisateur (-u) manque"},
        {{"--version", "3", "-u", "lecteur", "-l", "authPriv", "-A", "auth-secret"}, "mot de passe de chiffrement (-X) manque"},
        {{"--version", "3", "-u", "lecteur", "-l", "authNoPriv"}, "mot de passe d'authentification (-A) manque"},
        {{"--version", "3", "-u", "lecteur", "-A", "court"}, "au moins 8 caractères"},
        {{"--version", "3", "-u", "lecteur", "-l", "authpriv-", "-A", "auth-secret"}, "choisir parmi noAuthNoPriv"},
        {{"--version", "3", "-u", "lecteur", "-a", "SHA-3", "-A", "auth-secret"}, "choisir parmi MD5, SHA"},
        {{"--version", "3", "-u", "lecteur", "-x", "3DES", "-A", "auth-secret", "-X", "priv-secret"}, "choisir parmi DES, AES"},
        {{"--version", "3", "-u", "lec\nteur"}, "nom d'utilisateur invalide"},
        {{"--version", "3", "-u", "lecteur", "--reglages-v3", "f"}, "ne pas donner aussi"},
        {{"--version", "3", "-u", "lecteur", "-A", "auth-secret", "--planifier"}, "jamais inscrits dans la tâche"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto l = lire(c.args);
        // A refusal leaves the options empty, so nothing half-read can reach a run.
        EXPECT_FALSE(l.resultat.options);
        EXPECT_EQ(l.resultat.statut, 2);
        EXPECT_NE(l.erreurs.find(c.message), std::string::npos) << l.erreurs;
        // Passphrases are given in several cases, including "court"; the message may name what is
        // wrong but never repeat the value.
        EXPECT_EQ(l.erreurs.find("auth-secret"), std::string::npos);
        EXPECT_EQ(l.erreurs.find("priv-secret"), std::string::npos);
    }
}

// textes owns writable strings and argv points into them, as a real argv would; arguments skips
// the program name. A passphrase given as its own argument becomes "", "-Xpriv-secret" keeps only
// "-X", and "--mot-de-passe-auth=a-secret" keeps its text up to "=". "--mot-de-passe-c" is treated
// like the full long option, so its value is blanked too.
TEST(ReglagesV3, MotsDePasseEffacesDesArguments) {
    std::vector<std::string> textes{"releve_snmp", "-A", "auth-secret", "-Xpriv-secret", "--mot-de-passe-auth=a-secret",
                                    "--mot-de-passe-c", "c-secret", "-u", "lecteur"};
    std::vector<char*> argv;
    // data() gives a writable char* into each string; it stays valid because textes is not resized
    // afterwards.
    for (auto& t : textes) argv.push_back(t.data());
    std::vector<std::string> arguments(textes.begin() + 1, textes.end());
    modes::effacer_mots_de_passe(arguments, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(arguments, (std::vector<std::string>{"-A", "", "-X", "--mot-de-passe-auth=", "--mot-de-passe-c", "",
                                                   "-u", "lecteur"}));
    // Checks the raw argv strings too: the secrets must be overwritten in the buffers themselves,
    // not only in the copied vector.
    for (const char* secret : {"auth-secret", "priv-secret", "a-secret", "c-secret"}) {
        for (const auto* a : argv) EXPECT_EQ(std::string(a).find(secret), std::string::npos) << a;
    }
    // Index 8 is "lecteur" (0 program name, 1 "-A", 2 its value, 3 "-X…", 4
    // "--mot-de-passe-auth=…", 5–6 "--mot-de-passe-c" and value, 7 "-u"), so arguments that are
    // not passphrases are left as they were.
    EXPECT_STREQ(argv[8], "lecteur");
}

// The temporary ofstream is flushed and closed at the end of its statement, before the rights are
// set. Returning the path lets a call sit inside an initializer list.
fs::path ecrire(const fs::path& chemin, const std::string& texte, fs::perms droits) {
    std::ofstream(chemin) << texte;
    fs::permissions(chemin, droits);
    return chemin;
}

TEST(ReglagesV3, FichierReserveASonProprietaire) {
    essais::DossierTemporaire d;
    // Has a comment line, blanks around "=" and a passphrase that contains blanks; all three must
    // be accepted.
    const std::string texte =
        "# lecteur du parc\nutilisateur = lecteur\nniveau = authPriv\nauth = SHA-256\n"
        "mot_de_passe_auth = auth-secret\nchiffrement = AES\nmot_de_passe_chiffrement = priv secret avec blancs\n"
        "contexte = atelier\n";
    // Mode 0600: only the owner can read or write, which is the one layout accepted below.
    const auto bon = ecrire(d.chemin() / "v3.conf", texte, fs::perms::owner_read | fs::perms::owner_write);
    const auto v3 = modes::lire_fichier_v3(bon);
    EXPECT_EQ(v3->utilisateur, "lecteur");
    EXPECT_EQ(v3->contexte, "atelier");
    // "SHA-256" in the file selects SHA256, and both keys are derived with it, including the
    // privacy key.
    EXPECT_EQ(v3->cle_auth, cle(snmp::ProtocoleAuth::SHA256, "auth-secret"));
    EXPECT_EQ(v3->cle_chiffrement, cle(snmp::ProtocoleAuth::SHA256, "priv secret avec blancs"));

    const auto lien = d.chemin() / "lien.conf";
    // A symbolic link to the accepted file must still be refused, so the check applies to the link
    // itself and not to its target.
    fs::create_symlink(bon, lien);
    const struct {
        const char* nom;
        fs::path fichier;
        const char* message;
    } refus[] = {
        {"lisible par le groupe", ecrire(d.chemin() / "groupe.conf", texte, fs::perms::owner_read | fs::perms::group_read),
         "accessible à d'autres utilisateurs"},
        {"lisible par tous", ecrire(d.chemin() / "tous.conf", texte, fs::perms::owner_read | fs::perms::others_read),
         "accessible à d'autres utilisateurs"},
        {"un lien", lien, "est un lien"},
        {"une clé inconnue",
         ecrire(d.chemin() / "cle.conf", "utilisateur = lecteur\nmot_de_passe = auth-secret\n", fs::perms::owner_read),
         "clé inconnue à la ligne 2"},
        {"une ligne sans =", ecrire(d.chemin() / "egal.conf", "utilisateur lecteur auth-secret\n", fs::perms::owner_read),
         "ligne 1 sans « = »"},
        {"un mot de passe trop court",
         ecrire(d.chemin() / "court.conf", "utilisateur = lecteur\nmot_de_passe_auth = court\n", fs::perms::owner_read),
         "au moins 8 caractères"},
    };
    // Files holding content errors are 0400, so their rights pass and the content error is the one
    // reported.
    for (const auto& r : refus) {
        SCOPED_TRACE(r.nom);
        // Only ValeurInvalide is caught; any other exception escapes and fails the test, and a
        // file that is accepted is reported by ADD_FAILURE.
        try {
            modes::lire_fichier_v3(r.fichier);
            ADD_FAILURE() << "accepté";
        } catch (const ValeurInvalide& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(r.message), std::string::npos) << m;
            // Both passphrases in these files contain "secret", so this rules out any passphrase
            // quoted in the message.
            EXPECT_EQ(m.find("secret"), std::string::npos) << m;
        }
    }
}

// The console binary: a file others may read stops the run with a French message; the monthly
// task names the file, never a passphrase.
TEST(ReglagesV3, TachePlanifieeSansMotDePasse) {
    essais::DossierTemporaire d;
    // Mode 0404: readable by others, so the binary must stop before it contacts 127.0.0.1.
    const auto ouvert = ecrire(d.chemin() / "ouvert.conf", "utilisateur = lecteur\nmot_de_passe_auth = auth-secret\n",
                               fs::perms::owner_read | fs::perms::others_read);
    const auto r = essais::executer({"--version", "3", "--reglages-v3", ouvert.string(), "127.0.0.1", "--dossier",
                                     (d.chemin() / "res").string()});
    EXPECT_EQ(r.statut, 2);
    // The French error is looked for on standard output, not on the error stream.
    EXPECT_NE(r.sortie.find("Erreur : le fichier de réglages"), std::string::npos) << r.sortie << r.erreurs;

    const auto prive = ecrire(d.chemin() / "prive.conf",
                              "utilisateur = lecteur\nmot_de_passe_auth = auth-secret\nmot_de_passe_chiffrement = "
                              "priv-secret\n",
                              fs::perms::owner_read | fs::perms::owner_write);
    const auto planif = d.chemin() / "planif";
    // The empty entree and false for sans_reseau come before the environment. The child sees a
    // HOME inside the temporary folder and an empty XDG_CONFIG_HOME, so any path it builds from
    // them stays under d.
    const auto p = essais::executer({"--planifier", "--version", "3", "--reglages-v3", prive.string(), "--dossier",
                                     planif.string()},
                                    {}, false, {{"HOME", (d.chemin() / "maison").string()}, {"XDG_CONFIG_HOME", ""}});
    ASSERT_EQ(p.statut, 0) << p.erreurs;
    std::ifstream f(planif / "nubro-releve.service");
    const std::string service{std::istreambuf_iterator<char>(f), {}};
    // The unit must repeat the version and the settings file path as quoted arguments, so a
    // scheduled run rereads the passphrases from that file.
    EXPECT_NE(service.find("\"--version\" \"3\" \"--reglages-v3\" \"" + prive.string() + "\""), std::string::npos)
        << service;
    // Neither passphrase may show up in the unit file, in the run's output or in its error stream.
    for (const auto& texte : {service, p.sortie, p.erreurs}) {
        EXPECT_EQ(texte.find("auth-secret"), std::string::npos);
        EXPECT_EQ(texte.find("priv-secret"), std::string::npos);
    }
}

}  // namespace

/*
 * Turns the SNMPv3 texts, typed as options or read from a settings file, into checked credentials
 * with derived keys, wiping each passphrase copy it holds. lire_fichier_v3 reads the file with a
 * size cap, splits it into trimmed lines and fills a TextesV3 by key, then hands it to
 * identifiants_v3. That function checks the user and context, picks the level and protocols from
 * the name tables through choisir, checks the passphrases and derives the keys. Every refusal is a
 * ValeurInvalide, and those raised for a file are prefixed with its name.
 */
#include "modes/reglages_v3.hpp"

#include <utility>

#include "commun/erreurs.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"

namespace releve::modes {

namespace {

using snmp::NiveauSecurite;
using snmp::ProtocoleAuth;
using snmp::ProtocoleChiffrement;

// net-snmp's agents refuse shorter passphrases, and RFC 3414 advises against them.
constexpr std::size_t LONGUEUR_MINIMALE = 8;
// A settings file is a few lines; anything longer is not one.
constexpr std::size_t TAILLE_FICHIER_AU_PLUS = 64 * 1024;

// One accepted spelling and its value; choisir searches a table of these in order.
template <class T>
struct Nom {
    const char* texte;
    T valeur;
};

constexpr Nom<NiveauSecurite> NIVEAUX[] = {
    {"noAuthNoPriv", NiveauSecurite::SansAuthentification},
    {"authNoPriv", NiveauSecurite::Authentification},
    {"authPriv", NiveauSecurite::Chiffrement},
};
constexpr Nom<ProtocoleAuth> AUTHS[] = {
    {"MD5", ProtocoleAuth::MD5},       {"SHA", ProtocoleAuth::SHA1},       {"SHA-224", ProtocoleAuth::SHA224},
    {"SHA-256", ProtocoleAuth::SHA256}, {"SHA-384", ProtocoleAuth::SHA384}, {"SHA-512", ProtocoleAuth::SHA512},
};
constexpr Nom<ProtocoleChiffrement> CHIFFREMENTS[] = {
    {"DES", ProtocoleChiffrement::DES},
    {"AES", ProtocoleChiffrement::AES128},
    {"AES-192", ProtocoleChiffrement::AES192},
    {"AES-256", ProtocoleChiffrement::AES256},
};

// The names as net-snmp's tools spell them, in any case; "SHA-1" and "AES-128" too.
template <class T, std::size_t N>
T choisir(const Nom<T> (&noms)[N], std::string texte, const char* quoi) {
    // Only ASCII letters are uppercased, on this copy, so "sha-256" matches "SHA-256"; other
    // octets are compared unchanged.
    for (auto& c : texte) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The aliases are rewritten to the table's own spelling before the comparison.
    if (texte == "SHA-1" || texte == "SHA1") texte = "SHA";
    if (texte == "AES-128" || texte == "AES128") texte = "AES";
    std::string liste;
    for (const auto& n : noms) {
        std::string nom = n.texte;
        for (auto& c : nom) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (nom == texte) return n.valeur;
        // The list keeps the table's spelling and is complete only when nothing matched, the only
        // case where it is used.
        liste += (liste.empty() ? "" : ", ") + std::string(n.texte);
    }
    // For example "sha3" gives "… : choisir parmi MD5, SHA, SHA-224, SHA-256, SHA-384, SHA-512".
    throw ValeurInvalide(std::string(quoi) + " : choisir parmi " + liste);
}

bool contient_controle(std::string_view t) {
    // C0 controls and DEL only; octets from 0x80 up pass here, and UTF-8 validity is checked by
    // the caller.
    for (const unsigned char c : t)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

void effacer_texte(std::string& texte) {
    snmp::effacer_memoire(texte.data(), texte.size());
    texte.clear();
}

TextesV3::~TextesV3() {
    if (mot_de_passe_auth) effacer_texte(*mot_de_passe_auth);
    if (mot_de_passe_chiffrement) effacer_texte(*mot_de_passe_chiffrement);
}

// True only when no field was given at all; an empty string counts as given.
bool TextesV3::vide() const {
    return !utilisateur && !niveau && !auth && !mot_de_passe_auth && !chiffrement && !mot_de_passe_chiffrement &&
           !contexte;
}

std::shared_ptr<const snmp::IdentifiantsV3> identifiants_v3(TextesV3& t) {
    // Its destructor runs on the return and on every throw below, so the caller's passphrases are
    // wiped whatever happens.
    struct Effacement {
        TextesV3& t;
        ~Effacement() {
            if (t.mot_de_passe_auth) effacer_texte(*t.mot_de_passe_auth);
            if (t.mot_de_passe_chiffrement) effacer_texte(*t.mot_de_passe_chiffrement);
        }
    } effacement{t};

    auto r = std::make_shared<snmp::IdentifiantsV3>();
    if (!t.utilisateur || t.utilisateur->empty()) throw ValeurInvalide("SNMPv3 : le nom d'utilisateur (-u) manque");
    // The name is sent as it is and may be shown: no control character can forge a line.
    if (!texte::utf8_valide(*t.utilisateur) || contient_controle(*t.utilisateur))
        throw ValeurInvalide("SNMPv3 : nom d'utilisateur invalide");
    r->utilisateur = *t.utilisateur;
    r->contexte = t.contexte.value_or("");
    if (!texte::utf8_valide(r->contexte) || contient_controle(r->contexte))
        throw ValeurInvalide("SNMPv3 : nom de contexte invalide");
    if (t.niveau) {
        r->niveau = choisir(NIVEAUX, *t.niveau, "niveau de sécurité SNMPv3 (-l)");
    } else {
        // With -X but no -A the level is still authPriv, and verifier then refuses the missing -A;
        // with -A alone it is authNoPriv.
        r->niveau = t.mot_de_passe_chiffrement ? NiveauSecurite::Chiffrement
                    : t.mot_de_passe_auth      ? NiveauSecurite::Authentification
                                               : NiveauSecurite::SansAuthentification;
    }
    // A protocol not given keeps the default that r was constructed with.
    if (t.auth) r->auth = choisir(AUTHS, *t.auth, "protocole d'authentification SNMPv3 (-a)");
    if (t.chiffrement) r->chiffrement = choisir(CHIFFREMENTS, *t.chiffrement, "protocole de chiffrement SNMPv3 (-x)");

    auto verifier = [](const std::optional<std::string>& mot, const char* quoi) {
        if (!mot) throw ValeurInvalide(std::string("SNMPv3 : le ") + quoi + " manque pour ce niveau de sécurité");
        // Length is measured with texte::largeur, not with the octet count.
        if (texte::largeur(*mot) < LONGUEUR_MINIMALE)
            throw ValeurInvalide(std::string("SNMPv3 : le ") + quoi + " doit compter au moins 8 caractères");
    };
    // Every check runs before any key is derived, so a refusal costs no key derivation.
    if (r->niveau != NiveauSecurite::SansAuthentification) verifier(t.mot_de_passe_auth, "mot de passe d'authentification (-A)");
    if (r->niveau == NiveauSecurite::Chiffrement) verifier(t.mot_de_passe_chiffrement, "mot de passe de chiffrement (-X)");
    try {
        if (r->niveau != NiveauSecurite::SansAuthentification)
            r->cle_auth = snmp::cle_du_mot_de_passe(r->auth, *t.mot_de_passe_auth);
        // Both keys are derived with the authentication protocol r->auth.
        if (r->niveau == NiveauSecurite::Chiffrement)
            r->cle_chiffrement = snmp::cle_du_mot_de_passe(r->auth, *t.mot_de_passe_chiffrement);
    } catch (const ErreurSnmp& e) {
        // A build without the cryptography: refused like any other setting it cannot use.
        throw ValeurInvalide(e.what());
    }
    return r;
}

std::shared_ptr<const snmp::IdentifiantsV3> lire_fichier_v3(const std::filesystem::path& fichier) {
    struct Contenu {
        std::string texte;
        ~Contenu() { effacer_texte(texte); }
    } contenu{plateforme::lire_fichier_prive(fichier, TAILLE_FICHIER_AU_PLUS + 1)};
    const std::string nom = "le fichier de réglages « " + plateforme::texte_chemin(fichier) + " »";
    if (contenu.texte.size() > TAILLE_FICHIER_AU_PLUS) throw ValeurInvalide(nom + " est trop grand");
    if (!texte::utf8_valide(contenu.texte)) throw ValeurInvalide(nom + " n'est pas du texte UTF-8");

    TextesV3 t;
    const std::pair<const char*, std::optional<std::string> TextesV3::*> CLES[] = {
        {"utilisateur", &TextesV3::utilisateur},
        {"niveau", &TextesV3::niveau},
        {"auth", &TextesV3::auth},
        {"mot_de_passe_auth", &TextesV3::mot_de_passe_auth},
        {"chiffrement", &TextesV3::chiffrement},
        {"mot_de_passe_chiffrement", &TextesV3::mot_de_passe_chiffrement},
        {"contexte", &TextesV3::contexte},
    };
    std::string_view reste = contenu.texte;
    // A UTF-8 byte order mark at the start is skipped.
    if (reste.starts_with("\xEF\xBB\xBF")) reste.remove_prefix(3);
    for (int numero = 1; !reste.empty(); ++numero) {
        auto fin = reste.find_first_of("\r\n");
        const auto ligne = reste.substr(0, fin);
        reste = fin == std::string_view::npos ? std::string_view{} : reste.substr(fin + 1);
        struct Ligne {
            std::string texte;
            ~Ligne() { effacer_texte(texte); }
        } ligne_nette{texte::rogner(ligne)};
        const auto& net = ligne_nette.texte;
        // A line is a comment only when "#" is its first non-blank character.
        if (net.empty() || net.front() == '#') continue;
        const auto egal = net.find('=');
        // The line is never quoted back: it may hold a passphrase.
        if (egal == std::string::npos)
            throw ValeurInvalide(nom + " : ligne " + std::to_string(numero) + " sans « = »");
        // Keys are compared exactly, case included.
        const auto cle = texte::rogner(std::string_view(net).substr(0, egal));
        auto valeur = texte::rogner(std::string_view(net).substr(egal + 1));
        bool connue = false;
        for (const auto& [n, membre] : CLES) {
            if (cle != n) continue;
            connue = true;
            (t.*membre) = std::move(valeur);
        }
        // When the key matched, valeur has been moved from; it is wiped anyway in case it still
        // holds text.
        effacer_texte(valeur);
        if (!connue)
            throw ValeurInvalide(nom + " : clé inconnue à la ligne " + std::to_string(numero) +
                                 " (utilisateur, niveau, auth, mot_de_passe_auth, chiffrement, "
                                 "mot_de_passe_chiffrement, contexte)");
    }
    try {
        // Passphrases in t are wiped by identifiants_v3's guard and again by t's destructor.
        return identifiants_v3(t);
    } catch (const ValeurInvalide& e) {
        throw ValeurInvalide(nom + " : " + e.what());
    }
}

}  // namespace releve::modes

/*
 * Builds and reads SNMPv3 messages under the user-based security model. A request wraps its scoped
 * PDU (agent engine id, context, PDU) in a header and security parameters. When the level has the
 * privacy bit, the scoped PDU is encrypted into an OCTET STRING; when it has the auth bit, a
 * zero-filled code slot is signed in place. Reading walks the BER blocks in a fixed order and
 * drops anything off-shape. It checks the code over a copy with the slot zeroed, decrypts, then
 * lets lire_portee tell a Report from the Response. No state outlives a call.
 */
#include "snmp/message_v3.hpp"

#include <algorithm>

#include "commun/blocs_ber.hpp"
#include "snmp/detail.hpp"

namespace releve::snmp {

using namespace detail;

namespace {

// The bits of msgFlags; the numeric value of a NiveauSecurite is used directly as these bits.
constexpr std::uint8_t DRAPEAU_AUTH = 0x01;
constexpr std::uint8_t DRAPEAU_CHIFFRE = 0x02;
constexpr std::uint8_t DRAPEAU_RAPPORT = 0x04;
// The security model number written into, and required in, every header.
constexpr std::uint64_t MODELE_USM = 3;
// The largest message we take: what one UDP datagram holds.
constexpr std::uint64_t TAILLE_MAXIMALE = 65507;

void ajouter(Octets& dans, const Octets& morceau) { dans.insert(dans.end(), morceau.begin(), morceau.end()); }

Octets octets_de(std::string_view texte) { return Octets(texte.begin(), texte.end()); }

Octets chaine(std::span<const std::uint8_t> contenu) { return encoder_bloc(TAG_OCTETS, contenu); }

// Everything but the security parameters and the data, which differ between requests.
Octets entete(std::uint32_t id, std::uint8_t drapeaux) {
    Octets e = encoder_entier(id);
    ajouter(e, encoder_entier(TAILLE_MAXIMALE));
    // msgFlags travels as a one-octet OCTET STRING; lire_reponse_v3 rejects any other length.
    const std::uint8_t d[1] = {drapeaux};
    ajouter(e, chaine(d));
    ajouter(e, encoder_entier(MODELE_USM));
    return encoder_bloc(TAG_SEQUENCE, e);
}

// The six fields must stay in this order: construire_requete_v3 finds the code by stepping over
// the first four blocks.
Octets parametres_securite(const MoteurV3& moteur, std::string_view utilisateur, std::span<const std::uint8_t> code,
                           std::span<const std::uint8_t> sel) {
    Octets p = chaine(moteur.id);
    ajouter(p, encoder_entier(moteur.boots));
    ajouter(p, encoder_entier(moteur.temps));
    ajouter(p, chaine(octets_de(utilisateur)));
    ajouter(p, chaine(code));
    ajouter(p, chaine(sel));
    return chaine(encoder_bloc(TAG_SEQUENCE, p));
}

Octets message(std::uint32_t id, std::uint8_t drapeaux, const Octets& securite, const Octets& donnees) {
    Octets m = encoder_entier(3);
    ajouter(m, entete(id, drapeaux));
    ajouter(m, securite);
    ajouter(m, donnees);
    return encoder_bloc(TAG_SEQUENCE, m);
}

// Maps the OID of a Report's first binding to its reason; an OID not in the table gives nullopt,
// and the caller then keeps RapportV3::Autre.
std::optional<RapportV3> rapport_de(const std::string& oid) {
    struct Entree {
        const char* oid;
        RapportV3 rapport;
    };
    static constexpr Entree TABLE[] = {
        {"1.3.6.1.6.3.15.1.1.1.0", RapportV3::NiveauRefuse},
        {"1.3.6.1.6.3.15.1.1.2.0", RapportV3::HorsFenetre},
        {"1.3.6.1.6.3.15.1.1.3.0", RapportV3::UtilisateurInconnu},
        {"1.3.6.1.6.3.15.1.1.4.0", RapportV3::MoteurInconnu},
        {"1.3.6.1.6.3.15.1.1.5.0", RapportV3::CodeFaux},
        {"1.3.6.1.6.3.15.1.1.6.0", RapportV3::Dechiffrement},
        {"1.3.6.1.6.3.12.1.4.0", RapportV3::ContexteInconnu},  // snmpUnavailableContexts
        {"1.3.6.1.6.3.12.1.5.0", RapportV3::ContexteInconnu},  // snmpUnknownContexts
    };
    for (const auto& e : TABLE)
        if (oid == e.oid) return e.rapport;
    return std::nullopt;
}

// Accepts only an INTEGER from 0 to 2^31 - 1. For example, content 00 80 00 00 00 reads as 2^31
// and is refused, so the whole message is dropped.
std::optional<std::uint32_t> entier_32(const ber::Lecteur& l, const ber::Bloc& b) {
    if (b.tag != TAG_ENTIER) return std::nullopt;
    const auto v = lire_entier(l.contenu(b));
    if (!v || *v < 0 || *v > 0x7FFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

Octets construire_requete_v3(const RequeteV3& requete, const SecuriteV3& securite, const MoteurV3& moteur) {
    const auto niveau = static_cast<std::uint8_t>(securite.niveau);
    const bool signe = (niveau & DRAPEAU_AUTH) != 0;
    const bool chiffre = (niveau & DRAPEAU_CHIFFRE) != 0;

    // The context engine id is the agent's own engine id, the same one that goes into the security
    // parameters.
    Octets portee = chaine(moteur.id);
    ajouter(portee, chaine(octets_de(requete.contexte)));
    ajouter(portee, encoder_pdu(requete.type, requete.id, requete.champs, requete.oids));
    portee = encoder_bloc(TAG_SEQUENCE, portee);

    Octets sel;
    Octets donnees;
    // chiffrer fills sel with the salt it used; the salt goes out in the security parameters so
    // that the agent can decrypt.
    if (chiffre) {
        donnees = chaine(chiffrer(securite.chiffrement, securite.cle_chiffrement, moteur.boots, moteur.temps,
                                  requete.sel, portee, sel));
    } else {
        donnees = std::move(portee);
    }
    // The placeholder has the code's exact length, so writing the real code later changes no
    // length or offset in the message.
    const Octets zeros(signe ? taille_code_auth(securite.auth) : 0, 0);
    // The reportable bit is always set, so that an agent that refuses the message answers with a
    // Report instead of silence.
    auto m = message(requete.id, static_cast<std::uint8_t>(niveau | DRAPEAU_RAPPORT),
                     parametres_securite(moteur, securite.utilisateur, zeros, sel), donnees);
    if (signe) {
        // The code is computed over the whole message with zeros in its place, then put there.
        // The security parameters come after the version and the header, and the code after
        // the engine id, boots, time and user name: its place is found by reading them back.
        const ber::Lecteur l(m);
        // These blocks are not checked for nullopt because the message was just built here with
        // exactly this layout.
        const auto tout = l.bloc(0);
        const auto version = l.bloc(tout->debut_contenu);
        const auto tete = l.bloc(version->fin);
        const auto enveloppe = l.bloc(tete->fin);
        const auto sequence = l.bloc(enveloppe->debut_contenu);
        auto b = l.bloc(sequence->debut_contenu);
        for (int i = 0; i < 4; ++i) b = l.bloc(b->fin);  // engine id, boots, time, user -> code
        // The code covers the whole message with zeros in its slot, as the agent will recompute
        // it.
        const auto code = code_auth(securite.auth, securite.cle_auth, m);
        std::copy(code.begin(), code.end(), m.begin() + static_cast<std::ptrdiff_t>(b->debut_contenu));
    }
    return m;
}

// The engine id, context, user, code and salt are all empty, and boots and time come from a
// default MoteurV3 as 0. Only the reportable flag is set, so the message is unsigned and
// unencrypted.
Octets construire_sonde_v3(std::uint32_t id) {
    Octets portee = chaine({});
    ajouter(portee, chaine({}));
    ajouter(portee, encoder_pdu(TypePdu::GetRequest, id, {}, {}));
    return message(id, DRAPEAU_RAPPORT, parametres_securite({}, {}, {}, {}), encoder_bloc(TAG_SEQUENCE, portee));
}

// Autre, and any value the switch does not return for, falls through to the generic refusal text.
std::string texte_rapport(RapportV3 rapport) {
    switch (rapport) {
        case RapportV3::MoteurInconnu: return "identifiant de moteur SNMPv3 refusé par la machine";
        case RapportV3::HorsFenetre: return "horloge SNMPv3 de la machine hors de la fenêtre de temps";
        case RapportV3::UtilisateurInconnu: return "utilisateur SNMPv3 inconnu de la machine";
        case RapportV3::CodeFaux:
            return "authentification SNMPv3 refusée : mot de passe ou protocole d'authentification faux";
        case RapportV3::Dechiffrement:
            return "déchiffrement impossible pour la machine : mot de passe ou protocole de chiffrement faux";
        case RapportV3::NiveauRefuse: return "niveau de sécurité SNMPv3 non accepté par la machine pour cet utilisateur";
        case RapportV3::ContexteInconnu: return "contexte SNMPv3 inconnu de la machine";
        case RapportV3::Autre: break;
    }
    return "requête SNMPv3 refusée par la machine";
}

std::optional<ReponseV3> lire_reponse_v3(std::span<const std::uint8_t> datagramme, std::uint32_t id,
                                         const SecuriteV3* securite) {
    const ber::Lecteur l(datagramme);
    const auto tout = l.bloc(0);
    if (!tout || tout->tag != TAG_SEQUENCE) return std::nullopt;
    const auto version = l.bloc(tout->debut_contenu);
    // Only version 3 messages are read; v1 and v2c datagrams are dropped here.
    if (!version || version->tag != TAG_ENTIER || lire_entier(l.contenu(*version)) != 3) return std::nullopt;

    // Header: msgID, msgMaxSize, msgFlags, msgSecurityModel.
    const auto tete = l.bloc(version->fin);
    if (!tete || tete->tag != TAG_SEQUENCE) return std::nullopt;
    const auto id_message = l.bloc(tete->debut_contenu);
    // A message id other than ours belongs to another exchange and is ignored.
    if (!id_message || id_message->tag != TAG_ENTIER || lire_entier(l.contenu(*id_message)) != std::int64_t{id}) {
        return std::nullopt;
    }
    const auto taille_max = l.bloc(id_message->fin);
    if (!taille_max) return std::nullopt;
    const auto drapeaux = l.bloc(taille_max->fin);
    if (!drapeaux || drapeaux->tag != TAG_OCTETS || drapeaux->fin - drapeaux->debut_contenu != 1) return std::nullopt;
    const auto d = *l.octet(drapeaux->debut_contenu);
    const auto modele = l.bloc(drapeaux->fin);
    // The model block's tag is not checked; lire_entier still has to read 3 from its content.
    if (!modele || lire_entier(l.contenu(*modele)) != std::int64_t{MODELE_USM}) return std::nullopt;
    const bool signe = (d & DRAPEAU_AUTH) != 0;
    const bool chiffre = (d & DRAPEAU_CHIFFRE) != 0;
    // Encryption without authentication is not a valid level, so such a message is dropped.
    if (chiffre && !signe) return std::nullopt;

    // Security parameters, inside their OCTET STRING.
    const auto enveloppe = l.bloc(modele->fin);
    if (!enveloppe || enveloppe->tag != TAG_OCTETS) return std::nullopt;
    const auto sequence = l.bloc(enveloppe->debut_contenu);
    // The security sequence must end within its envelope, and the salt within the sequence, so
    // that no field leaks into the data.
    if (!sequence || sequence->tag != TAG_SEQUENCE || sequence->fin > enveloppe->fin) return std::nullopt;
    const auto b_moteur = l.bloc(sequence->debut_contenu);
    if (!b_moteur || b_moteur->tag != TAG_OCTETS) return std::nullopt;
    const auto b_boots = l.bloc(b_moteur->fin);
    if (!b_boots) return std::nullopt;
    const auto b_temps = l.bloc(b_boots->fin);
    if (!b_temps) return std::nullopt;
    const auto b_utilisateur = l.bloc(b_temps->fin);
    if (!b_utilisateur || b_utilisateur->tag != TAG_OCTETS) return std::nullopt;
    const auto b_code = l.bloc(b_utilisateur->fin);
    if (!b_code || b_code->tag != TAG_OCTETS) return std::nullopt;
    const auto b_sel = l.bloc(b_code->fin);
    if (!b_sel || b_sel->tag != TAG_OCTETS || b_sel->fin > sequence->fin) return std::nullopt;

    ReponseV3 r;
    const auto moteur = l.contenu(*b_moteur);
    r.moteur.id.assign(moteur.begin(), moteur.end());
    const auto boots = entier_32(l, *b_boots);
    const auto temps = entier_32(l, *b_temps);
    if (!boots || !temps) return std::nullopt;
    r.moteur.boots = *boots;
    r.moteur.temps = *temps;

    // True only when we have keys and our level carries the auth bit; without keys (the probe) no
    // signed message can be read.
    const bool nous_signons =
        securite && (static_cast<std::uint8_t>(securite->niveau) & DRAPEAU_AUTH) != 0;
    if (signe) {
        // A signed message we cannot check is not believed.
        if (!nous_signons) return std::nullopt;
        const auto code = l.contenu(*b_code);
        // A code of the wrong length is refused before any comparison.
        if (code.size() != taille_code_auth(securite->auth)) return std::nullopt;
        const auto utilisateur = l.contenu(*b_utilisateur);
        // The user name must match ours octet for octet, length included.
        if (!std::equal(utilisateur.begin(), utilisateur.end(), securite->utilisateur.begin(),
                        securite->utilisateur.end())) {
            return std::nullopt;
        }
        // The code is recomputed over a copy with its slot zeroed, mirroring how
        // construire_requete_v3 signed.
        Octets copie(datagramme.begin(), datagramme.end());
        std::fill_n(copie.begin() + static_cast<std::ptrdiff_t>(b_code->debut_contenu), code.size(), 0);
        const auto attendu = code_auth(securite->auth, securite->cle_auth, copie);
        if (!codes_egaux(attendu, code)) return std::nullopt;
        r.authentifiee = true;
    }

    // The scoped PDU, in clear or decrypted.
    const auto b_donnees = l.bloc(enveloppe->fin);
    if (!b_donnees) return std::nullopt;
    Octets clair;
    std::span<const std::uint8_t> portee;
    // An encrypted answer is read only when our own level is Chiffrement. Decryption uses the
    // boots and time carried by the message itself, with its salt.
    if (chiffre) {
        if (b_donnees->tag != TAG_OCTETS || !securite ||
            static_cast<std::uint8_t>(securite->niveau) != static_cast<std::uint8_t>(NiveauSecurite::Chiffrement)) {
            return std::nullopt;
        }
        auto dechiffre = dechiffrer(securite->chiffrement, securite->cle_chiffrement, r.moteur.boots, r.moteur.temps,
                                    l.contenu(*b_sel), l.contenu(*b_donnees));
        if (!dechiffre) return std::nullopt;
        clair = std::move(*dechiffre);
        portee = clair;
    } else {
        // In clear, the scoped PDU runs from the end of the security envelope to the end of the
        // data block.
        portee = datagramme.subspan(enveloppe->fin, b_donnees->fin - enveloppe->fin);
    }
    // An answer that is not signed when we sign could come from anybody: only a Report then.
    if (!lire_portee(portee, id, !nous_signons || r.authentifiee, r)) return std::nullopt;
    return r;
}

namespace detail {

// Skips the context engine id and the context name, whatever their content, to reach the PDU
// block.
bool lire_portee(std::span<const std::uint8_t> portee, std::uint32_t id, bool reponse_admise, ReponseV3& r) {
    const ber::Lecteur lp(portee);
    const auto b_portee = lp.bloc(0);
    if (!b_portee || b_portee->tag != TAG_SEQUENCE) return false;
    const auto b_moteur_contexte = lp.bloc(b_portee->debut_contenu);
    if (!b_moteur_contexte) return false;
    const auto b_contexte = lp.bloc(b_moteur_contexte->fin);
    if (!b_contexte) return false;
    const auto b_pdu = lp.bloc(b_contexte->fin);
    if (!b_pdu) return false;

    if (b_pdu->tag == TAG_RAPPORT) {
        // A Report may carry another request id (an agent that could not read ours): the
        // message id told whose it is.
        auto rapport = lire_pdu(portee, b_contexte->fin, TAG_RAPPORT, std::nullopt);
        if (!rapport) return false;
        // With no bindings, or a first OID outside the table, the reason stays Autre.
        r.rapport = RapportV3::Autre;
        if (!rapport->liaisons.empty()) {
            if (auto connu = rapport_de(rapport->liaisons.front().first)) r.rapport = *connu;
        }
        return true;
    }
    if (!reponse_admise) return false;
    // A Response must carry our request id as well as our message id.
    auto reponse = lire_pdu(portee, b_contexte->fin, TAG_REPONSE, std::int64_t{id});
    if (!reponse) return false;
    r.reponse = std::move(*reponse);
    return true;
}

}  // namespace detail

}  // namespace releve::snmp

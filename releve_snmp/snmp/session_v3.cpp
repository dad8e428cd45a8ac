/*
 * Holds what a v3 client keeps about one discovered engine. The constructor localises the user's
 * keys to the engine id and notes the moment the engine's boots and time were learnt. requete
 * stamps each outgoing message with that time, advanced by the steady clock, and with a fresh
 * salt. lire lets lire_reponse_v3 check the signature, then checks timeliness against the clock
 * that signed answers have reported. That clock is updated under a lock, since several walks may
 * read through one session at once.
 */
#include "snmp/session_v3.hpp"

#include <random>

namespace releve::snmp {

SessionV3::SessionV3(const IdentifiantsV3& identifiants, MoteurV3 moteur)
    : moteur_(std::move(moteur)), contexte_(identifiants.contexte), synchronisation_(std::chrono::steady_clock::now()),
      sel_(std::random_device{}()), boots_vus_(moteur_.boots), temps_vu_(moteur_.temps), vu_le_(synchronisation_) {
    securite_.niveau = identifiants.niveau;
    securite_.utilisateur = identifiants.utilisateur;
    securite_.auth = identifiants.auth;
    securite_.chiffrement = identifiants.chiffrement;
    // Bit 1 of the level is the authentication flag, so both Authentification and Chiffrement get
    // a localised authentication key.
    const auto signe = (static_cast<std::uint8_t>(identifiants.niveau) & 1) != 0;
    if (signe) securite_.cle_auth = localiser_cle(identifiants.auth, identifiants.cle_auth, moteur_.id);
    if (identifiants.niveau == NiveauSecurite::Chiffrement) {
        securite_.cle_chiffrement =
            cle_de_chiffrement(identifiants.auth, identifiants.chiffrement,
                               localiser_cle(identifiants.auth, identifiants.cle_chiffrement, moteur_.id));
    }
    // The salt counter starts anywhere: two runs against one agent must not repeat an IV.
    sel_ = (sel_.load() << 32) ^ std::random_device{}();
}

Octets SessionV3::requete(TypePdu type, ChampsPdu champs, const std::vector<std::string>& oids, std::uint32_t id) const {
    MoteurV3 maintenant = moteur_;
    const auto ecoule = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                        synchronisation_).count();
    // Capped at 0x7FFFFFFF; for example, 1000 at discovery and 30 s elapsed gives 1030.
    maintenant.temps = static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{moteur_.temps} + ecoule,
                                                                         0x7FFFFFFF));
    RequeteV3 r;
    r.id = id;
    r.type = type;
    r.champs = champs;
    r.oids = oids;
    r.contexte = contexte_;
    // fetch_add gives each concurrent request its own salt.
    r.sel = sel_.fetch_add(1);
    return construire_requete_v3(r, securite_, maintenant);
}

std::optional<ReponseV3> SessionV3::lire(std::span<const std::uint8_t> datagramme, std::uint32_t id) const {
    auto reponse = lire_reponse_v3(datagramme, id, &securite_);
    // Reports go to the opening, which resynchronises on a signed out-of-window one.
    if (!reponse || !reponse->authentifiee || reponse->rapport) return reponse;
    constexpr std::uint32_t BOOTS_MAX = 0x7FFFFFFF;
    constexpr std::int64_t FENETRE = 150;
    const auto& m = reponse->moteur;
    std::lock_guard verrou(horloge_);
    const auto maintenant = std::chrono::steady_clock::now();
    const std::int64_t estime =
        std::int64_t{temps_vu_} + std::chrono::duration_cast<std::chrono::seconds>(maintenant - vu_le_).count();
    // For example, an estimate of 1200 and a reply time of 1040 gives 1190 < 1200, so the reply is
    // dropped; a reply at the maximum boots is always refused.
    if (m.boots == BOOTS_MAX || m.boots < boots_vus_ || (m.boots == boots_vus_ && std::int64_t{m.temps} + FENETRE < estime))
        return std::nullopt;
    // The clock only moves forward: older but still-in-window answers leave it as it was.
    if (m.boots > boots_vus_ || std::int64_t{m.temps} > estime) {
        boots_vus_ = m.boots;
        temps_vu_ = m.temps;
        vu_le_ = maintenant;
    }
    return reponse;
}

}  // namespace releve::snmp

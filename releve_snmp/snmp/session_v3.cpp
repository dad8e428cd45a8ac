#include "snmp/session_v3.hpp"

#include <random>

namespace releve::snmp {

SessionV3::SessionV3(const IdentifiantsV3& identifiants, MoteurV3 moteur)
    : moteur_(std::move(moteur)), contexte_(identifiants.contexte), synchronisation_(std::chrono::steady_clock::now()),
      sel_(std::random_device{}()) {
    securite_.niveau = identifiants.niveau;
    securite_.utilisateur = identifiants.utilisateur;
    securite_.auth = identifiants.auth;
    securite_.chiffrement = identifiants.chiffrement;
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
    maintenant.temps = static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t{moteur_.temps} + ecoule,
                                                                         0x7FFFFFFF));
    RequeteV3 r;
    r.id = id;
    r.type = type;
    r.champs = champs;
    r.oids = oids;
    r.contexte = contexte_;
    r.sel = sel_.fetch_add(1);
    return construire_requete_v3(r, securite_, maintenant);
}

std::optional<ReponseV3> SessionV3::lire(std::span<const std::uint8_t> datagramme, std::uint32_t id) const {
    return lire_reponse_v3(datagramme, id, &securite_);
}

}  // namespace releve::snmp

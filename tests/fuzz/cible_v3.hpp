#pragma once
// One fuzz input run through the v3 message decoder, with the properties that must hold whatever
// the octets: under every kind of key (none, signing only, signing and each cipher) nothing
// crashes, nothing is read outside the input, and no answer is believed without a code that
// verifies under the key. The scoped PDU's reader and the ciphers also get the raw input, since
// the fuzzer cannot forge a valid code to reach them through a whole message. Shared by the
// libFuzzer target and the replay test.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commun/texte.hpp"
#include "snmp/message_v3.hpp"

namespace releve::essais {

inline const std::vector<snmp::SecuriteV3>& securites_fuzz() {
    using namespace releve::snmp;
    static const std::vector<SecuriteV3> s = [] {
        std::vector<SecuriteV3> r;
        SecuriteV3 signe;
        signe.niveau = NiveauSecurite::Authentification;
        signe.utilisateur = "lecteur";
        signe.auth = ProtocoleAuth::SHA256;
        signe.cle_auth = Cle(32, 0x11);
        r.push_back(signe);
        for (const auto c : {ProtocoleChiffrement::DES, ProtocoleChiffrement::AES128, ProtocoleChiffrement::AES256}) {
            SecuriteV3 chiffre = signe;
            chiffre.niveau = NiveauSecurite::Chiffrement;
            chiffre.auth = ProtocoleAuth::MD5;
            chiffre.cle_auth = Cle(16, 0x22);
            chiffre.chiffrement = c;
            chiffre.cle_chiffrement = Cle(c == ProtocoleChiffrement::AES256 ? 32 : 16, 0x33);
            r.push_back(chiffre);
        }
        return r;
    }();
    return s;
}

// Empty when every property holds; otherwise what broke.
inline std::string examiner_v3(std::span<const std::uint8_t> d) {
    using namespace releve::snmp;
    auto liaisons_saines = [](const Reponse& r) -> std::string {
        for (const auto& [oid, valeur] : r.liaisons) {
            if (oid.empty()) return "OID vide";
            if (const auto* t = texte_de(valeur); t && !texte::utf8_valide(*t)) return "texte non UTF-8";
        }
        return {};
    };

    // The probe's reader: only Reports are taken without a key.
    if (const auto r = lire_reponse_v3(d, 1, nullptr)) {
        if (!r->rapport) return "réponse crue sans clé";
        if (r->authentifiee) return "authentifiée sans clé";
    }
    for (const auto& s : securites_fuzz()) {
        if (const auto r = lire_reponse_v3(d, 1, &s)) {
            if (!r->rapport && !r->authentifiee) return "réponse crue sans code vérifié";
            if (auto e = liaisons_saines(r->reponse); !e.empty()) return e;
        }
    }

    ReponseV3 r;
    if (detail::lire_portee(d, 1, true, r)) {
        if (auto e = liaisons_saines(r.reponse); !e.empty()) return e;
    }
    if (d.size() >= 8) {
        for (const auto& s : securites_fuzz()) {
            if (s.niveau != NiveauSecurite::Chiffrement) continue;
            const auto clair = dechiffrer(s.chiffrement, s.cle_chiffrement, 1, 2, d.first(8), d.subspan(8));
            if (clair && s.chiffrement != ProtocoleChiffrement::DES && clair->size() != d.size() - 8)
                return "AES-CFB change la longueur";
        }
    }
    return {};
}

}  // namespace releve::essais

#include "snmp/ber.hpp"
#include "snmp/detail.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <limits>

#include "commun/blocs_ber.hpp"
#include "commun/texte.hpp"

namespace releve::snmp {

using namespace detail;

namespace {

void ajouter(Octets& dans, const Octets& morceau) { dans.insert(dans.end(), morceau.begin(), morceau.end()); }

// Base 128, most significant group first, every octet but the last with its high bit set.
void ajouter_base128(Octets& dans, std::uint64_t n) {
    std::uint8_t groupes[10];
    std::size_t k = 0;
    do {
        groupes[k++] = static_cast<std::uint8_t>(n & 0x7F);
        n >>= 7;
    } while (n != 0);
    while (k > 1) dans.push_back(static_cast<std::uint8_t>(groupes[--k] | 0x80));
    dans.push_back(groupes[0]);
}

// Arcs wider than 64 bits. SNMP arcs fit 32 bits, but an agent may send anything: such an arc
// is kept exact, as decimal text, so that one odd OID neither costs the rest of its datagram
// nor moves a walk's position. Beyond this many base-128 groups (about 270 decimal digits) an
// arc is refused, which keeps the conversions below cheap whatever a datagram holds.
constexpr std::size_t MAX_GROUPES_ARC = 128;
constexpr std::uint32_t MILLIARD = 1'000'000'000;

// Decimal text of the number whose base-128 groups (low 7 bits of each octet, most significant
// first) are given. Limbs of nine decimal digits.
std::string decimal_base128(std::span<const std::uint8_t> groupes) {
    std::vector<std::uint32_t> tranches{0};  // least significant first
    for (const auto g : groupes) {
        std::uint64_t retenue = g & 0x7Fu;
        for (auto& t : tranches) {
            const std::uint64_t v = std::uint64_t{t} * 128 + retenue;
            t = static_cast<std::uint32_t>(v % MILLIARD);
            retenue = v / MILLIARD;
        }
        if (retenue != 0) tranches.push_back(static_cast<std::uint32_t>(retenue));
    }
    while (tranches.size() > 1 && tranches.back() == 0) tranches.pop_back();
    std::string texte = std::to_string(tranches.back());
    for (auto i = tranches.size() - 1; i-- > 0;) {
        const auto morceau = std::to_string(tranches[i]);
        texte.append(9 - morceau.size(), '0');
        texte += morceau;
    }
    return texte;
}

// Base-128 groups of a decimal arc of any length (digits only), most significant first.
void ajouter_base128_decimal(Octets& dans, std::string_view chiffres) {
    std::vector<std::uint32_t> tranches;  // most significant first, nine digits each
    const std::size_t tete = chiffres.size() % 9;
    for (std::size_t debut = 0; debut < chiffres.size();) {
        const std::size_t n = debut == 0 && tete != 0 ? tete : 9;
        std::uint32_t t = 0;
        for (std::size_t i = debut; i < debut + n; ++i) t = t * 10 + static_cast<std::uint32_t>(chiffres[i] - '0');
        tranches.push_back(t);
        debut += n;
    }
    std::vector<std::uint8_t> groupes;  // least significant first
    auto nul = [&] { return std::all_of(tranches.begin(), tranches.end(), [](auto t) { return t == 0; }); };
    do {
        std::uint64_t reste = 0;
        for (auto& t : tranches) {
            const std::uint64_t v = reste * MILLIARD + t;
            t = static_cast<std::uint32_t>(v / 128);
            reste = v % 128;
        }
        groupes.push_back(static_cast<std::uint8_t>(reste));
    } while (!nul());
    for (auto i = groupes.size(); i-- > 1;) dans.push_back(static_cast<std::uint8_t>(groupes[i] | 0x80));
    dans.push_back(groupes[0]);
}

// An OID text without the dots at either end (".1.3.6." reads as "1.3.6").
std::string_view sans_points_aux_bords(std::string_view texte) {
    while (!texte.empty() && texte.front() == '.') texte.remove_prefix(1);
    while (!texte.empty() && texte.back() == '.') texte.remove_suffix(1);
    return texte;
}

// The arcs of a dotted text. Leading and trailing dots are ignored. Only our own constants
// and decoded OIDs get here; anything else still gives a defined (saturated) result.
std::vector<std::uint64_t> arcs_du_texte(std::string_view texte) {
    texte = sans_points_aux_bords(texte);
    std::vector<std::uint64_t> arcs;
    if (texte.empty()) return arcs;
    std::uint64_t arc = 0;
    for (char c : texte) {
        if (c == '.') {
            arcs.push_back(arc);
            arc = 0;
        } else if (c >= '0' && c <= '9') {
            const auto chiffre = static_cast<std::uint64_t>(c - '0');
            constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
            arc = arc > (MAX - chiffre) / 10 ? MAX : arc * 10 + chiffre;
        }
    }
    arcs.push_back(arc);
    return arcs;
}

// Signed big-endian two's complement; nullopt when the value does not fit 64 bits.
// Redundant sign octets in front are accepted (agents are not always minimal).
std::optional<std::int64_t> entier_signe_be(std::span<const std::uint8_t> c) {
    if (c.empty()) return 0;
    const bool negatif = (c[0] & 0x80) != 0;
    const std::uint8_t signe = negatif ? 0xFF : 0x00;
    std::size_t i = 0;
    while (c.size() - i > 8 && c[i] == signe && ((c[i + 1] & 0x80) != 0) == negatif) ++i;
    if (c.size() - i > 8) return std::nullopt;
    std::uint64_t u = negatif ? std::numeric_limits<std::uint64_t>::max() : 0;
    for (; i < c.size(); ++i) u = (u << 8) | c[i];
    // Two's complement reinterpretation, well defined since C++20.
    return static_cast<std::int64_t>(u);
}

// Unsigned big-endian of any length; nullopt when it does not fit 64 bits.
std::optional<std::uint64_t> entier_non_signe_be(std::span<const std::uint8_t> c) {
    std::size_t i = 0;
    while (i < c.size() && c[i] == 0) ++i;
    if (c.size() - i > 8) return std::nullopt;
    std::uint64_t u = 0;
    for (; i < c.size(); ++i) u = (u << 8) | c[i];
    return u;
}

std::string hexa_0x(std::span<const std::uint8_t> c) { return "0x" + texte::hexa(c); }

bool imprimable(utf8proc_int32_t cp) {
    if (cp == '\r' || cp == '\n' || cp == '\t' || cp == ' ') return true;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            return true;
    }
}

using ber::Lecteur;

}  // namespace

namespace detail {

Octets encoder_longueur(std::size_t n) {
    if (n < 128) return {static_cast<std::uint8_t>(n)};
    Octets chiffres;
    for (; n != 0; n >>= 8) chiffres.insert(chiffres.begin(), static_cast<std::uint8_t>(n & 0xFF));
    chiffres.insert(chiffres.begin(), static_cast<std::uint8_t>(0x80 | chiffres.size()));
    return chiffres;
}

Octets encoder_bloc(std::uint8_t tag, std::span<const std::uint8_t> contenu) {
    Octets b{tag};
    ajouter(b, encoder_longueur(contenu.size()));
    b.insert(b.end(), contenu.begin(), contenu.end());
    return b;
}

Octets encoder_entier(std::uint64_t n) {
    // (bit length div 8) + 1 octets: the shortest two's complement of a non-negative value.
    std::size_t bits = 0;
    for (auto v = n; v != 0; v >>= 1) ++bits;
    const std::size_t taille = bits / 8 + 1;
    Octets contenu(taille, 0);
    for (std::size_t i = 0; i < taille && i < 8; ++i) contenu[taille - 1 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return encoder_bloc(TAG_ENTIER, contenu);
}

Octets encoder_oid(std::string_view oid) {
    const auto arcs = arcs_du_texte(oid);
    Octets contenu;
    if (!arcs.empty()) {
        const std::uint64_t second = arcs.size() > 1 ? arcs[1] : 0;
        // Every OID we send starts with 1.3 (0x2B). Larger first pairs, which we never send,
        // take the usual base-128 form instead of being cut to one octet.
        ajouter_base128(contenu, 40 * arcs[0] + second);
        // The other arcs from the text itself: a walk's position may hold an arc wider than
        // 64 bits that an agent sent, and must be asked for exactly.
        oid = sans_points_aux_bords(oid);
        std::size_t rang = 0;
        for (std::size_t debut = 0; debut <= oid.size(); ++rang) {
            auto fin = oid.find('.', debut);
            if (fin == std::string_view::npos) fin = oid.size();
            if (rang >= 2 && rang < arcs.size()) {
                std::string chiffres;
                for (char c : oid.substr(debut, fin - debut))
                    if (c >= '0' && c <= '9') chiffres += c;
                const auto premier = chiffres.find_first_not_of('0');
                if (premier == std::string::npos || chiffres.size() - premier < 20) {
                    ajouter_base128(contenu, arcs[rang]);
                } else {
                    ajouter_base128_decimal(contenu, std::string_view(chiffres).substr(premier));
                }
            }
            debut = fin + 1;
        }
    }
    return encoder_bloc(TAG_OID, contenu);
}

}  // namespace detail

namespace detail {

Octets encoder_pdu(TypePdu type_pdu, std::uint32_t id_requete, ChampsPdu champs, const std::vector<std::string>& oids) {
    Octets liaisons;
    for (const auto& oid : oids) {
        Octets liaison = encoder_oid(oid);
        ajouter(liaison, encoder_bloc(TAG_NUL, {}));
        ajouter(liaisons, encoder_bloc(TAG_SEQUENCE, liaison));
    }
    Octets pdu = encoder_entier(id_requete);
    ajouter(pdu, encoder_entier(champs.non_repetes));
    ajouter(pdu, encoder_entier(champs.repetitions_max));
    ajouter(pdu, encoder_bloc(TAG_SEQUENCE, liaisons));
    // The PDU tag comes from TypePdu only: GetRequest, GetNextRequest or GetBulkRequest.
    return encoder_bloc(static_cast<std::uint8_t>(type_pdu), pdu);
}

}  // namespace detail

Octets construire_requete(std::string_view communaute, TypePdu type_pdu, std::uint32_t id_requete, ChampsPdu champs,
                          const std::vector<std::string>& oids, VersionSnmp version) {
    Octets message = encoder_entier(static_cast<std::uint64_t>(code_version(version)));
    const auto* c = reinterpret_cast<const std::uint8_t*>(communaute.data());
    ajouter(message, encoder_bloc(TAG_OCTETS, std::span<const std::uint8_t>(c, communaute.size())));
    ajouter(message, encoder_pdu(type_pdu, id_requete, champs, oids));
    return encoder_bloc(TAG_SEQUENCE, message);
}

namespace detail {

std::optional<Bloc> lire_bloc(std::span<const std::uint8_t> octets, std::size_t position) {
    return Lecteur(octets).bloc(position);
}

std::optional<std::string> decoder_oid(std::span<const std::uint8_t> contenu) {
    if (contenu.empty()) return std::nullopt;
    // Each number: its value when it fits 64 bits, otherwise its groups for the exact decimal form.
    struct Nombre {
        std::uint64_t valeur;
        std::span<const std::uint8_t> groupes;  // empty when valeur holds it
    };
    std::vector<Nombre> nombres;
    std::uint64_t valeur = 0;
    bool deborde = false;
    std::size_t debut = 0;
    for (std::size_t i = 0; i < contenu.size(); ++i) {
        const auto o = contenu[i];
        if (valeur > (std::numeric_limits<std::uint64_t>::max() >> 7)) deborde = true;
        valeur = (valeur << 7) | (o & 0x7Fu);
        if ((o & 0x80) == 0) {
            if (!deborde) {
                nombres.push_back({valeur, {}});
            } else if (nombres.empty()) {
                // The first number carries two arcs; one that wide is no OID anybody uses.
                return std::nullopt;
            } else {
                auto groupes = contenu.subspan(debut, i + 1 - debut);
                while (groupes.front() == 0x80) groupes = groupes.subspan(1);  // non-minimal zeros
                if (groupes.size() > MAX_GROUPES_ARC) return std::nullopt;
                nombres.push_back({0, groupes});
            }
            valeur = 0;
            deborde = false;
            debut = i + 1;
        }
    }
    // A number left open at the end is dropped, whatever its size.
    if (nombres.empty()) return std::nullopt;

    const auto& f = nombres[0];
    std::string texte;
    if (f.valeur < 40) {
        texte = "0." + std::to_string(f.valeur);
    } else if (f.valeur < 80) {
        texte = "1." + std::to_string(f.valeur - 40);
    } else {
        texte = "2." + std::to_string(f.valeur - 80);
    }
    for (std::size_t i = 1; i < nombres.size(); ++i) {
        texte += '.';
        texte += nombres[i].groupes.empty() ? std::to_string(nombres[i].valeur) : decimal_base128(nombres[i].groupes);
    }
    return texte;
}

std::string decoder_texte(std::span<const std::uint8_t> contenu) {
    while (!contenu.empty() && contenu.back() == 0) contenu = contenu.first(contenu.size() - 1);
    const auto* debut = reinterpret_cast<const utf8proc_uint8_t*>(contenu.data());
    std::size_t i = 0;
    while (i < contenu.size()) {
        utf8proc_int32_t cp = 0;
        // Strict: utf8proc refuses overlong forms, surrogates and anything above U+10FFFF.
        const auto n = utf8proc_iterate(debut + i, static_cast<utf8proc_ssize_t>(contenu.size() - i), &cp);
        if (n <= 0 || !imprimable(cp)) return hexa_0x(contenu);
        i += static_cast<std::size_t>(n);
    }
    return std::string(reinterpret_cast<const char*>(contenu.data()), contenu.size());
}

std::optional<Valeur> decoder_valeur(std::uint8_t tag, std::span<const std::uint8_t> contenu) {
    switch (tag) {
        case TAG_ENTIER:
            // Wider than 64 bits: no integer kind holds it, keep the octets visible instead.
            if (auto v = entier_signe_be(contenu)) return Valeur{*v};
            return Valeur{hexa_0x(contenu)};
        case TAG_COMPTEUR32:
        case TAG_JAUGE32:
        case TAG_TEMPS:
        case TAG_COMPTEUR64:
            if (auto v = entier_non_signe_be(contenu)) return Valeur{*v};
            return Valeur{hexa_0x(contenu)};
        case TAG_OCTETS:
            return Valeur{decoder_texte(contenu)};
        case TAG_OID:
            if (auto t = decoder_oid(contenu)) return Valeur{std::move(*t)};
            return std::nullopt;
        case TAG_NUL:
        case TAG_OBJET_ABSENT:
        case TAG_INSTANCE_ABSENTE:
            return ABSENT;
        case TAG_FIN_DE_VUE:
            return Valeur{FinBranche{}};
        case TAG_ADRESSE_IP:
            if (contenu.size() == 4) {
                return Valeur{std::to_string(contenu[0]) + "." + std::to_string(contenu[1]) + "." +
                              std::to_string(contenu[2]) + "." + std::to_string(contenu[3])};
            }
            return Valeur{hexa_0x(contenu)};
        default:
            return Valeur{hexa_0x(contenu)};
    }
}

}  // namespace detail

namespace detail {

std::optional<Reponse> lire_pdu(std::span<const std::uint8_t> octets, std::size_t position, std::uint8_t tag_attendu,
                                std::optional<std::int64_t> id_attendu) {
    const Lecteur l(octets);
    const auto pdu = l.bloc(position);
    if (!pdu) return std::nullopt;
    if (pdu->tag != tag_attendu) return std::nullopt;  // ce n'est pas une réponse

    const auto id = l.bloc(pdu->debut_contenu);
    if (!id) return std::nullopt;
    const auto valeur_id = entier_signe_be(l.contenu(*id));
    if (!valeur_id || (id_attendu && *valeur_id != *id_attendu)) return std::nullopt;  // réponse à une autre question

    const auto statut = l.bloc(id->fin);
    if (!statut) return std::nullopt;
    const auto contenu_statut = l.contenu(*statut);
    auto valeur_statut = entier_signe_be(contenu_statut);
    if (!valeur_statut) {
        // Wider than 64 bits: still a non-zero status of the right sign.
        valeur_statut = (contenu_statut[0] & 0x80) ? std::numeric_limits<std::int64_t>::min()
                                                   : std::numeric_limits<std::int64_t>::max();
    }

    const auto index = l.bloc(statut->fin);
    if (!index) return std::nullopt;

    const auto liste = l.bloc(index->fin);
    if (!liste) return std::nullopt;

    Reponse reponse{*valeur_statut, {}};
    std::size_t courante = liste->debut_contenu;
    while (courante < liste->fin) {
        const auto liaison = l.bloc(courante);
        if (!liaison) return std::nullopt;
        const auto bloc_oid = l.bloc(liaison->debut_contenu);
        if (!bloc_oid) return std::nullopt;
        auto oid = decoder_oid(l.contenu(*bloc_oid));
        if (!oid) return std::nullopt;
        const auto bloc_valeur = l.bloc(bloc_oid->fin);
        if (!bloc_valeur) return std::nullopt;
        auto valeur = decoder_valeur(bloc_valeur->tag, l.contenu(*bloc_valeur));
        if (!valeur) return std::nullopt;
        reponse.liaisons.emplace_back(std::move(*oid), std::move(*valeur));
        // Whatever else the binding holds is skipped; a block always ends past its start.
        courante = liaison->fin;
    }
    return reponse;
}

std::optional<std::int64_t> lire_entier(std::span<const std::uint8_t> contenu) { return entier_signe_be(contenu); }

}  // namespace detail

std::optional<Reponse> lire_reponse(std::span<const std::uint8_t> datagramme, std::int64_t id_attendu) {
    const Lecteur l(datagramme);

    const auto message = l.bloc(0);
    if (!message) return std::nullopt;
    const auto version = l.bloc(message->debut_contenu);
    if (!version) return std::nullopt;
    const auto communaute = l.bloc(version->fin);
    if (!communaute) return std::nullopt;
    return lire_pdu(datagramme, communaute->fin, TAG_REPONSE, id_attendu);
}

namespace detail {
std::vector<std::uint64_t> cle_oid(std::string_view oid) { return arcs_du_texte(oid); }
}  // namespace detail

bool cle_inferieure(std::string_view a, std::string_view b) {
    // Arc by arc on the texts themselves (no allocation: walks compare thousands of OIDs).
    // Equal to comparing the cle_oid vectors for every arc that fits 64 bits, exact beyond.
    auto arc_suivant = [](std::string_view& t) {
        const auto point = t.find('.');
        auto arc = t.substr(0, point);
        t = point == std::string_view::npos ? std::string_view{} : t.substr(point + 1);
        while (!arc.empty() && arc.front() == '0') arc.remove_prefix(1);
        return arc;
    };
    a = sans_points_aux_bords(a);
    b = sans_points_aux_bords(b);
    while (!a.empty() && !b.empty()) {
        const auto x = arc_suivant(a);
        const auto y = arc_suivant(b);
        if (x.size() != y.size()) return x.size() < y.size();
        if (x != y) return x < y;
    }
    return a.empty() && !b.empty();
}

bool _dans_branche(std::string_view oid, std::string_view racine) {
    if (!oid.starts_with(racine)) return false;
    return oid.size() == racine.size() || oid[racine.size()] == '.';
}

bool sous_racine(std::string_view oid, std::string_view racine) {
    return oid.size() > racine.size() + 1 && oid.starts_with(racine) && oid[racine.size()] == '.';
}

}  // namespace releve::snmp

// The console binary's raw values against net-snmp's own client tools. Both read the same
// simulated device, root after root; net-snmp's printed forms are translated here, on their
// own, into the values the tool must give (integers, texts by the text rule, OID and IPv4
// texts, nulls), and the two lists must agree value by value and in order, in v2c and in v1.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lecture/machine.hpp"
#include "outils/simulateur.hpp"

using namespace releve;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr int PORT = 16161;

// One value read: its OID and its JSON text (integers of either sign kind print alike).
struct Lu {
    std::string oid;
    std::string valeur;
    bool operator==(const Lu&) const = default;
};

std::string json_texte(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- The text rule, written again from the octets ----

bool imprimable(std::int32_t cp) {
    if (cp == '\r' || cp == '\n' || cp == '\t' || cp == ' ') return true;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF: case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL: case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            return true;
    }
}

// Strict UTF-8 by the table of well-formed sequences: no overlong form, no surrogate, nothing
// above U+10FFFF. Every character printable, or the text is no text.
bool texte_imprimable(const std::vector<std::uint8_t>& o) {
    std::size_t i = 0;
    while (i < o.size()) {
        const auto a = o[i];
        std::int32_t cp = 0;
        std::size_t n = 0;
        std::uint8_t bas = 0x80, haut = 0xBF;  // allowed range of the second octet
        if (a < 0x80) { cp = a; n = 1; }
        else if (a >= 0xC2 && a <= 0xDF) { cp = a & 0x1F; n = 2; }
        else if (a >= 0xE0 && a <= 0xEF) {
            cp = a & 0x0F; n = 3;
            if (a == 0xE0) bas = 0xA0;
            if (a == 0xED) haut = 0x9F;
        } else if (a >= 0xF0 && a <= 0xF4) {
            cp = a & 0x07; n = 4;
            if (a == 0xF0) bas = 0x90;
            if (a == 0xF4) haut = 0x8F;
        } else {
            return false;
        }
        if (i + n > o.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = o[i + k];
            if (k == 1 ? (c < bas || c > haut) : (c < 0x80 || c > 0xBF)) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!imprimable(cp)) return false;
        i += n;
    }
    return true;
}

std::string hexa(const std::vector<std::uint8_t>& o) {
    static const char* chiffres = "0123456789abcdef";
    std::string h;
    for (auto c : o) {
        h += chiffres[c >> 4];
        h += chiffres[c & 0x0F];
    }
    return h;
}

Json selon_regle_du_texte(std::vector<std::uint8_t> o) {
    while (!o.empty() && o.back() == 0) o.pop_back();
    if (texte_imprimable(o)) return std::string(o.begin(), o.end());
    return "0x" + hexa(o);
}

std::vector<std::uint8_t> octets_hexa(const std::string& texte) {
    std::istringstream in(texte);
    std::vector<std::uint8_t> o;
    unsigned v = 0;
    while (in >> std::hex >> v) o.push_back(static_cast<std::uint8_t>(v));
    return o;
}

// ---- net-snmp's printed forms (-On -Ox -Ot -Oe -OU, no MIB loaded) ----

enum class Forme { valeur, fin_de_vue };

struct Traduit {
    Forme forme;
    Json valeur;
};

bool commence(const std::string& t, const char* debut, std::string& reste) {
    const std::string d(debut);
    if (t.rfind(d, 0) != 0) return false;
    reste = t.substr(d.size());
    return true;
}

std::optional<Traduit> traduire(const std::string& forme) {
    std::string r;
    if (forme == "\"\"") return Traduit{Forme::valeur, ""};
    if (commence(forme, "Hex-STRING: ", r)) return Traduit{Forme::valeur, selon_regle_du_texte(octets_hexa(r))};
    if (commence(forme, "INTEGER: ", r)) return Traduit{Forme::valeur, std::stoll(r)};
    for (const char* type : {"Counter32: ", "Gauge32: ", "Counter64: ", "Timeticks: "}) {
        if (commence(forme, type, r)) return Traduit{Forme::valeur, std::stoull(r)};
    }
    // Time ticks under -Ot: the bare number.
    if (std::regex_match(forme, std::regex("[0-9]+"))) return Traduit{Forme::valeur, std::stoull(forme)};
    if (commence(forme, "OID: .", r)) return Traduit{Forme::valeur, r};
    if (commence(forme, "IpAddress: ", r)) return Traduit{Forme::valeur, r};
    // Opaque and other kinds without a decoding of their own: their content in hexadecimal.
    if (commence(forme, "OPAQUE: ", r)) return Traduit{Forme::valeur, "0x" + hexa(octets_hexa(r))};
    if (forme == "NULL" || forme.rfind("No Such Object", 0) == 0 || forme.rfind("No Such Instance", 0) == 0) {
        return Traduit{Forme::valeur, nullptr};
    }
    if (forme.rfind("No more variables", 0) == 0) return Traduit{Forme::fin_de_vue, nullptr};
    return std::nullopt;
}

// One root walked by net-snmp: snmpbulkwalk with 20 repetitions in v2c and v3 (the version's
// own options in `version`), snmpwalk in v1.
std::vector<Lu> parcours_netsnmp(const std::string& adresse, const std::string& racine,
                                 const std::vector<std::string>& version) {
    const bool v1 = version.front() == "-v1";
    std::vector<std::string> args = version;
    if (!v1) args.emplace_back("-Cr20");
    for (const char* a : {"-m", "", "-M", "", "-On", "-Ox", "-Ot", "-Oe", "-OU", "-t", "2", "-r", "1"}) {
        args.emplace_back(a);
    }
    args.push_back(adresse);
    args.push_back(racine);
    const auto r = essais::lancer(v1 ? "snmpwalk" : "snmpbulkwalk", args);
    EXPECT_EQ(r.statut, 0) << racine << "\n" << r.erreurs;

    // A binding starts ".<oid> = "; hexadecimal strings go on over the following lines.
    std::vector<std::pair<std::string, std::string>> lignes;
    std::istringstream sortie(r.sortie);
    const std::regex liaison(R"(^\.([0-9.]+) = (.*)$)");
    for (std::string l; std::getline(sortie, l);) {
        std::smatch m;
        if (std::regex_match(l, m, liaison)) {
            lignes.emplace_back(m[1], m[2]);
        } else if (l.empty() || l.rfind("End of MIB", 0) == 0) {
            continue;
        } else if (!lignes.empty()) {
            lignes.back().second += " " + l;
        } else {
            ADD_FAILURE() << "ligne inattendue de net-snmp sous " << racine << " : " << l;
        }
    }

    std::vector<Lu> lus;
    for (auto& [oid, forme] : lignes) {
        while (!forme.empty() && forme.back() == ' ') forme.pop_back();
        const auto t = traduire(forme);
        if (!t) {
            ADD_FAILURE() << "forme de net-snmp non traduite pour " << oid << " : " << forme;
            continue;
        }
        if (t->forme == Forme::fin_de_vue) break;  // the end of the agent's view ends the root
        lus.push_back({oid, json_texte(t->valeur)});
    }
    // With nothing under the root, snmpbulkwalk asks for the root itself; the tool never does.
    if (lus.size() == 1 && lus[0].oid == racine && lus[0].valeur == "null") lus.clear();
    return lus;
}

std::vector<Lu> lecture_netsnmp(const std::string& adresse, const std::vector<std::string>& version) {
    std::vector<Lu> tout;
    for (const auto& racine : lecture::racines_a_lire()) {
        auto lus = parcours_netsnmp(adresse, racine, version);
        tout.insert(tout.end(), lus.begin(), lus.end());
    }
    return tout;
}

// The binary's raw result file for the one address, and its brut in file order.
struct LectureOutil {
    Json machine;
    std::vector<Lu> brut;
};

// secrets: texts that may appear in no output and no file.
LectureOutil lecture_outil(const std::string& ip, std::uint16_t port, const std::vector<std::string>& version,
                           const std::vector<std::string>& secrets = {}) {
    essais::DossierTemporaire dossier;
    std::vector<std::string> args = {ip, "--port", std::to_string(port), "--dossier", dossier.chemin().string()};
    args.insert(args.end(), version.begin(), version.end());
    const auto r = essais::executer(args);
    EXPECT_EQ(r.statut, 0) << r.erreurs;
    for (const auto& secret : secrets) {
        EXPECT_EQ(r.sortie.find(secret), std::string::npos) << "mot de passe affiché";
        EXPECT_EQ(r.erreurs.find(secret), std::string::npos) << "mot de passe affiché";
    }

    LectureOutil l;
    for (const auto& e : fs::directory_iterator(dossier.chemin())) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string texte{std::istreambuf_iterator<char>(in), {}};
        for (const auto& secret : secrets) EXPECT_EQ(texte.find(secret), std::string::npos) << "mot de passe écrit";
        const auto doc = Json::parse(texte);
        if (doc.at("machines").size() != 1) {
            ADD_FAILURE() << "une machine attendue";
            return l;
        }
        l.machine = doc["machines"][0];
    }
    if (l.machine.is_null() || !l.machine.contains("brut")) {
        ADD_FAILURE() << "pas de fichier brut ou pas de valeurs brutes\n" << r.sortie;
        return l;
    }
    for (const auto& [oid, valeur] : l.machine["brut"].items()) l.brut.push_back({oid, json_texte(valeur)});
    return l;
}

// Empty when both lists agree; otherwise the first difference with what surrounds it.
std::string difference(const std::vector<Lu>& outil, const std::vector<Lu>& netsnmp) {
    std::size_t i = 0;
    while (i < outil.size() && i < netsnmp.size() && outil[i] == netsnmp[i]) ++i;
    if (i == outil.size() && i == netsnmp.size()) return {};
    std::ostringstream m;
    m << "l'outil a lu " << outil.size() << " valeurs, net-snmp " << netsnmp.size() << " ; première différence au rang "
      << i << " :\n";
    for (std::size_t k = i; k < i + 5 && (k < outil.size() || k < netsnmp.size()); ++k) {
        m << "  outil   : " << (k < outil.size() ? outil[k].oid + " = " + outil[k].valeur : "(rien)") << "\n"
          << "  net-snmp: " << (k < netsnmp.size() ? netsnmp[k].oid + " = " + netsnmp[k].valeur : "(rien)") << "\n";
    }
    return m.str();
}

struct Enregistrement {
    const char* nom;
    fs::path chemin;
    const char* ip;
};

std::string nom_du_cas(const ::testing::TestParamInfo<Enregistrement>& info) { return info.param.nom; }
void PrintTo(const Enregistrement& e, std::ostream* flux) { *flux << e.chemin.filename().string(); }

class Recoupement : public ::testing::TestWithParam<Enregistrement> {};

TEST_P(Recoupement, BrutIdentiqueANetSnmpEnV2cEtEnV1) {
    const auto& e = GetParam();
    essais::Simulateur agent(e.chemin, e.ip, PORT);

    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "v1" : "v2c");
        const auto netsnmp = lecture_netsnmp(agent.adresse(), v1 ? std::vector<std::string>{"-v1", "-c", "public"}
                                                                 : std::vector<std::string>{"-v2c", "-c", "public"});
        const auto outil = lecture_outil(agent.ip(), agent.port(), v1 ? std::vector<std::string>{"--version", "1"}
                                                                      : std::vector<std::string>{});
        const auto ecart = difference(outil.brut, netsnmp);
        EXPECT_TRUE(ecart.empty()) << ecart;
        EXPECT_GE(outil.brut.size(), 30u) << "deux lectures vides s'accorderaient aussi";
        if (!outil.machine.is_null()) {
            EXPECT_EQ(outil.machine.value("version_snmp", ""), v1 ? "v1" : "v2c");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EnregistrementsDuProjet, Recoupement,
    ::testing::Values(
        Enregistrement{"CopieurCanon", essais::donnees("canon_couleur.snmprec"), "127.0.55.11"},
        Enregistrement{"ImprimanteMono", essais::donnees("imprimante_mono.snmprec"), "127.0.55.12"},
        Enregistrement{"Routeur", essais::donnees("routeur.snmprec"), "127.0.55.13"},
        // Every kind of value and every branch of the text rule, in the roots that are read.
        Enregistrement{"ValeursVariees", fs::path(RELEVE_VERIFICATION) / "valeurs_variees.snmprec", "127.0.55.14"}),
    nom_du_cas);

// v3 through net-snmp's snmpd (its proxy serves the recording): the same brut as snmpbulkwalk -v3
// with the same user, for each kind of user and in a named context; no passphrase shows
// anywhere.
TEST(RecoupementV3, BrutIdentiqueASnmpbulkwalkV3) {
    essais::Simulateur donnees(essais::donnees("canon_couleur.snmprec"), "127.0.93.11", PORT);
    essais::AgentNetSnmp agent(donnees, "127.0.93.12", PORT,
                               {"createUser copieur256 SHA-256 auth-copieur-256 AES priv-copieur-256",
                                "createUser copieur512 SHA-512 auth-copieur-512 AES priv-copieur-512",
                                "createUser copieurmd5 MD5 auth-copieur-md5 DES priv-copieur-md5",
                                "createUser copieurclair", "rouser copieur256 priv", "rouser copieur512 priv",
                                "rouser copieurmd5 priv", "rouser copieurclair noauth",
                                "createUser copieurctx SHA-256 auth-copieur-ctx AES priv-copieur-ctx",
                                "rouser copieurctx priv .1 atelier"},
                               "atelier");
    struct Cas {
        const char* nom;
        std::vector<std::string> options;  // the same for both tools
        std::vector<std::string> secrets;
    };
    const Cas cas[] = {
        {"SHA-256/AES",
         {"-u", "copieur256", "-l", "authPriv", "-a", "SHA-256", "-A", "auth-copieur-256", "-x", "AES", "-X",
          "priv-copieur-256"},
         {"auth-copieur-256", "priv-copieur-256"}},
        {"SHA-512/AES",
         {"-u", "copieur512", "-l", "authPriv", "-a", "SHA-512", "-A", "auth-copieur-512", "-x", "AES", "-X",
          "priv-copieur-512"},
         {"auth-copieur-512", "priv-copieur-512"}},
        {"MD5/DES",
         {"-u", "copieurmd5", "-l", "authPriv", "-a", "MD5", "-A", "auth-copieur-md5", "-x", "DES", "-X",
          "priv-copieur-md5"},
         {"auth-copieur-md5", "priv-copieur-md5"}},
        {"noAuthNoPriv", {"-u", "copieurclair", "-l", "noAuthNoPriv"}, {}},
        {"contexte",
         {"-u", "copieurctx", "-l", "authPriv", "-a", "SHA-256", "-A", "auth-copieur-ctx", "-x", "AES", "-X",
          "priv-copieur-ctx", "-n", "atelier"},
         {"auth-copieur-ctx", "priv-copieur-ctx"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        std::vector<std::string> netsnmp_options{"-v3"};
        netsnmp_options.insert(netsnmp_options.end(), c.options.begin(), c.options.end());
        std::vector<std::string> outil_options{"--version", "3"};
        outil_options.insert(outil_options.end(), c.options.begin(), c.options.end());
        const auto netsnmp = lecture_netsnmp(agent.adresse(), netsnmp_options);
        const auto outil = lecture_outil(agent.ip(), agent.port(), outil_options, c.secrets);
        const auto ecart = difference(outil.brut, netsnmp);
        EXPECT_TRUE(ecart.empty()) << ecart;
        EXPECT_GE(outil.brut.size(), 30u);
        if (!outil.machine.is_null()) {
            EXPECT_EQ(outil.machine.value("version_snmp", ""), "v3");
        }
    }
}

// snmpsim's own v3 mode, its recording served in a named context only.
TEST(RecoupementV3, BrutIdentiqueASnmpbulkwalkV3SurSnmpsimAvecContexte) {
    essais::Simulateur agent(essais::donnees("imprimante_hp.snmprec"), "127.0.93.13", PORT,
                             essais::SimulateurV3{"lecteursim", "SHA256", "auth-lecteursim", "AES", "priv-lecteursim",
                                                  "bureau"});
    const std::vector<std::string> options{"-u", "lecteursim", "-l", "authPriv", "-a", "SHA-256", "-A",
                                           "auth-lecteursim", "-x", "AES", "-X", "priv-lecteursim", "-n", "bureau"};
    std::vector<std::string> netsnmp_options{"-v3"};
    netsnmp_options.insert(netsnmp_options.end(), options.begin(), options.end());
    std::vector<std::string> outil_options{"--version", "3"};
    outil_options.insert(outil_options.end(), options.begin(), options.end());
    const auto netsnmp = lecture_netsnmp(agent.adresse(), netsnmp_options);
    const auto outil = lecture_outil(agent.ip(), agent.port(), outil_options, {"auth-lecteursim", "priv-lecteursim"});
    const auto ecart = difference(outil.brut, netsnmp);
    EXPECT_TRUE(ecart.empty()) << ecart;
    EXPECT_GE(outil.brut.size(), 20u);  // this recording holds 24 values in the roots read
    EXPECT_EQ(outil.machine.value("version_snmp", ""), "v3");
}

}  // namespace

/*
 * Checks and reads a posted JSON document, turning it into a DocumentRecu or throwing
 * RefusDocument with an HTTP status and a French reason. analyser_document runs cheap checks
 * first: the size, then the nesting depth found by a plain scan. Only then does it parse, bound
 * every text, read the header fields and keep the machines a_garder accepts. Each kept machine
 * goes through lire_machine, which builds its identity key and picks the counters to bill from the
 * recipe totals or the maker's totals. It also collects the machine's consumable levels.
 */
#include "ingestion/document_recu.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "commun/texte.hpp"

namespace nubro::ingestion {

using json = nlohmann::json;
using stockage::DocumentRecu;
using stockage::MachineRecue;
using stockage::NiveauRecu;

int profondeur_json(std::string_view texte) {
    // The deepest nesting of brackets and braces outside strings: {"a":[1,{"b":"]"}]} gives 3, the
    // "]" inside the string being skipped.
    int profondeur = 0, maximum = 0;
    bool chaine = false, echappe = false;
    for (const char c : texte) {
        if (chaine) {
            if (echappe) echappe = false;
            else if (c == '\\') echappe = true;
            else if (c == '"') chaine = false;
            continue;
        }
        switch (c) {
        case '"': chaine = true; break;
        case '[': case '{':
            if (++profondeur > maximum) maximum = profondeur;
            break;
        case ']': case '}':
            // A stray closer never takes the count below zero; whether the text is valid JSON is
            // left to the parser.
            if (profondeur > 0) --profondeur;
            break;
        default: break;
        }
    }
    return maximum;
}

namespace {

[[noreturn]] void refuser(const std::string& raison) { throw RefusDocument(422, raison); }

// Every text and key within the limit; the depth is already known to be small.
void verifier_textes(const json& j, std::size_t maximum) {
    if (j.is_string()) {
        // Lengths are counted in bytes of the UTF-8 text, not in characters.
        if (j.get_ref<const std::string&>().size() > maximum)
            refuser("texte trop long (plus de " + std::to_string(maximum) + " octets)");
    } else if (j.is_object()) {
        for (const auto& [cle, valeur] : j.items()) {
            if (cle.size() > maximum) refuser("nom de champ trop long (plus de " + std::to_string(maximum) + " octets)");
            verifier_textes(valeur, maximum);
        }
    } else if (j.is_array()) {
        for (const auto& v : j) verifier_textes(v, maximum);
    }
}

const json* champ(const json& objet, const char* nom) {
    const auto i = objet.find(nom);
    // nlohmann's find returns end() on any non-object, so champ gives null for arrays and scalars
    // too.
    return i == objet.end() ? nullptr : &*i;
}

// A header text: absent gives "", anything but a text is a malformed document.
std::string texte_entete(const json& d, const char* nom) {
    const json* v = champ(d, nom);
    if (!v || v->is_null()) return "";
    if (!v->is_string()) refuser(std::string("champ « ") + nom + " » : texte attendu");
    return v->get<std::string>();
}

// A device's value: a text as is, a number written out; null and the rest absent.
std::optional<std::string> texte_appareil(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // An integer is written as its JSON text, 42 giving "42"; floats, booleans, arrays and objects
    // count as absent.
    if (v->is_number_integer()) return v->dump();
    return std::nullopt;
}

// A counter: an integer that fits the databases' 64-bit signed columns. Null, absent, a text
// or a larger number give no value (never 0); the raw document keeps what was sent.
std::optional<std::int64_t> compteur(const json* v) {
    if (!v) return std::nullopt;
    // Unsigned is tested first because is_number_integer is also true for unsigned values, which
    // may exceed int64_t: 9223372036854775808 gives no value.
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

const json* chemin(const json& racine, std::initializer_list<const char*> noms) {
    const json* j = &racine;
    for (const char* n : noms) {
        // Any step that is not an object, or that lacks the name, ends the walk with null.
        if (!j->is_object()) return nullptr;
        j = champ(*j, n);
        if (!j) return nullptr;
    }
    return j;
}

void lire_niveaux(const json& m, const char* liste, const char* genre, MachineRecue& r) {
    const json* l = champ(m, liste);
    if (!l || !l->is_array()) return;
    for (const auto& c : *l) {
        // Entries that are not objects are skipped without refusing the document.
        if (!c.is_object()) continue;
        NiveauRecu n;
        n.genre = genre;
        // The index and description default to empty text; the other fields stay absent.
        n.indice = texte_appareil(champ(c, "index")).value_or("");
        n.description = texte_appareil(champ(c, "description")).value_or("");
        n.couleur = texte_appareil(champ(c, "couleur"));
        n.pourcent = compteur(champ(c, "pourcent"));
        n.niveau = compteur(champ(c, "niveau"));
        n.capacite = compteur(champ(c, "capacite"));
        n.note = texte_appareil(champ(c, "note"));
        r.niveaux.push_back(std::move(n));
    }
}

// A machine that answered and is a printer (it kept its raw values, or gave a counter); a
// router in the same range is not a machine to bill.
bool a_garder(const json& m) {
    const json* repond = champ(m, "repond");
    // repond must be the boolean true; "true" as text or the number 1 does not count.
    if (!repond || !repond->is_boolean() || !repond->get<bool>()) return false;
    // brut and the two counter groups count by mere presence, of any type; the standard total must
    // be a usable counter.
    return champ(m, "brut") || compteur(champ(m, "compteur_total_standard")) || champ(m, "compteurs_constructeur") ||
           champ(m, "compteurs_canon");
}

MachineRecue lire_machine(const json& m) {
    MachineRecue r;
    r.ip = texte_appareil(champ(m, "ip")).value_or("");
    r.marque = texte_appareil(champ(m, "marque"));
    r.numero_serie = texte_appareil(champ(m, "numero_serie"));
    r.modele = texte_appareil(champ(m, "modele"));
    r.nom_reseau = texte_appareil(champ(m, "nom_reseau"));
    // Trimmed before the key is built, so stray spaces do not split one machine into two keys. The
    // key uses the brand lowercased and the serial as it is, or the model and IP when either is
    // missing or empty.
    for (auto* t : {&r.marque, &r.numero_serie, &r.modele})
        if (*t) *t = releve::texte::rogner(**t);
    // Unit separators keep "ab"+"c" apart from "a"+"bc".
    if (r.marque && !r.marque->empty() && r.numero_serie && !r.numero_serie->empty())
        r.cle = "serie\x1f" + releve::texte::minuscules(*r.marque) + "\x1f" + *r.numero_serie;
    else
        r.cle = "modele\x1f" + r.modele.value_or("") + "\x1f" + r.ip;

    r.total = compteur(champ(m, "compteur_total_standard"));
    // The recipe totals are read only when totaux_calcules.recette_retenue is an object.
    if (const json* retenue = chemin(m, {"totaux_calcules", "recette_retenue"}); retenue && retenue->is_object()) {
        r.canon_recette = texte_appareil(champ(*retenue, "recette"));
        r.canon_noir_et_blanc = compteur(champ(*retenue, "total_nb"));
        r.canon_couleur = compteur(champ(*retenue, "total_couleur"));
    }
    if (const json* c = champ(m, "compteurs_constructeur"); c && c->is_object()) {
        r.constructeur = texte_appareil(champ(*c, "constructeur"));
        if (const json* t = champ(*c, "totaux"); t && t->is_object()) {
            r.constructeur_total = compteur(champ(*t, "total"));
            r.constructeur_noir_et_blanc = compteur(champ(*t, "noir_et_blanc"));
            r.constructeur_couleur = compteur(champ(*t, "couleur"));
            r.constructeur_grand_format_noir_et_blanc = compteur(champ(*t, "grand_format_noir_et_blanc"));
            r.constructeur_grand_format_couleur = compteur(champ(*t, "grand_format_couleur"));
        }
    }
    // A recipe name makes the recipe totals the billed ones, even when those totals are absent;
    // the maker's totals serve only without it.
    if (r.canon_recette) {
        r.noir_et_blanc = r.canon_noir_et_blanc;
        r.couleur = r.canon_couleur;
    } else {
        r.noir_et_blanc = r.constructeur_noir_et_blanc;
        r.couleur = r.constructeur_couleur;
    }
    const auto& gf_nb = r.constructeur_grand_format_noir_et_blanc;
    const auto& gf_c = r.constructeur_grand_format_couleur;
    // Large format sums the two parts with an absent part as 0: 120 black and no colour gives 120,
    // and both absent leave it empty.
    if (gf_nb || gf_c) r.grand_format = gf_nb.value_or(0) + gf_c.value_or(0);

    lire_niveaux(m, "encres", "encre", r);
    lire_niveaux(m, "bacs_recuperateurs", "bac_recuperateur", r);
    lire_niveaux(m, "autres_consommables", "autre", r);
    return r;
}

bool chiffres(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2026-12-14_193005" -> "2026-12-14 19:30:05"; nothing when the date has another form.
std::optional<std::string> date_releve(const std::string& d) {
    // Only the shape and the digits are checked, not the ranges, so a month 13 passes.
    if (d.size() != 17 || d[4] != '-' || d[7] != '-' || d[10] != '_') return std::nullopt;
    const std::string_view v(d);
    if (!chiffres(v.substr(0, 4)) || !chiffres(v.substr(5, 2)) || !chiffres(v.substr(8, 2)) || !chiffres(v.substr(11)))
        return std::nullopt;
    return d.substr(0, 10) + " " + d.substr(11, 2) + ":" + d.substr(13, 2) + ":" + d.substr(15, 2);
}

}  // namespace

DocumentRecu analyser_document(std::string_view corps, const Limites& limites) {
    // Size is refused first, with 413, before any scan of the text.
    if (corps.size() > limites.corps_max)
        throw RefusDocument(413, "document trop volumineux (plus de " + std::to_string(limites.corps_max) + " octets)");
    // The depth scan runs before parsing, so deeply nested input never reaches the recursive
    // parser or verifier_textes.
    if (profondeur_json(corps) > limites.profondeur_max)
        throw RefusDocument(422, "document trop imbriqué (plus de " + std::to_string(limites.profondeur_max) + " niveaux)");
    json d;
    try {
        d = json::parse(corps);
    } catch (const json::parse_error& e) {
        // e.byte is the position where parsing failed, given back in the reason.
        throw RefusDocument(400, "document JSON invalide (octet " + std::to_string(e.byte) + ")");
    } catch (const json::exception&) {
        // A number past what a double holds (1e999) is reported apart from syntax errors.
        throw RefusDocument(400, "document JSON invalide (nombre hors limites)");
    }
    if (!d.is_object()) refuser("document JSON : objet attendu");
    // Covers the whole tree, machines included, before any field is read.
    verifier_textes(d, limites.texte_max);

    DocumentRecu r;
    r.identifiant = texte_entete(d, "identifiant");
    if (r.identifiant.empty()) refuser("identifiant du document manquant");
    if (r.identifiant.size() > limites.identifiant_max)
        refuser("identifiant du document trop long (plus de " + std::to_string(limites.identifiant_max) + " octets)");
    // The identifier must be valid UTF-8 and come out of echappe_controles unchanged, so any text
    // that call would rewrite is refused.
    if (!releve::texte::utf8_valide(r.identifiant) || releve::texte::echappe_controles(r.identifiant) != r.identifiant)
        refuser("identifiant du document invalide");
    r.date = texte_entete(d, "date");
    r.societe = texte_entete(d, "societe");
    r.pc = texte_entete(d, "pc");
    r.systeme = texte_entete(d, "systeme");
    r.plage = texte_entete(d, "plage");
    r.version_programme = texte_entete(d, "version_programme");
    // releve_le is left as DocumentRecu starts it when the date has another form; the raw date is
    // kept either way.
    if (auto le = date_releve(r.date)) r.releve_le = *le;

    const json* machines = champ(d, "machines");
    if (!machines || !machines->is_array()) refuser("liste « machines » manquante");
    // The limit counts every entry, whether kept or not.
    if (machines->size() > limites.machines_max)
        refuser("trop de machines (plus de " + std::to_string(limites.machines_max) + ")");
    for (const auto& m : *machines) {
        // One entry that is not an object refuses the whole document, while machines that a_garder
        // rejects are dropped silently.
        if (!m.is_object()) refuser("machine : objet attendu");
        if (a_garder(m)) r.machines.push_back(lire_machine(m));
    }
    return r;
}

}  // namespace nubro::ingestion

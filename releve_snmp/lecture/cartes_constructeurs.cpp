// The makers by enterprise number and the maps of their counter tables: data only, read by the
// interpreter in constructeurs.cpp. Rules prefer what the device says of a row (its name or its
// type code) over row numbers, which move between model families; fixed rows are used only
// where the maker publishes nothing else. Each rule names the MIB object it reads.
#include "lecture/constructeurs.hpp"

namespace releve::lecture {

namespace {

using C = Categorie;

// Sharp, 2385.1.1.19.2.1: values in column 3 (Counter32), English names in column 4, index
// A.B.C whose function group A moves between models, so rows are taken by name.
constexpr Regle REGLES_SHARP[] = {
    {.categorie = C::noir_et_blanc, .nom_lu = "Black & White Total Count"},    // .3.A.B.61, totals group
    {.categorie = C::couleur, .nom_lu = "Full Color Total Count"},             // .3.A.B.63
    {.categorie = C::couleur, .nom_lu = "Two Color Total Count"},              // .3.A.B.64
    {.categorie = C::couleur, .nom_lu = "Single Color Total Count"},           // .3.A.B.80
    {.categorie = C::impression, .nom_lu = "Black & White Print Count"},       // .3.A.B.61, print group
    {.categorie = C::impression, .nom_lu = "Full Color Print Count"},          // .3.A.B.63, print group
    {.categorie = C::copie, .nom_lu = "Black & White Copy Count"},             // .3.A.B.61, copy group
    {.categorie = C::copie, .nom_lu = "Full Color Copy Count"},                // .3.A.B.63, copy group
    {.categorie = C::copie, .nom_lu = "Two Color Copy Count"},                 // .3.A.B.64, copy group
    {.categorie = C::copie, .nom_lu = "Single Color Copy Count"},              // .3.A.B.80, copy group
    {.categorie = C::numerisation, .nom_lu = "Black & White Scanner Count"},   // .3.A.B.51, scanner group
    {.categorie = C::numerisation, .nom_lu = "Full Color Scanner Count"},      // .3.A.B.53, scanner group
    {.categorie = C::recto_verso, .nom_lu = "Duplex"},                         // .3.A.B.75
};
constexpr TableConstructeur TABLES_SHARP[] = {
    {.entree = "1.3.6.1.4.1.2385.1.1.19.2.1", .colonne_valeur = "3", .colonne_nom = "4", .regles = REGLES_SHARP},
};

// Ricoh, ricohEngCounterEntry 367.3.2.1.2.19.5.1: ricohEngCounterType (col 2) says what a row
// counts, ricohEngCounterName (col 5) names it, ricohEngCounterValue (col 9) holds it.
constexpr Regle REGLES_RICOH[] = {
    {.categorie = C::total, .nom = "Compteur total", .type = {10}},                  // CounterMachineTotal
    {.categorie = C::noir_et_blanc, .nom = "Total N&B", .type = {609}},              // TotalPrintsBlackWhite
    {.categorie = C::couleur, .nom = "Total couleur", .type = {608}},                // TotalPrintsColor
    {.categorie = C::copie, .nom = "Copies N&B", .type = {201}},                     // CounterCopyBlackWhite
    {.categorie = C::copie, .nom = "Copies une/deux couleurs", .type = {202}},       // CounterCopySingleTwo-color
    {.categorie = C::copie, .nom = "Copies couleur", .type = {203}},                 // CounterCopyFullColor
    {.categorie = C::impression, .nom = "Impressions N&B", .type = {401}},           // CounterPrintBlackWhite
    {.categorie = C::impression, .nom = "Impressions une/deux couleurs", .type = {402}},   // CounterPrintSingleTwo-col
    {.categorie = C::impression, .nom = "Impressions couleur", .type = {403}},       // CounterPrintFullColor
    {.categorie = C::grand_format, .nom = "Grands formats", .type = {700}},          // LargePaperPrints
    {.categorie = C::recto_verso, .nom = "Faces recto verso", .type = {701}},        // DuplexPrintedSides
};
// ricohEngCounterTotal, 367.3.2.1.2.19.1.0: the machine total, for models without the table.
constexpr Regle REGLES_RICOH_TOTAL[] = {
    {.categorie = C::total, .nom = "Compteur total", .rang = "0"},
};
constexpr TableConstructeur TABLES_RICOH[] = {
    {.entree = "1.3.6.1.4.1.367.3.2.1.2.19.5.1", .colonne_valeur = "9", .colonne_nom = "5", .colonne_type = "2",
     .regles = REGLES_RICOH},
    {.entree = "1.3.6.1.4.1.367.3.2.1.2.19.1", .colonne_valeur = "", .regles = REGLES_RICOH_TOTAL},
};

// Xerox, xcmHrDevDetailEntry 253.8.53.13.2.1 for the printer (hrDeviceIndex 1) and the lifetime
// usage details (type 20): xcmHrDevDetailValueInteger (col 6), labelled by
// xcmHrDevDetailValueString (col 8). Row numbers differ between models: the label decides.
constexpr Regle REGLES_XEROX[] = {
    {.categorie = C::total, .nom_lu = "Total Impressions"},                         // usually .6.1.20.1
    {.categorie = C::noir_et_blanc, .nom_lu = "Black Impressions"},                 // usually .6.1.20.34
    {.categorie = C::couleur, .nom_lu = "Color Impressions"},                       // usually .6.1.20.33
    {.categorie = C::impression, .nom_lu = "Black Printed Impressions"},            // usually .6.1.20.7
    {.categorie = C::impression, .nom_lu = "Color Printed Impressions"},            // usually .6.1.20.29
    {.categorie = C::copie, .nom_lu = "Black Copied Impressions"},
    {.categorie = C::copie, .nom_lu = "Color Copied Impressions"},
    {.categorie = C::grand_format_noir_et_blanc, .nom_lu = "Black Large Impressions"},   // large sheets (A3, tabloid)
    {.categorie = C::grand_format_couleur, .nom_lu = "Color Large Impressions"},
};
constexpr TableConstructeur TABLES_XEROX[] = {
    {.entree = "1.3.6.1.4.1.253.8.53.13.2.1", .colonne_valeur = "6.1.20", .colonne_nom = "8.1.20",
     .regles = REGLES_XEROX},
};

// HP, status-prt-eng 11.2.3.9.4.2.1.4.1.2 (HP-LASERJET-COMMON-MIB): scalars.
constexpr Regle REGLES_HP[] = {
    {.categorie = C::total, .nom = "Pages totales du moteur", .rang = "5.0"},    // total-engine-page-count
    {.categorie = C::noir_et_blanc, .nom = "Pages monochromes", .rang = "6.0"},  // total-mono-page-count
    {.categorie = C::couleur, .nom = "Pages couleur", .rang = "7.0"},            // total-color-page-count
    {.categorie = C::recto_verso, .nom = "Pages recto verso", .rang = "22.0"},   // duplex-page-count
};
constexpr TableConstructeur TABLES_HP[] = {
    {.entree = "1.3.6.1.4.1.11.2.3.9.4.2.1.4.1.2", .colonne_valeur = "", .regles = REGLES_HP},
};

// Konica Minolta, system counters 18334.1.1.1.5.7.2 (no public MIB): function counters
// .2.1.5.C.F and large-paper counters .2.1.7.C.F, colour C (1 black, 2 full colour, 3 mono,
// 4 two colours), function F (1 copy, 2 print). Mono (3) may be black or a single colour
// depending on the model, so it is shown but left out of the totals.
constexpr Regle REGLES_KONICA[] = {
    {.categorie = C::total, .nom = "Total", .rang = "1.1.0"},
    {.categorie = C::recto_verso, .nom = "Total recto verso", .rang = "1.3.0"},
    {.categorie = C::numerisation, .nom = "Numérisations", .rang = "1.5.0"},
    {.categorie = C::noir_et_blanc, .nom = "Copies noir", .rang = "2.1.5.1.1"},
    {.categorie = C::noir_et_blanc, .nom = "Impressions noir", .rang = "2.1.5.1.2"},
    {.categorie = C::couleur, .nom = "Copies couleur", .rang = "2.1.5.2.1"},
    {.categorie = C::couleur, .nom = "Impressions couleur", .rang = "2.1.5.2.2"},
    {.categorie = C::copie, .nom = "Copies mono", .rang = "2.1.5.3.1"},
    {.categorie = C::impression, .nom = "Impressions mono", .rang = "2.1.5.3.2"},
    {.categorie = C::couleur, .nom = "Copies deux couleurs", .rang = "2.1.5.4.1"},
    {.categorie = C::couleur, .nom = "Impressions deux couleurs", .rang = "2.1.5.4.2"},
    {.categorie = C::grand_format_noir_et_blanc, .nom = "Copies noir grand format", .rang = "2.1.7.1.1"},
    {.categorie = C::grand_format_noir_et_blanc, .nom = "Impressions noir grand format", .rang = "2.1.7.1.2"},
    {.categorie = C::grand_format_couleur, .nom = "Copies couleur grand format", .rang = "2.1.7.2.1"},
    {.categorie = C::grand_format_couleur, .nom = "Impressions couleur grand format", .rang = "2.1.7.2.2"},
    {.categorie = C::grand_format_couleur, .nom = "Copies deux couleurs grand format", .rang = "2.1.7.4.1"},
    {.categorie = C::grand_format_couleur, .nom = "Impressions deux couleurs grand format", .rang = "2.1.7.4.2"},
};
constexpr TableConstructeur TABLES_KONICA[] = {
    {.entree = "1.3.6.1.4.1.18334.1.1.1.5.7.2", .colonne_valeur = "", .regles = REGLES_KONICA},
};

// Kyocera and its OEM brands, kmColorModeEntry 1347.42.2.2.1.1 (KMCOMMON-MIB): one row per
// colour mode, named by kmColorModeName (col 2), counted by kmColorModeCounterItem (col 3).
// The function x colour mode table (42.3.1.2) names neither its functions nor its modes, and
// the published readings of it disagree: it is not read.
constexpr Regle REGLES_KYOCERA[] = {
    {.categorie = C::noir_et_blanc, .mot = "black"},   // kmColorModeName "Black & White"...
    {.categorie = C::noir_et_blanc, .mot = "monochrome"},
    {.categorie = C::couleur, .mot = "color"},         // "Full Color", "Mono Color"...
    {.categorie = C::couleur, .mot = "colour"},
};
constexpr TableConstructeur TABLES_KYOCERA[] = {
    {.entree = "1.3.6.1.4.1.1347.42.2.2.1.1", .colonne_valeur = "3", .colonne_nom = "2", .regles = REGLES_KYOCERA},
};

// Lexmark, paperGeneralCountEntry 641.6.4.2.1.1 (LEXMARK-MPS-MIB): paperGeneralCountType
// (col 2) says what a row counts, paperGeneralCountValue (col 4, Counter32) holds it.
constexpr Regle REGLES_LEXMARK[] = {
    {.categorie = C::total, .nom = "Total", .type = {2}},                    // totalSafe
    {.categorie = C::noir_et_blanc, .nom = "Total N&B", .type = {3}},        // totalMonoSafe
    {.categorie = C::couleur, .nom = "Total couleur", .type = {4}},          // totalColorSafe
    {.categorie = C::impression, .nom = "Impressions N&B", .type = {17}},    // printMono
    {.categorie = C::impression, .nom = "Impressions couleur", .type = {18}},   // printColor
    {.categorie = C::copie, .nom = "Copies N&B", .type = {33}},              // copyMono
    {.categorie = C::copie, .nom = "Copies couleur", .type = {34}},          // copyColor
};
constexpr TableConstructeur TABLES_LEXMARK[] = {
    {.entree = "1.3.6.1.4.1.641.6.4.2.1.1", .colonne_valeur = "4", .colonne_type = "2", .regles = REGLES_LEXMARK},
};

// Brother, brPrintPagesFuncEntry 2435.2.3.9.4.2.1.5.5.52.21.1 (BROTHER-MIB), "Print Pages of
// each function": brPrintPagesFuncType (col 2) says which, brPrintPagesFuncCounter (col 3) counts
// it. Received faxes are printed pages like the others, so they count in their colour's total.
constexpr Regle REGLES_BROTHER[] = {
    {.categorie = C::impression, .nom = "Impressions (total)", .type = {1}},   // pcPrinttotal
    {.categorie = C::fax, .nom = "Fax imprimés (total)", .type = {2}},         // faxtotal
    {.categorie = C::copie, .nom = "Copies (total)", .type = {3}},             // copytotal
    {.categorie = C::couleur, .nom = "Copies couleur", .type = {4}},           // copycolor
    {.categorie = C::couleur, .nom = "Impressions couleur", .type = {5}},      // pcPrintcolor
    {.categorie = C::couleur, .nom = "Fax imprimés couleur", .type = {6}},     // faxcolor
    {.categorie = C::noir_et_blanc, .nom = "Impressions N&B", .type = {7}},    // pcPrintmono
    {.categorie = C::noir_et_blanc, .nom = "Fax imprimés N&B", .type = {8}},   // faxmono
    {.categorie = C::noir_et_blanc, .nom = "Copies N&B", .type = {9}},         // copymono
};
constexpr TableConstructeur TABLES_BROTHER[] = {
    {.entree = "1.3.6.1.4.1.2435.2.3.9.4.2.1.5.5.52.21.1", .colonne_valeur = "3", .colonne_type = "2",
     .regles = REGLES_BROTHER},
};

// Samsung, scmHrDevCountEntry 236.11.5.11.53.11.2.1 (SAMSUNG-HOST-RESOURCES-EXT-MIB): one row per
// job type, media size and colour, Counter32 in col 7; the rules add them up.
// scmHrDevCountJobType (col 2): print(1), copy(2), faxIn(3), faxOut(4), scan(5), report(6);
// received faxes and reports are printed, sent faxes and scans are not.
constexpr Codes SAMSUNG_IMPRIME = {1, 2, 3, 6};
// scmHrDevCountMediaSize (col 3): large(2) (the MIB says devices may give only small or large),
// ledger(19), a3(20), a3Over(31).
constexpr Codes SAMSUNG_GRAND_FORMAT = {2, 19, 20, 31};
// scmHrDevCountColor (col 6): fullColor(1), singleColor(2), monoColor(3).
constexpr Codes SAMSUNG_MONO = {3};
constexpr Codes SAMSUNG_COULEUR = {1, 2};
constexpr Regle REGLES_SAMSUNG[] = {
    {.categorie = C::noir_et_blanc, .nom = "Impressions mono", .type = {1}, .couleur = SAMSUNG_MONO},
    {.categorie = C::noir_et_blanc, .nom = "Copies mono", .type = {2}, .couleur = SAMSUNG_MONO},
    {.categorie = C::noir_et_blanc, .nom = "Fax reçus mono", .type = {3}, .couleur = SAMSUNG_MONO},
    {.categorie = C::noir_et_blanc, .nom = "Rapports mono", .type = {6}, .couleur = SAMSUNG_MONO},
    {.categorie = C::couleur, .nom = "Impressions couleur", .type = {1}, .couleur = {1}},
    {.categorie = C::couleur, .nom = "Impressions une couleur", .type = {1}, .couleur = {2}},
    {.categorie = C::couleur, .nom = "Copies couleur", .type = {2}, .couleur = {1}},
    {.categorie = C::couleur, .nom = "Copies une couleur", .type = {2}, .couleur = {2}},
    {.categorie = C::couleur, .nom = "Fax reçus couleur", .type = {3}, .couleur = SAMSUNG_COULEUR},
    {.categorie = C::couleur, .nom = "Rapports couleur", .type = {6}, .couleur = SAMSUNG_COULEUR},
    {.categorie = C::grand_format_noir_et_blanc, .nom = "Grand format mono", .type = SAMSUNG_IMPRIME,
     .format = SAMSUNG_GRAND_FORMAT, .couleur = SAMSUNG_MONO},
    {.categorie = C::grand_format_couleur, .nom = "Grand format couleur", .type = SAMSUNG_IMPRIME,
     .format = SAMSUNG_GRAND_FORMAT, .couleur = SAMSUNG_COULEUR},
    {.categorie = C::fax, .nom = "Fax envoyés", .type = {4}},
    {.categorie = C::numerisation, .nom = "Numérisations", .type = {5}},
};
// The printer table scmPrtCountTable (236.11.5.11.55.20.2.1) is not read: its MIB text gives no
// description of its rows, and whether they repeat the rows above is not said.
constexpr TableConstructeur TABLES_SAMSUNG[] = {
    {.entree = "1.3.6.1.4.1.236.11.5.11.53.11.2.1", .colonne_valeur = "7", .colonne_type = "2",
     .colonne_format = "3", .colonne_couleur = "6", .regles = REGLES_SAMSUNG},
};

}  // namespace

// Makers without published counter tables give the brand only.
constexpr std::array<Marque, 15> MARQUES_PAR_NUMERO{{
    {.numero = "1602", .nom = "Canon"},   // Canon has its own reading
    {.numero = "11", .nom = "HP", .tables = TABLES_HP},
    {.numero = "367", .nom = "Ricoh", .tables = TABLES_RICOH},
    {.numero = "253", .nom = "Xerox", .tables = TABLES_XEROX},
    {.numero = "18334", .nom = "Konica Minolta", .tables = TABLES_KONICA},
    {.numero = "1347", .nom = "Kyocera", .tables = TABLES_KYOCERA},
    {.numero = "2435", .nom = "Brother", .tables = TABLES_BROTHER},
    {.numero = "641", .nom = "Lexmark", .tables = TABLES_LEXMARK},
    {.numero = "2385", .nom = "Sharp", .tables = TABLES_SHARP},
    {.numero = "1248", .nom = "Epson"},
    {.numero = "236", .nom = "Samsung", .tables = TABLES_SAMSUNG},
    {.numero = "2001", .nom = "OKI"},
    {.numero = "297", .nom = "Ricoh (Savin/Lanier)"},
    {.numero = "10642", .nom = "Toshiba TEC"},
    {.numero = "1129", .nom = "Toshiba TEC"},
}};

}  // namespace releve::lecture

#include "modes/planification.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "commun/console.hpp"
#include "commun/erreurs.hpp"
#include "commun/plateforme.hpp"
#include "commun/texte.hpp"
#include "commun/version.hpp"
#include "modes/planification_systeme.hpp"

namespace releve::modes {

namespace fs = std::filesystem;

namespace {

constexpr const char* DESCRIPTION = "Relevé mensuel des copieurs pour NUBRO";

[[noreturn]] void refuser(const std::string& raison, std::string_view t) {
    throw ValeurInvalide(raison + " : « " + texte::echappe_controles(t) + " »");
}

// The code point at i of a valid UTF-8 text; i moves past it.
char32_t point_de_code(std::string_view t, std::size_t& i) {
    const auto o = static_cast<unsigned char>(t[i++]);
    if (o < 0x80) return o;
    const int suite = o < 0xE0 ? 1 : o < 0xF0 ? 2 : 3;
    char32_t u = o & (0x3F >> suite);
    for (int k = 0; k < suite; ++k) u = (u << 6) | (static_cast<unsigned char>(t[i++]) & 0x3F);
    return u;
}

// Text in an XML element (the task and the agent). XML 1.0 cannot carry the other control
// characters at all, not even as references. Tab and line ends go as references, so that no
// reader turns a CR into a LF, and DEL and the C1 controls likewise, to keep the file plain.
std::string xml(const std::string& t) {
    if (!texte::utf8_valide(t)) refuser("la tâche planifiée ne peut pas contenir ce texte (UTF-8 invalide)", t);
    std::string r;
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t debut = i;
        const char32_t u = point_de_code(t, i);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            refuser("la tâche planifiée ne peut pas contenir ce caractère de contrôle", t);
        if (u == 0xFFFE || u == 0xFFFF) refuser("la tâche planifiée ne peut pas contenir ce caractère", t);
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
            static constexpr char chiffres[] = "0123456789ABCDEF";
            r += "&#x";
            r.push_back(chiffres[u >> 4]);
            r.push_back(chiffres[u & 0xF]);
            r += ';';
            continue;
        }
        switch (u) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&apos;"; break;
            default: r.append(t, debut, i - debut);
        }
    }
    return r;
}

// A word of a unit's ExecStart, quoted. Everything systemd would read otherwise is written as
// one of its escapes: line ends and the other control characters (a line end would start a new
// setting), quotes and backslashes, and the octets of a text that is not UTF-8; "%%" keeps its
// specifiers out. An argument also keeps "$" literal ("$$"), since systemd expands variables in
// the arguments when it runs the command; the program's path it takes as it is, and refuses in
// it a control character, a quote or a backslash, whatever the escape.
std::string mot_systemd(const std::string& t, bool programme) {
    const auto controle = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (programme && (t.find_first_of("\"'\\") != std::string::npos || std::any_of(t.begin(), t.end(), controle)))
        refuser("systemd refuse dans le chemin du programme les caractères de contrôle, les guillemets et les "
                "barres obliques inverses",
                t);
    if (t.find('\0') != std::string::npos) refuser("la tâche planifiée ne peut pas contenir ce caractère de contrôle", t);
    const bool utf8 = texte::utf8_valide(t);
    std::string r = "\"";
    for (const char c : t) {
        const auto o = static_cast<unsigned char>(c);
        if (c == '\n') {
            r += "\\n";
        } else if (c == '\t') {
            r += "\\t";
        } else if (controle(c) || (o >= 0x80 && !utf8)) {
            static constexpr char chiffres[] = "0123456789abcdef";
            r += "\\x";
            r.push_back(chiffres[o >> 4]);
            r.push_back(chiffres[o & 0xF]);
        } else {
            if (c == '"' || c == '\\') r.push_back('\\');
            if (c == '%') r.push_back('%');
            if (c == '$' && !programme) r.push_back('$');
            r.push_back(c);
        }
    }
    return r + "\"";
}

}  // namespace

std::string systeme::argument_shell(const std::string& t) {
    std::string r = "'";
    for (const char c : t) {
        if (c == '\'') r += "'\\''";
        else r.push_back(c);
    }
    return r + "'";
}

namespace {

// The folder named in the printed commands: they must name it exactly, on one line.
void verifier_dossier(const fs::path& dossier) {
    const auto t = plateforme::texte_chemin(dossier);
    const bool controle = std::any_of(t.begin(), t.end(), [](char c) {
        const auto o = static_cast<unsigned char>(c);
        return o < 0x20 || o == 0x7F;
    });
    if (controle || !texte::utf8_valide(t))
        refuser("dossier refusé pour la tâche planifiée (caractère de contrôle ou UTF-8 invalide)", t);
}

}  // namespace

std::string argument_windows(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string r = "\"";
    std::size_t barres = 0;
    for (const char c : a) {
        if (c == '\\') {
            ++barres;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        r.append(c == '"' ? barres * 2 + 1 : barres, '\\');
        barres = 0;
        r.push_back(c);
    }
    r.append(barres * 2, '\\');
    return r + "\"";
}

std::string tache_windows(const std::string& programme, const std::vector<std::string>& arguments) {
    std::string ligne;
    // Appended piece by piece: GCC 12 at -O3 warns falsely on " " + std::string (-Wrestrict).
    // Each argument escaped on its own, so that a refusal shows the one at fault.
    for (const auto& a : arguments) {
        if (!ligne.empty()) ligne += ' ';
        ligne += xml(argument_windows(a));
    }
    // Windows' separators, whatever system writes the definition.
    const auto dossier = programme.substr(0, std::min(programme.size(), programme.find_last_of("\\/")));
    std::string mois;
    for (const char* m : {"January", "February", "March", "April", "May", "June", "July", "August", "September",
                          "October", "November", "December"})
        mois += std::string("<") + m + " />";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n") +
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo>\n    <Description>" + xml(DESCRIPTION) + "</Description>\n  </RegistrationInfo>\n"
           "  <Triggers>\n    <CalendarTrigger>\n"
           "      <StartBoundary>2025-01-01T10:00:00</StartBoundary>\n"
           "      <Enabled>true</Enabled>\n"
           "      <RandomDelay>PT1H</RandomDelay>\n"
           "      <ScheduleByMonth>\n        <DaysOfMonth><Day>1</Day></DaysOfMonth>\n"
           "        <Months>" + mois + "</Months>\n      </ScheduleByMonth>\n"
           "    </CalendarTrigger>\n  </Triggers>\n"
           // The user's own session: the office's proxy knows the logged-in user.
           "  <Principals>\n    <Principal id=\"Author\">\n      <LogonType>InteractiveToken</LogonType>\n"
           "      <RunLevel>LeastPrivilege</RunLevel>\n    </Principal>\n  </Principals>\n"
           "  <Settings>\n"
           "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
           "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
           "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
           "    <StartWhenAvailable>true</StartWhenAvailable>\n"
           "    <RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>\n"
           "    <Enabled>true</Enabled>\n"
           "    <ExecutionTimeLimit>PT2H</ExecutionTimeLimit>\n"
           "  </Settings>\n"
           "  <Actions Context=\"Author\">\n    <Exec>\n"
           "      <Command>" + xml(programme) + "</Command>\n"
           "      <Arguments>" + ligne + "</Arguments>\n"
           "      <WorkingDirectory>" + xml(dossier) + "</WorkingDirectory>\n"
           "    </Exec>\n  </Actions>\n</Task>\n";
}

std::string service_systemd(const std::string& programme, const std::vector<std::string>& arguments) {
    std::string commande = mot_systemd(programme, true);
    for (const auto& a : arguments) {
        commande += ' ';
        commande += mot_systemd(a, false);
    }
    // No wait for the network: a user's manager has no target that says it is up. A run that
    // starts before it says so in its log, and a document it could not send waits for the next.
    return std::string("[Unit]\nDescription=") + DESCRIPTION +
           "\n\n"
           "[Service]\nType=oneshot\nExecStart=" + commande + "\n";
}

std::string minuteur_systemd() {
    // Persistent: a month whose start was missed (computer off) runs at the next start.
    return std::string("[Unit]\nDescription=") + DESCRIPTION +
           "\n\n[Timer]\nOnCalendar=*-*-01 10:00:00\nRandomizedDelaySec=1h\nPersistent=true\n\n"
           "[Install]\nWantedBy=timers.target\n";
}

std::string agent_launchd(const std::string& programme, const std::vector<std::string>& arguments) {
    // The bundle's identifier ties the agent to the application, whose permission for the local
    // network the run inside it shares.
    std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n"
                    "  <key>Label</key>\n  <string>" + std::string(ETIQUETTE_LAUNCHD) + "</string>\n"
                    "  <key>AssociatedBundleIdentifiers</key>\n  <string>" + xml(IDENTIFIANT_PAQUET_MAC) + "</string>\n"
                    "  <key>ProgramArguments</key>\n  <array>\n    <string>" + xml(programme) + "</string>\n";
    for (const auto& a : arguments) r += "    <string>" + xml(a) + "</string>\n";
    // launchd runs a start missed while the Mac slept as soon as it wakes.
    return r + "  </array>\n"
               "  <key>StartCalendarInterval</key>\n  <dict>\n"
               "    <key>Day</key>\n    <integer>1</integer>\n"
               "    <key>Hour</key>\n    <integer>10</integer>\n"
               "    <key>Minute</key>\n    <integer>0</integer>\n  </dict>\n"
               "</dict>\n</plist>\n";
}

bool dans_un_paquet_mac(const std::string& programme) {
    const auto macos = plateforme::chemin_depuis_texte(programme).parent_path();
    const auto contents = macos.parent_path();
    return macos.filename() == "MacOS" && contents.filename() == "Contents" &&
           contents.parent_path().extension() == ".app";
}

void planifier(const fs::path& programme_chemin, const std::vector<std::string>& arguments,
               const std::optional<fs::path>& dossier_donne) {
    // The task must start a program that is there: checked before anything is written.
    std::error_code ec;
    if (programme_chemin.empty())
        throw std::runtime_error("le système ne donne pas le chemin de ce programme : la tâche mensuelle n'est pas écrite");
    if (!fs::is_regular_file(programme_chemin, ec))
        throw std::runtime_error("programme introuvable : « " +
                                 texte::echappe_controles(plateforme::texte_chemin(programme_chemin)) +
                                 " » ; la tâche mensuelle ne pourrait pas le lancer");
    const auto programme = plateforme::texte_chemin(programme_chemin);
    systeme::planifier(programme, arguments, [&](const std::optional<fs::path>& defaut) {
        const auto dossier = dossier_donne ? *dossier_donne : defaut;
        if (!dossier) throw std::runtime_error("dossier personnel introuvable : précisez --dossier");
        verifier_dossier(*dossier);
        return *dossier;
    });
    console::vider();
}

}  // namespace releve::modes

#include "modes/planification.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "commun/console.hpp"
#include "commun/plateforme.hpp"

namespace releve::modes {

namespace fs = std::filesystem;

namespace {

constexpr const char* DESCRIPTION = "Relevé mensuel des copieurs pour NUBRO";

std::string xml(const std::string& t) {
    std::string r;
    for (const char c : t) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&apos;"; break;
            default: r.push_back(c);
        }
    }
    return r;
}

// A word of a unit's ExecStart: quoted, with the escapes systemd reads there, and its
// specifiers and variables kept literal.
std::string mot_systemd(const std::string& t) {
    std::string r = "\"";
    for (const char c : t) {
        if (c == '"' || c == '\\') r.push_back('\\');
        if (c == '%') r.push_back('%');
        if (c == '$') r.push_back('$');
        r.push_back(c);
    }
    return r + "\"";
}

void ecrire(const fs::path& chemin, const std::string& octets) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f << octets;
    f.flush();
    if (!f) throw std::runtime_error("impossible d'écrire le fichier " + plateforme::texte_chemin(chemin));
}

// UTF-16 little-endian with its byte-order mark, CR LF line ends: what schtasks /xml reads.
[[maybe_unused]] std::string utf16_windows(const std::string& utf8) {
    std::string r = "\xFF\xFE";
    const auto ajouter = [&](char32_t u) {
        r.push_back(static_cast<char>(u & 0xFF));
        r.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto o = static_cast<unsigned char>(utf8[i]);
        const int n = o < 0x80 ? 1 : o < 0xE0 ? 2 : o < 0xF0 ? 3 : 4;
        char32_t u = n == 1 ? o : n == 2 ? o & 0x1F : n == 3 ? o & 0x0F : o & 0x07;
        for (int k = 1; k < n && i + k < utf8.size(); ++k) u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (u == '\n') ajouter('\r');
        if (u >= 0x10000) {
            u -= 0x10000;
            ajouter(0xD800 + (u >> 10));
            ajouter(0xDC00 + (u & 0x3FF));
        } else {
            ajouter(u);
        }
    }
    return r;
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
    for (const auto& a : arguments) {
        if (!ligne.empty()) ligne += ' ';
        ligne += argument_windows(a);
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
           "      <Arguments>" + xml(ligne) + "</Arguments>\n"
           "      <WorkingDirectory>" + xml(dossier) + "</WorkingDirectory>\n"
           "    </Exec>\n  </Actions>\n</Task>\n";
}

std::string service_systemd(const std::string& programme, const std::vector<std::string>& arguments) {
    std::string commande = mot_systemd(programme);
    for (const auto& a : arguments) {
        commande += ' ';
        commande += mot_systemd(a);
    }
    return std::string("[Unit]\nDescription=") + DESCRIPTION +
           "\nWants=network-online.target\nAfter=network-online.target\n\n"
           "[Service]\nType=oneshot\nExecStart=" + commande + "\n";
}

std::string minuteur_systemd() {
    // Persistent: a month whose start was missed (computer off) runs at the next start.
    return std::string("[Unit]\nDescription=") + DESCRIPTION +
           "\n\n[Timer]\nOnCalendar=*-*-01 10:00:00\nRandomizedDelaySec=1h\nPersistent=true\n\n"
           "[Install]\nWantedBy=timers.target\n";
}

std::string agent_launchd(const std::string& programme, const std::vector<std::string>& arguments) {
    std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n"
                    "  <key>Label</key>\n  <string>" + std::string(ETIQUETTE_LAUNCHD) + "</string>\n"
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

void planifier(const fs::path& programme_chemin, const std::vector<std::string>& arguments,
               const std::optional<fs::path>& dossier_donne) {
    const auto programme = plateforme::texte_chemin(programme_chemin);
    const auto place = [&](const std::optional<fs::path>& defaut) {
        if (dossier_donne) return *dossier_donne;
        if (!defaut) throw std::runtime_error("dossier personnel introuvable : précisez --dossier");
        return *defaut;
    };
#if defined(_WIN32)
    const auto dossier = place(plateforme::dossier_des_donnees());
    plateforme::creer_dossier(dossier);
    const auto fichier = dossier / "tache_releve.xml";
    ecrire(fichier, utf16_windows(tache_windows(programme, arguments)));
    console::ligne("Tâche écrite : " + plateforme::texte_chemin(fichier));
    console::ligne("Pour l'inscrire, dans une invite de commandes de l'utilisateur :");
    console::ligne("  schtasks /create /tn " + argument_windows(NOM_TACHE) + " /xml " +
                   argument_windows(plateforme::texte_chemin(fichier)));
#elif defined(__APPLE__)
    const auto maison = plateforme::dossier_personnel();
    const auto dossier = place(maison ? std::optional(*maison / "Library" / "LaunchAgents") : std::nullopt);
    plateforme::creer_dossier(dossier);
    const auto fichier = dossier / (std::string(ETIQUETTE_LAUNCHD) + ".plist");
    ecrire(fichier, agent_launchd(programme, arguments));
    console::ligne("Agent écrit : " + plateforme::texte_chemin(fichier));
    console::ligne("Pour l'inscrire :");
    console::ligne("  launchctl bootstrap gui/$(id -u) '" + plateforme::texte_chemin(fichier) + "'");
#else
    std::optional<fs::path> defaut;
    if (const auto config = plateforme::variable_environnement("XDG_CONFIG_HOME");
        config && !config->empty() && plateforme::chemin_depuis_texte(*config).is_absolute())
        defaut = plateforme::chemin_depuis_texte(*config) / "systemd" / "user";
    else if (const auto maison = plateforme::dossier_personnel())
        defaut = *maison / ".config" / "systemd" / "user";
    const auto dossier = place(defaut);
    plateforme::creer_dossier(dossier);
    ecrire(dossier / (std::string(UNITE_SYSTEMD) + ".service"), service_systemd(programme, arguments));
    ecrire(dossier / (std::string(UNITE_SYSTEMD) + ".timer"), minuteur_systemd());
    console::ligne("Minuteur écrit dans : " + plateforme::texte_chemin(dossier));
    console::ligne("Pour l'inscrire :");
    console::ligne(std::string("  systemctl --user daemon-reload && systemctl --user enable --now ") + UNITE_SYSTEMD +
                   ".timer");
#endif
    console::vider();
}

}  // namespace releve::modes

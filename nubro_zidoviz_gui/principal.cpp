#include "principal.hpp"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <boost/program_options.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commun/erreurs.hpp"
#include "commun/plateforme.hpp"
#include "modes/ligne_commande.hpp"
#include "fenetre.hpp"
#include "principal_systeme.hpp"

namespace po = boost::program_options;

namespace releve::fenetre {

namespace {

constexpr const char* NOM = "nubro_zidoviz_gui";

// A run still under way keeps running on its worker: end the process without the static
// destructors, which would pull the hooks, the console output and the settings from under it.
// No result file is left half-written: the file writes are held back first (a write in
// progress is given a few seconds to finish).
void quitter_si_travail_en_cours() {
    if (Fenetre::travailleurs_actifs() == 0) return;
    plateforme::retenir_ecritures(std::chrono::seconds(5));
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

Options lire_options(int argc, const char* const* argv) {
    po::options_description connues;
    connues.add_options()("autotest", "")("plage", po::value<std::string>(), "")("port", po::value<std::string>(), "");
    po::variables_map vm;
    try {
        const auto analyse = po::command_line_parser(argc, argv)
                                 .options(connues)
                                 .style(po::command_line_style::unix_style & ~po::command_line_style::allow_guessing)
                                 .allow_unregistered()
                                 .run();
        po::store(analyse, vm);
    } catch (const po::invalid_syntax& e) {
        throw ErreurUsage("l'option " + e.get_option_name() + " attend une valeur");
    } catch (const po::error& e) {
        throw ErreurUsage(e.what());
    }
    Options o;
    o.autotest = vm.count("autotest") > 0;
    if (vm.count("plage")) o.plage = vm["plage"].as<std::string>();
    if (vm.count("port")) {
        // The console tool's own rule and messages.
        try {
            o.port = modes::lire_port(vm["port"].as<std::string>());
        } catch (const ValeurInvalide& e) {
            throw ErreurUsage(e.what());
        }
    }
    return o;
}

int principal(int& argc, char** argv, const std::function<void(Fenetre&, QWidget&)>& pilote) {
    systeme::declarer_dpi();
    Options options;
    try {
        options = lire_options(argc, argv);
    } catch (const ErreurUsage& e) {
        std::cerr << "usage : " << NOM << " [--port PORT]\n" << NOM << " : erreur : " << e.what() << '\n';
        return 2;
    }

    QApplication application(argc, argv);
    QWidget racine;
    Fenetre fenetre(racine, options.plage, options.port);
    racine.show();
    if (options.autotest) QTimer::singleShot(500, &racine, &QWidget::close);
    if (pilote) pilote(fenetre, racine);
    QApplication::exec();
    quitter_si_travail_en_cours();
    return 0;
}

}  // namespace releve::fenetre

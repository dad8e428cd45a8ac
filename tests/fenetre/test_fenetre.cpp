// The window program on Qt's offscreen platform, with its boxes and dialogs answered by the
// test. Every run sweeps a loopback range (--plage) of simulated devices and delivers to the
// loopback HTTPS reception service: this binary runs only inside a network namespace of its
// own (CTest starts it through scripts/espace_reseau.sh), where loopback is the only interface.
//
// Sending is configured once per process, so CTest runs this binary twice: with the service
// configured (every test), and with sending off (envoiNonConfigure alone).
//
// Built for Windows, the same cases run under Wine (scripts/windows_fenetre_essais.sh): there
// the Linux side serves the device and the reception service in the same network namespace, and
// gives their places by the environment (RELEVE_ESSAI_SERVICE: the service's folder,
// RELEVE_ESSAI_AC: the authority that signed it); the program is the package's, beside this one.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#if !defined(_WIN32)
#include <ifaddrs.h>
#include <net/if.h>
#endif

#include <deque>
#include <memory>
#include <vector>

#include "commun/plateforme.hpp"
#include "envoi/envoi.hpp"
#include "fenetre.hpp"
#include "modes/client.hpp"
#include "principal.hpp"
#if defined(_WIN32)
#include "envoi/service_essai.hpp"
#else
#include "envoi/serveur_essai.hpp"
#include "outils/simulateur.hpp"
#endif

using namespace releve;
using namespace releve::fenetre;
namespace fs = std::filesystem;

namespace {

constexpr int PORT = 16161;
const QString CANON = QStringLiteral("127.0.71.11");
const QString SILENCE = QStringLiteral("127.0.71.40");  // nobody answers there
const QString CADRE = QString(70, QLatin1Char('='));
const QString BANNIERE = CADRE + QStringLiteral("\n Nubro Zidoviz - Relevé des copieurs\n") + CADRE + "\n";
const std::string JETON = "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c";

bool sans_envoi() { return qgetenv("RELEVE_ESSAI_ENVOI") == "aucun"; }

#if defined(_WIN32)
// Where the program looks for the Desktop, and the service the Linux side started.
const char* const MAISON = "USERPROFILE";
const char* const TEMPORAIRE[] = {"TMP", "TEMP"};  // GetTempPath's order
using Service = essai::DossierService;
// Wine 8's Schannel does not match an IP address against a certificate's names: the service
// is reached by the other name its certificate bears.
const char* const HOTE_SERVICE = "localhost";
#else
const char* const MAISON = "HOME";
const char* const TEMPORAIRE[] = {"TMPDIR"};
const char* const HOTE_SERVICE = "127.0.0.1";
using Service = essai::Serveur;
#endif

// A child's output with its line ends as "\n": a Windows program writes them as CR LF.
QString lignes(const QByteArray& sortie) {
    return QString::fromUtf8(sortie).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// A path as the program shows it.
QString vu(const fs::path& p) { return QString::fromStdString(plateforme::texte_chemin(p)); }
fs::path chemin_de(const QString& t) { return plateforme::chemin_depuis_texte(t.toStdString()); }

// Stands in for the boxes and the question dialog: records them, answers from a list.
struct DialoguesEssai : Dialogues {
    struct Vue {
        Boite boite;
        QString texte;
    };
    std::vector<Vue> boites;
    QStringList questions;
    std::deque<std::optional<QString>> reponses;  // nothing: Cancel

    void message(QWidget*, Boite boite, const QString& texte) override { boites.push_back({boite, texte}); }
    std::optional<QString> saisir(QWidget*, const QString& question) override {
        questions.push_back(question);
        if (reponses.empty()) return std::nullopt;
        auto r = reponses.front();
        reponses.pop_front();
        return r;
    }
};

// A widget of the window, found by its object name as anything that drives the window finds it.
template <class W>
W* element(QWidget& racine, const char* nom) {
    auto* w = racine.findChild<W*>(QLatin1String(nom));
    if (!w) qFatal("élément « %s » introuvable dans la fenêtre", nom);
    return w;
}

// A window of its own for each test, shown on the offscreen platform.
struct Essai {
    explicit Essai(const QString& plage) : fenetre(racine, plage.toStdString(), PORT, &dialogues) {
        racine.show();
        racine.activateWindow();
        (void)QTest::qWaitForWindowActive(&racine);  // the shortcut and the focus need it
    }
    // Types the name, clicks the button, waits for the outcome.
    void lancer_et_attendre(const QString& societe = QStringLiteral("Atelier Dupont")) {
        champ()->setText(societe);
        QTest::mouseClick(bouton(), Qt::LeftButton);
        QVERIFY(fenetre.en_cours());
        QTRY_VERIFY_WITH_TIMEOUT(!fenetre.en_cours(), 90000);
    }
    QLineEdit* champ() { return element<QLineEdit>(racine, Fenetre::NOM_CHAMP); }
    QPushButton* bouton() { return element<QPushButton>(racine, Fenetre::NOM_BOUTON); }
    QProgressBar* barre() { return element<QProgressBar>(racine, Fenetre::NOM_BARRE); }
    QLabel* etat() { return element<QLabel>(racine, Fenetre::NOM_ETAT); }
    QPlainTextEdit* volet() { return element<QPlainTextEdit>(racine, Fenetre::NOM_DETAIL); }
    QColor couleur_etat() { return etat()->palette().color(QPalette::WindowText); }
    QString detail() { return volet()->toPlainText(); }

    DialoguesEssai dialogues;
    QWidget racine;
    Fenetre fenetre;
};

// Types a text key by key, each key press carrying its text as a keyboard gives it
// (QTest::keyClicks stops at accented letters in Qt 6.4).
void taper(QWidget* champ, const QString& texte) {
    for (const QChar c : texte) {
        QKeyEvent appui(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent relache(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(champ, &appui);
        QApplication::sendEvent(champ, &relache);
    }
}

QString texte_issue_fichier(const QString& chemin) {
    return QStringLiteral("L'envoi n'a pas pu se faire.\n\nUn fichier a été enregistré ici :\n") + chemin +
           QStringLiteral("\n\nMerci de l'envoyer par mail à NUBRO.");
}

}  // namespace

Q_DECLARE_METATYPE(releve::fenetre::Boite)

class EssaiFenetre : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nomVideAucunLancement();
    void issues_data();
    void issues();
    void pendantUneCourse();
    void envoiNonConfigure();
    void programme_data();
    void programme();
    void fermerPendantUneCourse();

private:
    fs::path bureau() const { return chemin_de(maison_.path()) / "Desktop"; }
    std::vector<fs::path> fichiers_du_bureau() const {
        std::vector<fs::path> r;
        for (const auto& e : fs::directory_iterator(bureau())) r.push_back(e.path());
        return r;
    }

    QTemporaryDir maison_;
#if !defined(_WIN32)
    std::unique_ptr<essai::Certificats> certificats_;
    std::unique_ptr<essais::Simulateur> canon_;
#endif
    std::unique_ptr<Service> serveur_;
    std::unique_ptr<essai::Temporaire> racines_;
};

void EssaiFenetre::initTestCase() {
    QVERIFY(maison_.isValid());
    fs::create_directories(bureau());
    qputenv(MAISON, maison_.path().toUtf8());
    // Qt wants a private runtime folder, and says so on the error output of every program.
    const auto execution = fs::path(maison_.path().toStdString()) / "execution";
    fs::create_directories(execution);
    fs::permissions(execution, fs::perms::owner_all);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(execution.string()));
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(v);
#if defined(_WIN32)
    const auto service = plateforme::variable_environnement("RELEVE_ESSAI_SERVICE");
    const auto ac = plateforme::variable_environnement("RELEVE_ESSAI_AC");
    QVERIFY2(service && ac, "RELEVE_ESSAI_SERVICE et RELEVE_ESSAI_AC attendus (scripts/windows_fenetre_essais.sh)");
    serveur_ = std::make_unique<Service>(plateforme::chemin_depuis_texte(*service));
    const fs::path autorite = plateforme::chemin_depuis_texte(*ac);
#else
    certificats_ = std::make_unique<essai::Certificats>();
    serveur_ = std::make_unique<Service>(*certificats_);
    const fs::path autorite = certificats_->ac();
#endif
    // The upload trusts the test's authority as the program's own roots, beside the program.
    const auto racines = plateforme::dossier_du_programme() / envoi::FICHIER_RACINES;
    racines_ = std::make_unique<essai::Temporaire>(racines);
    fs::copy_file(autorite, racines, fs::copy_options::overwrite_existing);
    qputenv(envoi::VARIABLE_URL, sans_envoi() ? QByteArray() : QByteArray::fromStdString(serveur_->url(HOTE_SERVICE)));
    qputenv(envoi::VARIABLE_JETON, QByteArray::fromStdString(JETON));
#if !defined(_WIN32)
    canon_ = std::make_unique<essais::Simulateur>(essais::donnees("canon_couleur.snmprec"), CANON.toStdString(), PORT);
#endif
}

void EssaiFenetre::cleanupTestCase() {
    racines_.reset();
    serveur_.reset();
#if !defined(_WIN32)
    canon_.reset();
    certificats_.reset();
#endif
}

void EssaiFenetre::nomVideAucunLancement() {
    if (sans_envoi()) QSKIP("vu avec l'envoi configuré");
    Essai e(SILENCE + "/32");
    QVERIFY(e.champ()->hasFocus());
    e.champ()->setText(QStringLiteral("  \t "));
    QTest::keyClick(e.champ(), Qt::Key_Return);
    QTest::mouseClick(e.bouton(), Qt::LeftButton);

    QCOMPARE(e.dialogues.boites.size(), std::size_t{2});
    for (const auto& b : e.dialogues.boites) {
        QCOMPARE(b.boite, Boite::information);
        QCOMPARE(b.texte, QStringLiteral("Merci d'indiquer le nom de votre société avant de lancer le relevé."));
    }
    QVERIFY(!e.fenetre.en_cours());
    QCOMPARE(Fenetre::travailleurs_actifs(), 0);
    QVERIFY(e.champ()->isEnabled() && e.bouton()->isEnabled());
    QVERIFY(!e.barre()->isVisible());
    QCOMPARE(e.etat()->text(), QString());
}

// Each outcome of a run, in the window's order: its text and colour on the status line, the
// same text in a box of its kind, and the console text of the run in the detail pane.
void EssaiFenetre::issues_data() {
    QTest::addColumn<QString>("plage");
    QTest::addColumn<int>("statut_service");
    QTest::addColumn<bool>("sans_maison");
    QTest::addColumn<QString>("texte");  // "<FICHIER>" stands for the result file's path
    QTest::addColumn<QString>("couleur");
    QTest::addColumn<Boite>("boite");
    QTest::addColumn<QString>("console");  // a line of the run, in the detail pane

    // The service refuses, and the home folder and the temporary folder are gone: no folder
    // takes the file, which the run says plainly.
    QTest::newRow("1 erreur") << CANON << 500 << true
                              << QStringLiteral("Le relevé n'a pas pu être fait. Merci de prévenir NUBRO.")
                              << "#b91c1c" << Boite::avertissement
                              << "L'envoi n'a pas pu se faire (HTTP 500 en panne).\n";
    // Nothing answers and the address question is cancelled: an empty document is sent.
    QTest::newRow("2 envoyé sans copieur")
        << SILENCE + "/32" << 200 << false
        << QStringLiteral("Aucun copieur n'a été trouvé sur votre réseau. NUBRO en a été informé.\n\nSur Mac, "
                          "vérifiez que « Nubro Zidoviz » est autorisé dans Réglages Système > Confidentialité et "
                          "sécurité > Réseau local, puis relancez le relevé.")
        << "#b45309" << Boite::avertissement
        << "Aucun copieur n'a répondu. Il faut peut-être activer le SNMP sur le copieur :\n";
    QTest::newRow("3 envoyé") << CANON + "/32" << 200 << false
                              << QStringLiteral("Terminé : le relevé a été transmis à NUBRO.\n\nMerci ! Vous pouvez "
                                                "fermer cette fenêtre.")
                              << "#15803d" << Boite::information
                              << "Terminé : 1 copieur(s) lu(s), résultat transmis à NUBRO. Merci !\n";
    QTest::newRow("4 envoi refusé") << CANON << 503 << false << texte_issue_fichier("<FICHIER>") << "#b45309"
                                    << Boite::avertissement << "L'envoi n'a pas pu se faire (HTTP 503 en panne).\n";
    QTest::newRow("5 plage refusée") << QStringLiteral("8.8.8.8") << 200 << false
                                     << QStringLiteral("Le relevé n'a pas pu être fait. Merci de prévenir NUBRO.")
                                     << "#b91c1c" << Boite::avertissement
                                     << "Erreur : 8.8.8.8 n'est pas une adresse de réseau local : refusé par sécurité.\n";
}

void EssaiFenetre::issues() {
    if (sans_envoi()) QSKIP("vu avec l'envoi configuré");
    QFETCH(QString, plage);
    QFETCH(int, statut_service);
    QFETCH(bool, sans_maison);
    QFETCH(QString, texte);
    QFETCH(QString, couleur);
    QFETCH(Boite, boite);
    QFETCH(QString, console);

    serveur_->repondre(essai::statut(statut_service, "en panne"));
    const QString absente = maison_.path() + "/absente";
    std::vector<std::pair<const char*, QByteArray>> temporaires;
    for (const char* v : TEMPORAIRE) temporaires.emplace_back(v, qgetenv(v));
    if (sans_maison) {
        qputenv(MAISON, absente.toUtf8());
        for (const char* v : TEMPORAIRE) qputenv(v, absente.toUtf8());
    }
    // Rows 1 and 5 read what an earlier run left: the first run of a program starts from this.
    modes::DERNIER_RESULTAT.ecrire({});
    for (const auto& f : fichiers_du_bureau()) fs::remove(f);

    Essai e(plage);
    e.lancer_et_attendre();
    qputenv(MAISON, maison_.path().toUtf8());
    for (const auto& [v, valeur] : temporaires) {
        if (valeur.isNull()) qunsetenv(v);
        else qputenv(v, valeur);
    }

    const auto fichiers = fichiers_du_bureau();
    if (texte.contains("<FICHIER>")) {
        QCOMPARE(fichiers.size(), std::size_t{1});
        texte.replace("<FICHIER>", vu(fichiers[0]));
    } else {
        QCOMPARE(fichiers.size(), std::size_t{0});
    }
    if (texte.contains("<MAISON>")) {
        static const QRegularExpression date(QStringLiteral("NUBRO_releve_(\\d{4}-\\d\\d-\\d\\d_\\d{6})\\.json"));
        const auto m = date.match(e.etat()->text());
        QVERIFY(m.hasMatch());
        texte.replace("<MAISON>/", vu(chemin_de(absente) / "")).replace("<DATE>", m.captured(1));
    }
    QCOMPARE(e.etat()->text(), texte);
    QCOMPARE(e.couleur_etat(), QColor(couleur));
    QCOMPARE(e.dialogues.boites.size(), std::size_t{1});
    QCOMPARE(e.dialogues.boites[0].boite, boite);
    QCOMPARE(e.dialogues.boites[0].texte, texte);
    QVERIFY2(e.detail().startsWith(BANNIERE), qPrintable(e.detail()));
    QVERIFY2(e.detail().contains(console), qPrintable(e.detail()));
    // What an outcome leaves: no bar, the button and the field still disabled.
    QVERIFY(!e.barre()->isVisible());
    QVERIFY(!e.bouton()->isEnabled() && !e.champ()->isEnabled());

    if (plage.startsWith(SILENCE)) {
        QCOMPARE(e.dialogues.questions,
                 QStringList{QStringLiteral("Aucun copieur trouvé. Si vous connaissez son adresse IP, tapez-la "
                                            "(sinon laissez vide) : ")});
        // Cancel answered like an empty OK: the run went on without a device.
        QVERIFY(e.detail().contains("\n0 équipement(s) répondent en SNMP.\n"));
        QVERIFY(!e.detail().contains("Lecture de"));
    } else {
        QVERIFY(e.dialogues.questions.empty());
    }
}

// While a run is under way: the bar stands between the button and the status line, Return in
// the field starts nothing more, and the detail pane toggled on and off misses no line.
void EssaiFenetre::pendantUneCourse() {
    if (sans_envoi()) QSKIP("vu avec l'envoi configuré");
    serveur_->repondre(essai::statut(200));
    const int requetes = serveur_->requetes();
    Essai e(QStringLiteral("127.0.71.10-127.0.71.12"));
    QVERIFY(!e.volet()->isVisible());
    QTest::keySequence(&e.racine, QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    QVERIFY(e.volet()->isVisible());

    taper(e.champ(), QStringLiteral("  Société Générale d’Électricité  "));
    QTest::keyClick(e.champ(), Qt::Key_Return);
    QVERIFY(e.fenetre.en_cours());
    QCOMPARE(e.etat()->text(), QStringLiteral("Démarrage…"));
    QCOMPARE(e.couleur_etat(), QColor("black"));
    QVERIFY(e.barre()->isVisible());
    const auto y = [&](QWidget* w) { return w->mapTo(&e.racine, QPoint(0, 0)).y(); };
    QTRY_VERIFY(y(e.barre()) > y(e.bouton()) && y(e.barre()) < y(e.etat()));
    QCOMPARE(e.barre()->maximum(), 0);  // busy, animated

    QTRY_COMPARE_WITH_TIMEOUT(e.etat()->text(), QStringLiteral("Recherche des copieurs sur votre réseau…"), 5000);
    QTest::keySequence(&e.racine, QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    QVERIFY(!e.volet()->isVisible());
    // The field is disabled; even a Return that reached lancer starts nothing more.
    QTest::keyClick(e.champ(), Qt::Key_Return);
    e.fenetre.lancer();
    QCOMPARE(Fenetre::travailleurs_actifs(), 1);
    QVERIFY(e.dialogues.boites.empty());
    // The device is read while the sweep still waits: past the sweep, the reading's status may
    // last a moment only.
    QTRY_VERIFY_WITH_TIMEOUT(e.etat()->text() != QStringLiteral("Recherche des copieurs sur votre réseau…"), 30000);
    QTest::keySequence(&e.racine, QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    QVERIFY(e.volet()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!e.fenetre.en_cours(), 90000);

    QCOMPARE(e.etat()->text(), QStringLiteral("Terminé : le relevé a été transmis à NUBRO.\n\nMerci ! Vous "
                                                      "pouvez fermer cette fenêtre."));
    QCOMPARE(serveur_->requetes(), requetes + 1);
    // The name reached the document trimmed.
    QVERIFY(serveur_->corps(requetes + 1).find(R"("societe": "Société Générale d’Électricité", )") != std::string::npos);
    const QString attendu = BANNIERE +
                            "Ce programme lit (sans rien modifier) les copieurs de votre réseau,\n"
                            "puis transmet le résultat à NUBRO. Il ne change aucun réglage.\n\n\n"
                            "Analyse du réseau 127.0.71.10-127.0.71.12 ...\n";
    QVERIFY2(e.detail().startsWith(attendu), qPrintable(e.detail()));
    QVERIFY2(e.detail().contains("\n1 équipement(s) répondent en SNMP.\n\n[1/1] Lecture de 127.0.71.11 " +
                                 QString(57, '.') + " OK : Canon "),
             qPrintable(e.detail()));
    QVERIFY2(e.detail().endsWith("\nEnvoi du résultat à NUBRO ...\nTerminé : 1 copieur(s) lu(s), résultat transmis "
                                 "à NUBRO. Merci !\n" + CADRE + "\n"),
             qPrintable(e.detail()));
}

void EssaiFenetre::envoiNonConfigure() {
    if (!sans_envoi()) QSKIP("ctest le lance à part, sans envoi configuré (fenetre_sans_envoi)");
    for (const auto& f : fichiers_du_bureau()) fs::remove(f);
    Essai e(CANON);
    e.lancer_et_attendre();

    const auto fichiers = fichiers_du_bureau();
    QCOMPARE(fichiers.size(), std::size_t{1});
    const QString texte = texte_issue_fichier(vu(fichiers[0]));
    QCOMPARE(e.etat()->text(), texte);
    QCOMPARE(e.couleur_etat(), QColor("#b45309"));
    QCOMPARE(e.dialogues.boites.size(), std::size_t{1});
    QCOMPARE(e.dialogues.boites[0].boite, Boite::avertissement);
    QCOMPARE(e.dialogues.boites[0].texte, texte);
    QVERIFY(!e.detail().contains("Envoi du résultat"));
    QVERIFY(e.detail().contains("Le résultat est enregistré dans ce fichier :\n  " + texte.section('\n', 3, 3) + "\n"));
    QCOMPARE(serveur_->requetes(), 0);
}

// The program itself: --autotest closes it with 0; a bad --port stops it with 2 before any
// window (no display is offered, so a window would make it fail otherwise); other arguments
// are ignored.
void EssaiFenetre::programme_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("statut");
    QTest::addColumn<QString>("erreurs");
    const QStringList plage{"--plage", SILENCE + "/32"};
    QTest::newRow("autotest") << QStringList{"--autotest", "--inconnue", "valeur", "x"} + plage << 0 << QString();
    QTest::newRow("port non entier") << QStringList{"--port", "abc"} + plage << 2
                                     << "nubro_zidoviz_gui : erreur : --port : nombre entier attendu, pas « abc »\n";
    QTest::newRow("port collé") << plage + QStringList{"--port=16l61"} << 2 << "pas « 16l61 »\n";
    QTest::newRow("port sans valeur") << plage + QStringList{"--port"} << 2 << "--port";
    QTest::newRow("port hors limites") << QStringList{"--port", "70000"} + plage << 2
                                       << "nubro_zidoviz_gui : erreur : --port : numéro de port de 1 à 65535 attendu, "
                                          "pas « 70000 »\n";
}

void EssaiFenetre::programme() {
    if (sans_envoi()) QSKIP("vu avec l'envoi configuré");
    QFETCH(QStringList, arguments);
    QFETCH(int, statut);
    QFETCH(QString, erreurs);
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    if (statut != 0) {
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
    }
    p.setProcessEnvironment(env);
#if defined(_WIN32)
    // The package's program, beside this one. Wine hands no QT_ variable to a Windows process:
    // the platform is given on the command line.
    if (statut == 0) arguments << QStringLiteral("-platform") << QStringLiteral("offscreen");
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/nubro_zidoviz_gui.exe"), arguments);
#else
    p.start(RELEVE_FENETRE_BINAIRE, arguments);
#endif
    QVERIFY(p.waitForFinished(30000));
    const QString sortie_erreurs = lignes(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == statut, qPrintable(sortie_erreurs));
    if (erreurs.isEmpty()) QCOMPARE(sortie_erreurs, QString());
    else QVERIFY2(sortie_erreurs.startsWith("usage : nubro_zidoviz_gui") && sortie_erreurs.contains(erreurs),
                  qPrintable(sortie_erreurs));
}

// Closing the window while a run reads a device: the program ends at once with 0, and the
// abandoned run neither uploads nor writes anything afterwards, nor fails on the way out.
void EssaiFenetre::fermerPendantUneCourse() {
    if (sans_envoi()) QSKIP("vu avec l'envoi configuré");
    serveur_->repondre(essai::statut(503));  // a surviving run would write its file
    for (const auto& f : fichiers_du_bureau()) fs::remove(f);
    const int requetes = serveur_->requetes();
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {"--enfant-fermeture", CANON + "/32"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString erreurs = lignes(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(erreurs));
    QCOMPARE(lignes(p.readAllStandardOutput()), QStringLiteral("fermée pendant la lecture\n"));
    QCOMPARE(erreurs, QString());
    // Time for a run that outlived its process to show itself.
    QTest::qWait(3000);
    QCOMPARE(serveur_->requetes(), requetes);
    QVERIFY(fichiers_du_bureau().empty());
}

namespace {

// The child of fermerPendantUneCourse: the real program, its window closed once a device is
// being read.
int enfant_fermeture(char* programme, const char* plage) {
    std::string p = plage;
    std::vector<char*> args{programme, const_cast<char*>("--plage"), p.data(), const_cast<char*>("--port"),
                            const_cast<char*>("16161"),
#if defined(_WIN32)
                            const_cast<char*>("-platform"), const_cast<char*>("offscreen"),
#endif
                            nullptr};
    int argc = static_cast<int>(args.size()) - 1;
    return principal(argc, args.data(), [](Fenetre&, QWidget& racine) {
        element<QLineEdit>(racine, Fenetre::NOM_CHAMP)->setText(QStringLiteral("Fermeture"));
        element<QPushButton>(racine, Fenetre::NOM_BOUTON)->click();
        auto* etat = element<QLabel>(racine, Fenetre::NOM_ETAT);
        auto* guet = new QTimer(&racine);
        QObject::connect(guet, &QTimer::timeout, &racine, [guet, etat, &racine] {
            if (etat->text() != QStringLiteral("Lecture des copieurs en cours…")) return;
            guet->stop();  // once: the loop may not end before the next tick
            std::fputs("fermée pendant la lecture\n", stdout);
            racine.close();
        });
        guet->start(5);
    });
}

#if !defined(_WIN32)
// Only loopback, and up: anything else means this is not the namespace CTest made.
bool seule_la_boucle_locale() {
    ifaddrs* liste = nullptr;
    if (::getifaddrs(&liste) != 0) return false;
    bool seule = true, active = false;
    for (auto* i = liste; i != nullptr; i = i->ifa_next) {
        if (std::string(i->ifa_name ? i->ifa_name : "") != "lo") seule = false;
        else if ((i->ifa_flags & IFF_UP) != 0) active = true;
    }
    ::freeifaddrs(liste);
    return seule && active;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)  // under Wine, the script that starts this program checks the namespace itself
    if (!seule_la_boucle_locale()) {
        std::fprintf(stderr, "ces tests ne tournent que dans un espace réseau à eux : lancez-les par ctest\n");
        return 2;
    }
#endif
    if (argc == 3 && std::string(argv[1]) == "--enfant-fermeture") return enfant_fermeture(argv[0], argv[2]);
    QApplication application(argc, argv);
    EssaiFenetre essai;
    return QTest::qExec(&essai, argc, argv);
}

#include "test_fenetre.moc"

/*
 * Builds the program's one window for a reading run: a white header with the logo, a company-name
 * field, a launch button, a busy bar, a status line and a hidden detail pane. Launching starts a
 * detached worker thread that runs modes::mode_client and reaches the window only through the
 * shared FileMessages queue, posting status, log text, questions, and finally an end or error
 * message. The GUI thread drains that queue every POLL_MS in pomper, answers questions through the
 * Dialogues seam, and terminer turns DERNIER_RESULTAT into the final status text and box.
 * en_cours_ keeps a second run from starting while one is going.
 */
#include "fenetre.hpp"

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <system_error>
#include <thread>
#include <type_traits>

#include "logos_nubro.hpp"
#include "modes/client.hpp"
#include "modes/crochets.hpp"
#include "reseau/plage.hpp"

namespace releve::fenetre {

namespace {

// Workers not yet finished. It goes up before a thread is started and down as that thread's last
// act, or at once when the thread could not be created.
std::atomic<int> g_travailleurs{0};

// Interval, in milliseconds, between two drains of the message queue.
constexpr int POLL_MS = 100;

// QString::fromStdString reads the bytes as UTF-8, the form the worker's texts come in.
QString depuis_utf8(const std::string& texte) { return QString::fromStdString(texte); }

// Without setAutoFillBackground a child widget does not paint its Window colour, and the parent's
// background shows through.
void fond(QWidget* w, const QColor& couleur) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, couleur);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void couleur_texte(QWidget* w, const QColor& couleur) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, couleur);
    w->setPalette(p);
}

// Pixel margins of one stacked widget, given in the order left, right, top, bottom.
struct Marges {
    int gauche = 0, droite = 0, haut = 0, bas = 0;
};

// One widget stacked in a column with its own margins, anchored to the left edge. It sits in a
// container of its own, so that hiding the container takes the widget and its margins out of
// the column at once. With `remplir` it grows across the width up to its maximum width, and the
// small stretch on its right takes the rest (alone, a capped widget would be centred).
QWidget* empiler(QBoxLayout* colonne, QWidget* parent, QWidget* w, Marges m, bool remplir = false) {
    auto* conteneur = new QWidget(parent);
    auto* rangee = new QHBoxLayout(conteneur);
    rangee->setContentsMargins(m.gauche, m.haut, m.droite, m.bas);
    rangee->setSpacing(0);
    // With remplir, stretch 100 against the trailing 1 gives the widget 100/101 of the spare width
    // until it reaches its maximum width. Without it, the widget keeps its size hint and the
    // stretch pushes it to the left.
    rangee->addWidget(w, remplir ? 100 : 0);
    rangee->addStretch(1);
    colonne->addWidget(conteneur);
    // The container is returned so that the caller can hide the widget together with its margins,
    // as is done for the bar and the detail pane.
    return conteneur;
}

// The image of a base64 PNG.
QImage image_base64(const char* base64) {
    // Undecodable data gives a null QImage, and each caller checks isNull before using it.
    return QImage::fromData(QByteArray::fromBase64(QByteArray(base64)), "PNG");
}

// Every `pas`-th pixel of every `pas`-th row of an image.
QImage sous_echantillonner(const QImage& image, int pas) {
    // A null image or a step below 1 gives a null image.
    if (image.isNull() || pas <= 0) return {};
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // The size rounds up. A width of 257 with pas 4 gives (257+3)/4 = 65 columns, and the last one
    // samples x = 256, still inside the source. Each pixel is taken as it is, with no averaging.
    QImage r((source.width() + pas - 1) / pas, (source.height() + pas - 1) / pas, QImage::Format_ARGB32);
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) r.setPixel(x, y, source.pixel(x * pas, y * pas));
    return r;
}

}  // namespace

// Nonzero while a detached run still works, even after its window is gone.
int Fenetre::travailleurs_actifs() { return g_travailleurs.load(); }

Fenetre::Fenetre(QWidget& racine, const std::optional<std::string>& plage, std::uint16_t port, Dialogues* dialogues)
    : racine_(racine), port_(port), file_(std::make_shared<FileMessages>()) {
    // Injected dialogs are not owned. Otherwise the window owns a DialoguesQt, and dialogues_
    // points into dialogues_qt_.
    if (dialogues) {
        dialogues_ = dialogues;
    } else {
        dialogues_qt_ = std::make_unique<DialoguesQt>();
        dialogues_ = dialogues_qt_.get();
    }
    // An empty range counts as none given, and the range hook is left as it was.
    if (plage && !plage->empty()) {
        // For every run of the process: the run then never asks for a range.
        reseau::PLAGE_LOCALE.echanger(std::make_shared<const std::function<std::optional<std::string>()>>(
            [p = *plage]() -> std::optional<std::string> { return p; }));
    }
    racine_.setWindowTitle(TITRE);
    racine_.resize(560, 590);
    racine_.setMinimumSize(520, 560);

    // The full-size square logo, sampled every 4 pixels, becomes the icon. If it fails to decode,
    // no icon is set.
    if (const QImage logo_carre = sous_echantillonner(image_base64(LOGO_CARRE_B64), 4); !logo_carre.isNull()) {
        // Also the default of every window opened later: the dialogs carry it too.
        const QIcon icone(QPixmap::fromImage(logo_carre));
        racine_.setWindowIcon(icone);
        QApplication::setWindowIcon(icone);
    }

    // The widgets must exist before the shortcuts and the first poll, which use detail_ and etat_.
    construire();

    // Each shortcut is parented to the root widget, so it fires anywhere in the window, and each
    // one toggles the detail pane.
    const auto raccourci = [this](QKeySequence touches) {
        auto* s = new QShortcut(touches, &racine_);
        QObject::connect(s, &QShortcut::activated, this, [this] { basculer_detail(); });
    };
    // Qt's Ctrl is the Command key on macOS, and Meta the Control key there.
    raccourci(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
#if defined(Q_OS_MACOS)
    raccourci(QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_D));
#endif

    // The first poll. Every later one is scheduled by pomper itself.
    QTimer::singleShot(POLL_MS, this, [this] { pomper(); });
}

Fenetre::~Fenetre() = default;

void Fenetre::construire() {
    // Zero margins and spacing let the header and the green band run from edge to edge.
    auto* colonne = new QVBoxLayout(&racine_);
    colonne->setContentsMargins(0, 0, 0, 0);
    colonne->setSpacing(0);

    auto* entete = new QFrame(&racine_);
    fond(entete, Qt::white);
    auto* colonne_entete = new QVBoxLayout(entete);
    colonne_entete->setContentsMargins(0, 0, 0, 0);
    colonne_entete->setSpacing(0);
    colonne->addWidget(entete);

    auto* logo = new QLabel(entete);
    fond(logo, Qt::white);
    if (const QImage logo_complet = image_base64(LOGO_COMPLET_B64); !logo_complet.isNull())
        logo->setPixmap(QPixmap::fromImage(logo_complet));
    // Left 20, right 20, top 16, bottom 4.
    empiler(colonne_entete, entete, logo, {20, 20, 16, 4});

    auto* sous_titre = new QLabel(QStringLiteral("Zidoviz - Relevé des copieurs de votre entreprise"), entete);
    fond(sous_titre, Qt::white);
    couleur_texte(sous_titre, QColor(QStringLiteral("#475569")));
    sous_titre->setFont(QFont(QStringLiteral("Helvetica"), 11));
    empiler(colonne_entete, entete, sous_titre, {22, 22, 0, 12});

    auto* bande = new QFrame(&racine_);
    fond(bande, QColor(VERT));
    // A 4-pixel band of the brand colour between header and body.
    bande->setFixedHeight(4);
    colonne->addWidget(bande);

    auto* corps = new QWidget(&racine_);
    corps_ = new QVBoxLayout(corps);
    corps_->setContentsMargins(20, 14, 20, 14);
    corps_->setSpacing(0);
    // Stretch 1: the body takes the height the header and band leave.
    colonne->addWidget(corps, 1);

    auto* description = new QLabel(
        QStringLiteral("Ce programme cherche les copieurs de votre réseau et lit leurs compteurs et niveaux "
                       "d'encre. Il ne modifie aucun réglage. Le résultat est transmis automatiquement à NUBRO."),
        corps);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setMaximumWidth(500);
    // Filling up to 500 pixels makes the text wrap at that width rather than at its own hint.
    empiler(corps_, corps, description, {0, 0, 0, 12}, true);

    empiler(corps_, corps, new QLabel(QStringLiteral("Nom de votre société"), corps), {});

    champ_ = new QLineEdit(corps);
    champ_->setObjectName(QLatin1String(NOM_CHAMP));
    // Wide enough for 44 zeros in the field's font, plus 10 pixels for its frame and padding.
    champ_->setFixedWidth(champ_->fontMetrics().horizontalAdvance(QString(44, QLatin1Char('0'))) + 10);
    // Enter in the field does what the button does. lancer ignores the second of two quick
    // triggers.
    QObject::connect(champ_, &QLineEdit::returnPressed, this, [this] { lancer(); });
    empiler(corps_, corps, champ_, {0, 0, 2, 12});

    bouton_ = new QPushButton(QStringLiteral("Lancer le relevé"), corps);
    bouton_->setObjectName(QLatin1String(NOM_BOUTON));
    QObject::connect(bouton_, &QPushButton::clicked, this, [this] { lancer(); });
    empiler(corps_, corps, bouton_, {});

    barre_ = new QProgressBar(corps);
    barre_->setObjectName(QLatin1String(NOM_BARRE));
    barre_->setTextVisible(false);
    // A 0..1 range is an idle bar, and 0..0 makes it busy.
    barre_->setRange(0, 1);
    barre_->setMaximumWidth(500);
    // The bar's container stays out of the column until a run starts.
    empiler(corps_, corps, barre_, {0, 0, 14, 0}, true)->hide();

    etat_ = new QLabel(corps);
    etat_->setObjectName(QLatin1String(NOM_ETAT));
    etat_->setWordWrap(true);
    etat_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    etat_->setMaximumWidth(500);
    empiler(corps_, corps, etat_, {0, 0, 12, 0}, true);

    detail_ = new QPlainTextEdit(corps);
    detail_->setObjectName(QLatin1String(NOM_DETAIL));
    QFont courier(QStringLiteral("Courier"), 9);
    courier.setStyleHint(QFont::TypeWriter);
    detail_->setFont(courier);
    detail_->setReadOnly(true);
    detail_->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFontMetrics fm(courier);
    // Room for eight lines of the monospaced font, plus both frame edges and 8 pixels.
    detail_->setMinimumHeight(fm.lineSpacing() * 8 + 2 * detail_->frameWidth() + 8);
    empiler(corps_, corps, detail_, {0, 0, 10, 0}, true)->hide();

    corps_->addStretch(1);
    // The trailing stretch's index, used by basculer_detail. It stays right only while that
    // stretch is the last item added to corps_.
    index_ressort_ = corps_->count() - 1;

    champ_->setFocus();
}

void Fenetre::colorer_etat(const QString& couleur) { couleur_texte(etat_, QColor(couleur)); }

// Starts one run from the GUI thread: it checks the name, locks the field and button, shows the
// busy bar, then hands the work to a thread.
void Fenetre::lancer() {
    // A click or Enter during a run does nothing.
    if (en_cours_) return;
    // Surrounding spaces are dropped, so a name of spaces only counts as empty.
    const QString societe = champ_->text().trimmed();
    if (societe.isEmpty()) {
        dialogues_->message(&racine_, Boite::information,
                            QStringLiteral("Merci d'indiquer le nom de votre société avant de lancer le relevé."));
        return;
    }
    en_cours_ = true;
    bouton_->setEnabled(false);
    champ_->setEnabled(false);
    barre_->setRange(0, 0);  // busy: the bar animates by itself
    // The bar is shown through the container that empiler created for it.
    barre_->parentWidget()->show();
    etat_->setText(QStringLiteral("Démarrage…"));
    colorer_etat(QStringLiteral("black"));

    // Detached: closing the window ends the program even while the run goes on.
    ++g_travailleurs;
    // std::thread throws std::system_error when it cannot start. The count is then restored, and
    // the error goes into the queue so that pomper ends the run through terminer as usual.
    try {
        // The thread copies the shared queue, the name as UTF-8 and the port, and so depends on
        // nothing the window owns.
        std::thread([file = file_, societe = societe.toStdString(), port = port_]() mutable {
            travail(std::move(file), std::move(societe), port);
            --g_travailleurs;  // the last act: nothing shared is touched after it
        }).detach();
    } catch (const std::system_error& e) {
        --g_travailleurs;
        file_->poster(message::Erreur{e.what()});
    }
}

// Runs on the worker thread. It must touch no widget and talks only through `file`.
void Fenetre::travail(std::shared_ptr<FileMessages> file, std::string societe, std::uint16_t port) {
    // The hooks stay replaced after the run; each run puts its own queue in place.
    modes::ETAT.echanger(std::make_shared<const std::function<void(const std::string&)>>(
        [file](const std::string& texte) { file->poster(message::Etat{texte}); }));
    modes::_question.echanger(std::make_shared<const std::function<std::string(const std::string&)>>(
        [file](const std::string& texte) { return poser_question(*file, texte); }));
    std::optional<std::string> erreur;
    try {
        // The console output comes back before the end message: a next run may divert it at once.
        console::DetournementSortie detournement(std::make_shared<EcrivainFile>(file));
        snmp::ReglagesSnmp reglages;  // "public", 2 seconds, v2c then v1
        reglages.port = port;
        modes::mode_client(reglages, std::nullopt, societe);
    } catch (const std::exception& e) {
        // Any exception ends the run as an error carrying its text, and a non-standard one carries
        // a fixed text.
        erreur = e.what();
    } catch (...) {
        erreur = "erreur inconnue";
    }
    // Each run that gets here posts exactly one final message, Erreur or Fin.
    if (erreur) file->poster(message::Erreur{*erreur});
    else file->poster(message::Fin{});
}

// Called on the worker thread, it waits until the GUI thread answers through the exchange.
std::string Fenetre::poser_question(FileMessages& file, const std::string& texte) {
    // In a dialog there is no Enter to press for "nothing".
    std::string question = texte;
    const std::string entree = "sinon Entrée";
    const std::string vide = "sinon laissez vide";
    // The search resumes after the inserted text. "… sinon Entrée." becomes "… sinon laissez
    // vide.".
    for (auto p = question.find(entree); p != std::string::npos; p = question.find(entree, p + vide.size()))
        question.replace(p, entree.size(), vide);
    // Shared, so the exchange outlives whichever thread lets go of it first.
    auto echange = std::make_shared<EchangeQuestion>();
    file.poster(message::Question{question, echange});
    return echange->attendre();
}

void Fenetre::pomper() {
    // Each tick drains everything pending, in the order it was posted.
    while (auto m = file_->prendre()) {
        std::visit(
            [this](auto& contenu) {
                using T = std::decay_t<decltype(contenu)>;
                if constexpr (std::is_same_v<T, message::Log>) {
                    ecrire_detail(depuis_utf8(contenu.texte));
                } else if constexpr (std::is_same_v<T, message::Etat>) {
                    etat_->setText(depuis_utf8(contenu.texte));
                } else if constexpr (std::is_same_v<T, message::Question>) {
                    // saisir is modal. Cancel gives an empty string, the same as a blank answer,
                    // and an answer is trimmed.
                    const auto reponse = dialogues_->saisir(&racine_, depuis_utf8(contenu.texte));
                    contenu.echange->repondre(reponse ? reponse->trimmed().toStdString() : std::string());
                } else if constexpr (std::is_same_v<T, message::Fin>) {
                    // Fin ends the run without an error text.
                    terminer(std::nullopt);
                } else {
                    // Every remaining alternative is taken as an error and shown with its text.
                    terminer(depuis_utf8(contenu.texte));
                }
            },
            *m);
    }
    // Scheduled only now: while a box opened above was on the screen, nothing was polled.
    QTimer::singleShot(POLL_MS, this, [this] { pomper(); });
}

// Ends the run on the GUI thread: it hides and stops the bar, clears en_cours_, then shows the
// outcome in the status line and in a box.
void Fenetre::terminer(const std::optional<QString>& erreur) {
    barre_->setRange(0, 1);
    barre_->parentWidget()->hide();
    en_cours_ = false;

    // The outcome mode_client left behind: whether it sent, how many copiers it found, and any
    // saved file.
    const auto r = modes::DERNIER_RESULTAT.lire();
    QString texte;
    QString couleur;
    Boite boite;
    // An empty error text counts as none, and the outcome decides. The cases are tried in order:
    // error, sent with no copier, sent, saved file, nothing.
    if (erreur && !erreur->isEmpty()) {
        texte = QStringLiteral("Une erreur est survenue : %1\n\nMerci de prévenir NUBRO.").arg(*erreur);
        couleur = QStringLiteral("#b91c1c");
        boite = Boite::erreur;
    } else if (r.envoye && r.copieurs == 0) {
        texte = QStringLiteral(
            "Aucun copieur n'a été trouvé sur votre réseau. NUBRO en a été informé.\n\n"
            "Sur Mac, vérifiez que « Nubro Zidoviz » est autorisé dans Réglages Système > Confidentialité et "
            "sécurité > Réseau local, puis relancez le relevé.");
        couleur = QStringLiteral("#b45309");
        boite = Boite::avertissement;
    } else if (r.envoye) {
        texte = QStringLiteral("Terminé : le relevé a été transmis à NUBRO.\n\nMerci ! Vous pouvez fermer cette fenêtre.");
        couleur = QStringLiteral("#15803d");
        boite = Boite::information;
    } else if (r.fichier) {
        texte = QStringLiteral(
                    "L'envoi n'a pas pu se faire.\n\nUn fichier a été enregistré ici :\n%1\n\n"
                    "Merci de l'envoyer par mail à NUBRO.")
                    .arg(depuis_utf8(*r.fichier));
        couleur = QStringLiteral("#b45309");
        boite = Boite::avertissement;
    } else {
        texte = QStringLiteral("Le relevé n'a pas pu être fait. Merci de prévenir NUBRO.");
        couleur = QStringLiteral("#b91c1c");
        boite = Boite::avertissement;
    }
    etat_->setText(texte);
    colorer_etat(couleur);
    // The modal box comes last, after the status line already shows the same text.
    dialogues_->message(&racine_, boite, texte);
}

void Fenetre::basculer_detail() {
    detail_visible_ = !detail_visible_;
    // The pane's container from empiler, shown or hidden as one piece.
    QWidget* conteneur = detail_->parentWidget();
    conteneur->setVisible(detail_visible_);
    // Shown, the pane takes the remaining space; hidden, the trailing stretch does.
    corps_->setStretchFactor(conteneur, detail_visible_ ? 1 : 0);
    corps_->setStretch(index_ressort_, detail_visible_ ? 0 : 1);
    // On showing, the pane jumps to its latest line.
    if (detail_visible_) detail_->verticalScrollBar()->setValue(detail_->verticalScrollBar()->maximum());
}

void Fenetre::ecrire_detail(const QString& texte) {
    detail_->setReadOnly(false);
    // A separate cursor on the document appends at the end without moving the caret or selection
    // in the pane.
    QTextCursor curseur(detail_->document());
    curseur.movePosition(QTextCursor::End);
    curseur.insertText(texte);
    detail_->setReadOnly(true);
    // Each append keeps the newest text in view.
    detail_->verticalScrollBar()->setValue(detail_->verticalScrollBar()->maximum());
}

}  // namespace releve::fenetre

#pragma once
// The "Nubro Zidoviz" window: a company name, one button, and the whole client mode run on a
// worker thread, with status texts, question dialogs, a hidden detail pane and five outcomes.
//
// Threads: everything here runs on the GUI thread except travail and poser_question, which run
// on the run's worker and touch no widget: they reach the window only through the message
// queue. The GUI thread never waits for a worker.
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dialogues.hpp"
#include "file_messages.hpp"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace releve::fenetre {

inline const QString TITRE = QStringLiteral("Nubro Zidoviz");
inline const QString VERT = QStringLiteral("#8c9e8b");

class Fenetre : public QObject {
public:
    // `plage`, when not empty, replaces the local range for every run of the process.
    // `dialogues`: the boxes and dialogs to use (the toolkit's when absent); not owned.
    Fenetre(QWidget& racine, const std::optional<std::string>& plage, std::uint16_t port = 161,
            Dialogues* dialogues = nullptr);
    ~Fenetre() override;

    void lancer();
    void pomper();
    void terminer(const std::optional<QString>& erreur);
    void basculer_detail();
    void ecrire_detail(const QString& texte);

    // The body of a run and its question hook, on the worker thread.
    static void travail(std::shared_ptr<FileMessages> file, std::string societe, std::uint16_t port);
    static std::string poser_question(FileMessages& file, const std::string& texte);

    // Workers started and not yet finished, in the whole process: a program that ends while
    // one runs must not run its static destructors under it.
    static int travailleurs_actifs();

    bool en_cours() const { return en_cours_; }

    // The object names of the widgets a user acts on or reads, for whoever drives the window
    // from outside (findChild on the root widget).
    static constexpr const char* NOM_CHAMP = "champ_societe";
    static constexpr const char* NOM_BOUTON = "bouton_lancer";
    static constexpr const char* NOM_BARRE = "barre";
    static constexpr const char* NOM_ETAT = "etat";
    static constexpr const char* NOM_DETAIL = "detail";

private:
    void construire();
    void colorer_etat(const QString& couleur);

    QWidget& racine_;
    std::uint16_t port_;
    std::shared_ptr<FileMessages> file_;
    bool en_cours_ = false;
    QLineEdit* champ_ = nullptr;
    QPushButton* bouton_ = nullptr;
    QProgressBar* barre_ = nullptr;
    QLabel* etat_ = nullptr;
    bool detail_visible_ = false;
    QPlainTextEdit* detail_ = nullptr;
    QBoxLayout* corps_ = nullptr;
    int index_ressort_ = -1;  // the body's trailing stretch, idle while the pane fills the space
    std::unique_ptr<Dialogues> dialogues_qt_;
    Dialogues* dialogues_ = nullptr;
};

}  // namespace releve::fenetre

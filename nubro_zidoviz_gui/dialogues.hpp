#pragma once
// The window's modal boxes and its question dialog, behind one seam: the program uses the
// toolkit's own, the tests answer in their place.
#include <QString>
#include <optional>

class QWidget;

namespace releve::fenetre {

enum class Boite { information, avertissement, erreur };

class Dialogues {
public:
    virtual ~Dialogues() = default;
    // A modal message box of the kind, titled "Nubro Zidoviz".
    virtual void message(QWidget* parent, Boite boite, const QString& texte) = 0;
    // A modal text-input dialog, titled "Nubro Zidoviz", with OK and Cancel: the text typed
    // (untrimmed) on OK, nothing on Cancel or when the dialog is closed.
    virtual std::optional<QString> saisir(QWidget* parent, const QString& question) = 0;
};

class DialoguesQt : public Dialogues {
public:
    void message(QWidget* parent, Boite boite, const QString& texte) override;
    std::optional<QString> saisir(QWidget* parent, const QString& question) override;
};

}  // namespace releve::fenetre

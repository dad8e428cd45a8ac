/*
 * Implements the Dialogues seam with the stock Qt boxes, titled TITRE. message picks the box by
 * the Boite kind, and saisir asks for one line of text.
 */
#include "dialogues.hpp"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "fenetre.hpp"

namespace releve::fenetre {

void DialoguesQt::message(QWidget* parent, Boite boite, const QString& texte) {
    switch (boite) {
        case Boite::information:
            QMessageBox::information(parent, TITRE, texte);
            break;
        case Boite::avertissement:
            QMessageBox::warning(parent, TITRE, texte);
            break;
        case Boite::erreur:
            QMessageBox::critical(parent, TITRE, texte);
            break;
    }
}

std::optional<QString> DialoguesQt::saisir(QWidget* parent, const QString& question) {
    bool ok = false;
    const QString texte = QInputDialog::getText(parent, TITRE, question, QLineEdit::Normal, QString(), &ok);
    // ok is false on Cancel or when the dialog is closed, so an empty typed text on OK stays
    // distinct from no answer.
    if (!ok) return std::nullopt;
    return texte;
}

}  // namespace releve::fenetre

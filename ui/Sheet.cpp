#include "ui/Sheet.h"

#include <QDialog>
#include <QPushButton>

namespace veltrano::ui {

void openSheet(QDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void wireDefaultButton(QWidget *root, QPushButton *defaultButton)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(button == defaultButton);
    }
}

} // namespace veltrano::ui

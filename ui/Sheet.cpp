#include "ui/Sheet.h"

#include "ui/WidgetUpdates.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace veltrano::ui {

void openSheet(QDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void setSheetTitle(QDialog *sheet, QLabel *title, const QString &text)
{
    setTextIfChanged(title, text);
    setAccessibleNameIfChanged(sheet, text);
}

void wireDefaultButton(QWidget *root, QPushButton *defaultButton)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(button == defaultButton);
    }
}

} // namespace veltrano::ui

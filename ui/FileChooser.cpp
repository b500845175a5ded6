#include "ui/FileChooser.h"

#include <QFileDialog>

namespace veltrano::ui {

void DialogFileChooser::choose(QWidget *parent, const FileChoice &choice,
                               std::function<void(std::optional<QString>)> done)
{
    auto *dialog = new QFileDialog(parent, choice.message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, choice.prompt);
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    // Not the working directory, which means nothing to a person: the home folder.
    dialog->setDirectory(QDir::homePath());
    if (choice.kind == FileChoice::Kind::directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // The dialog is the context: the answer never reaches a parent that has gone.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

} // namespace veltrano::ui

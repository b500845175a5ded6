/*
 * Shows the agent chooser as a non-blocking modal dialog and suspends the coroutine until it
 * finishes, then maps the combo box's current index back to a choice id. A stop request rejects
 * the dialog, so the await resumes and the task answers none.
 */
#include "AgentChooserDialog.h"

#include "ui/ButtonStyles.h"

#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace veltrano {

QCoro::Task<std::optional<QString>> AgentChooserDialog::choose(QList<Choice> choices, std::stop_token token)
{
    // Nothing to pick or already stopped: no dialog is built at all.
    if (choices.isEmpty() || token.stop_requested())
        co_return std::nullopt;
    // Owned by this frame: closed and deleted on every way out.
    const std::unique_ptr<QDialog> dialog(new QDialog(m_parent));
    // Without a parent window it blocks the whole application instead of one window.
    dialog->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setObjectName(QStringLiteral("agentChooser"));
    auto *layout = new QVBoxLayout(dialog.get());
    auto *message = new QLabel(QStringLiteral("选择要打开的 Agent"), dialog.get());
    layout->addWidget(message);
    auto *popup = new QComboBox(dialog.get());
    popup->setFixedSize(230, 28);
    for (const Choice &choice : choices)
        popup->addItem(choice.title, choice.id);
    popup->setCurrentIndex(0);
    layout->addWidget(popup);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("取消"), dialog.get());
    cancel->setAutoDefault(false);
    ui::makeBordered(cancel);
    auto *open = new QPushButton(QStringLiteral("打开"), dialog.get());
    open->setDefault(true);
    ui::makeProminent(open);
    buttons->addWidget(cancel);
    buttons->addWidget(open);
    layout->addLayout(buttons);
    QObject::connect(open, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);

    QDialog *raw = dialog.get();
    // Lives until the frame ends, so a stop during the await rejects the dialog and resumes the
    // task; the lambda holds a raw pointer because the frame owns the dialog.
    const std::stop_callback closeOnStop(token, [raw] { raw->reject(); });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
    const int result = co_await qCoro(raw, &QDialog::finished);
    // A stop that comes after acceptance still counts as cancelled.
    if (token.stop_requested() || result != QDialog::Accepted)
        co_return std::nullopt;
    const int index = popup->currentIndex();
    // Guards against -1 from an empty combo; items were added in the order of choices, so the
    // index is a position in choices.
    if (index < 0 || index >= choices.size())
        co_return std::nullopt;
    co_return choices.at(index).id;
}

} // namespace veltrano

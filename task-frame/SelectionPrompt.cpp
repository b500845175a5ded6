/*
 * Builds a modal choice dialog: a bold prompt, a note, a fixed-size combo box of numbered titles,
 * and Cancel and Choose buttons wired to reject and accept. ask() shows it on top and runs exec(),
 * and choice() turns the result and the current index into an optional answer.
 */
#include "task-frame/SelectionPrompt.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano {

SelectionPrompt::SelectionPrompt(const std::vector<std::optional<QString>> &titles, QWidget *parent)
    : QDialog(parent), m_count(int(titles.size()))
{
    setWindowTitle(QString());
    auto *message = new QLabel(QStringLiteral("选择要发到手机的任务窗口"), this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto *information = new QLabel(QStringLiteral("该选择只用于当前一轮。"), this);

    m_list = new QComboBox(this);
    m_list->setFixedSize(360, 28);
    for (int i = 0; i < int(titles.size()); ++i)
        m_list->addItem(itemText(i, titles[std::size_t(i)]));
    // An empty list gets index -1, no selection, which choice() turns into nothing.
    m_list->setCurrentIndex(titles.empty() ? -1 : 0);

    // The first button is the default and sits at the trailing end, the second before it.
    m_choose = new QPushButton(QStringLiteral("选择窗口"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_choose->setDefault(true);
    m_choose->setAutoDefault(true);
    // Only Choose answers Enter, even while Cancel has the focus.
    m_cancel->setAutoDefault(false);
    connect(m_choose, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_choose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(information);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString SelectionPrompt::itemText(int index, const std::optional<QString> &title)
{
    // Numbering starts at 1: index 0 with no title gives "1. 窗口".
    return QString::number(index + 1) + QStringLiteral(". ") + (title ? *title : QStringLiteral("窗口"));
}

std::optional<int> SelectionPrompt::choice() const
{
    const int index = m_list->currentIndex();
    // A reject, a closed dialog or an index outside the titles given all give nothing, even when
    // an entry is selected.
    if (result() != QDialog::Accepted || index < 0 || index >= m_count)
        return std::nullopt;
    return index;
}

std::optional<int> SelectionPrompt::ask(const std::vector<std::optional<QString>> &titles)
{
    SelectionPrompt prompt(titles);
    prompt.setWindowFlag(Qt::WindowStaysOnTopHint);
    prompt.show();
    prompt.raise();
    prompt.activateWindow();
    prompt.exec();
    return prompt.choice();
}

} // namespace veltrano

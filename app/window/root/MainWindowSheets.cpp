#include "app/window/root/MainWindowSheets.h"

#include "app/shell/types/InstallationLinks.h"
#include "app/updates/views/MacUpdatePanel.h"
#include "ui/ButtonStyles.h"
#include "ui/Sheet.h"
#include "ui/TextStyle.h"
#include "ui/WidgetUpdates.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano {

namespace {

constexpr int kUpdatePanelWidth = 380;
constexpr int kUpdatePadding = 20;
constexpr int kLinksWidth = 385;
constexpr int kLinksPadding = 22;
constexpr int kLinksSpacing = 14;

} // namespace

UpdateSheet::UpdateSheet(UpdatePanelSource &source, UpdatePresentation presentation,
                         std::function<void()> quit, QWidget *parent)
    : QDialog(parent), m_presentation(presentation)
{
    setObjectName(QStringLiteral("updateSheet"));
    MacUpdatePanel::Actions actions;
    actions.back = [this] { close(); };
    actions.quit = std::move(quit);
    m_panel = new MacUpdatePanel(source, presentation, std::move(actions));
    m_panel->setFixedWidth(kUpdatePanelWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kUpdatePadding, kUpdatePadding, kUpdatePadding, kUpdatePadding);
    layout->addWidget(m_panel, 0, Qt::AlignTop | Qt::AlignLeft);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_panel->renderNow();
    if (const auto &shown = m_panel->shown())
        setAccessibleName(shown->title);
}

InstallLinksSheet::InstallLinksSheet(AutomaticAgent agent, std::function<bool(const QUrl &)> open,
                                     std::function<void()> opened, QWidget *parent)
    : QDialog(parent), m_agent(agent), m_done(new QPushButton(QStringLiteral("完成")))
{
    setObjectName(QStringLiteral("installLinksSheet"));
    setFixedWidth(kLinksWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLinksPadding, kLinksPadding, kLinksPadding, kLinksPadding);
    layout->setSpacing(kLinksSpacing);

    QLabel *title = ui::plainLabel();
    ui::setSheetTitle(this, title, name(agent) + QStringLiteral(" 安装方式"));
    QFont font = ui::font(ui::TextStyle::title3);
    font.setWeight(QFont::Bold);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignLeft);

    for (const InstallationLink &link : installationLinks(agent)) {
        auto *button = new QPushButton(link.title);
        ui::makeLink(button);
        button->setAccessibleDescription(link.url.toString());
        connect(button, &QPushButton::clicked, this, [open, opened, url = link.url] {
            // A link that cannot be opened changes nothing; the sheet stays.
            if (open(url))
                opened();
        });
        layout->addWidget(button, 0, Qt::AlignLeft);
        m_links.append(button);
    }

    auto *row = new QHBoxLayout;
    row->addStretch();
    ui::makeBordered(m_done);
    row->addWidget(m_done);
    layout->addLayout(row);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    ui::wireDefaultButton(this, m_done);
}

} // namespace veltrano

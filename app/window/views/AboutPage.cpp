#include "app/window/views/AboutPage.h"

#include "app/window/views/BrandMark.h"
#include "ui/Accessibility.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/PanelBorder.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/UnreadDot.h"
#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QLabel>

namespace veltrano {

namespace {

constexpr int kDotSpacing = 6;
// The prominent style's horizontal padding.
constexpr int kButtonPadding = 12;

const QString kUnreadValue = QStringLiteral("有新版本");

QHBoxLayout *panelRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    return row;
}

QLabel *textLabel(const QString &text, const QFont &font)
{
    QLabel *label = ui::plainLabel(text);
    label->setFont(font);
    return label;
}

} // namespace

UpdateCheckButton::UpdateCheckButton(QWidget *parent)
    : QPushButton(QStringLiteral("检查更新"), parent), m_dot(new ui::UnreadDot(this))
{
    setObjectName(QStringLiteral("checkUpdates"));
    setAutoDefault(false);
    ui::makeProminent(this);
    ui::setAccessibleMark(this, QString());
    m_dot->hide();
}

void UpdateCheckButton::setUnread(bool unread)
{
    ui::setAccessibleMark(this, unread ? kUnreadValue : QString());
    if (m_dot->isHidden() != unread)
        return;
    // The dot follows the text inside the button: the padding on the trailing side makes its room.
    QString sheet = styleSheet();
    const QString room = QStringLiteral(" QPushButton { padding-right: %1px; }")
                             .arg(kButtonPadding + kDotSpacing + ui::UnreadDot::kDiameter);
    sheet.remove(room);
    if (unread)
        sheet.append(room);
    setStyleSheet(sheet);
    m_dot->setVisible(unread);
    placeDot();
}

void UpdateCheckButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    placeDot();
}

void UpdateCheckButton::placeDot()
{
    m_dot->move(width() - kButtonPadding - ui::UnreadDot::kDiameter,
                (height() - ui::UnreadDot::kDiameter) / 2);
}

AboutPage::AboutPage(const std::optional<QImage> &artwork, std::function<void()> checkUpdates,
                     QWidget *parent)
    : QWidget(parent), m_version(textLabel({}, ui::systemFont(12))), m_check(new UpdateCheckButton)
{
    setObjectName(QStringLiteral("aboutPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *brand = panelRow();
    if (BrandMark *mark = BrandMark::create(artwork, 48))
        brand->addWidget(mark, 0, Qt::AlignVCenter);
    brand->addWidget(textLabel(QStringLiteral("Veltrano"), ui::systemFont(18, QFont::DemiBold)), 0,
                     Qt::AlignVCenter);
    brand->addStretch();
    layout->addLayout(brand);
    layout->addWidget(new ui::Divider);

    auto *versionRow = new QWidget;
    versionRow->setMinimumHeight(66);
    auto *row = panelRow();
    versionRow->setLayout(row);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(textLabel(QStringLiteral("当前版本"), ui::systemFont(14, QFont::DemiBold)));
    m_version->setObjectName(QStringLiteral("version"));
    ui::tintText(m_version, ui::SystemColor::secondaryLabel);
    texts->addWidget(m_version);
    row->addLayout(texts);
    row->addStretch();
    row->addWidget(m_check, 0, Qt::AlignVCenter);
    layout->addWidget(versionRow);
    connect(m_check, &QPushButton::clicked, this, [checkUpdates] { checkUpdates(); });

    ui::panelBorder(this);
}

void AboutPage::render(const QString &version, bool unread)
{
    ui::setTextIfChanged(m_version, version);
    m_check->setUnread(unread);
}

} // namespace veltrano

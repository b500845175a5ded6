#include "app/window/views/AgentCards.h"

#include "app/shell/types/AutomaticAgentSetup.h"
#include "ui/ButtonStyles.h"
#include "ui/Controls.h"
#include "ui/RowList.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace veltrano {

using State = AgentSetupPresentation::State;

ui::SystemColor agentTileColor(const QString &agentID)
{
    const std::optional<Agent> agent = agentFromString(agentID);
    if (!agent)
        return ui::SystemColor::blue; // the automatic and the unknown agents
    switch (*agent) {
    case Agent::codex:
    case Agent::deepseek: return ui::SystemColor::blue;
    case Agent::claude: return ui::SystemColor::orange;
    }
    Q_UNREACHABLE();
    return ui::SystemColor::blue;
}

ui::SystemColor agentStateColor(State state)
{
    switch (state) {
    case State::ready:
    case State::partial: return ui::SystemColor::green;
    case State::missing: return ui::SystemColor::secondaryLabel;
    case State::checking: return ui::SystemColor::blue;
    case State::readOnly:
    case State::configuration:
    case State::waiting:
    case State::offline:
    case State::failed: return ui::SystemColor::orange;
    }
    return ui::SystemColor::orange;
}

namespace {

constexpr int kBadgeDot = 6;
constexpr int kBadgeSpacing = 5;
constexpr int kBadgeSideInset = 7;
constexpr int kBadgeVerticalInset = 4;

// Prominent for the Codex restart only; every other step is a plain bordered button.
void setProminent(QPushButton *button, bool prominent)
{
    if (prominent)
        ui::makeProminent(button);
    else
        ui::makeBordered(button);
}

QLabel *wrappingLabel(const QFont &font)
{
    QLabel *label = ui::plainLabel();
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

} // namespace

AgentStateBadge::AgentStateBadge(State state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setFont(ui::font(ui::TextStyle::caption));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label(state));
}

void AgentStateBadge::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    setAccessibleName(label(state));
    updateGeometry();
    update();
}

QSize AgentStateBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {kBadgeSideInset * 2 + kBadgeDot + kBadgeSpacing + metrics.horizontalAdvance(label(m_state)),
            kBadgeVerticalInset * 2 + metrics.height()};
}

void AgentStateBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = ui::systemColor(agentStateColor(m_state), this);
    const QRectF capsule(rect());
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, ui::withOpacity(color, 0.11));
    const qreal centreY = capsule.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(kBadgeSideInset, centreY - kBadgeDot / 2.0, kBadgeDot, kBadgeDot));
    // Only the dot and the capsule take the state's colour: the label stays readable on its tint.
    painter.setPen(ui::systemColor(ui::SystemColor::label, this));
    const int textLeft = kBadgeSideInset + kBadgeDot + kBadgeSpacing;
    painter.drawText(QRectF(textLeft, 0, width() - textLeft, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     label(m_state));
}

AgentSetupDescription::AgentSetupDescription(QWidget *parent)
    : QWidget(parent), m_detail(wrappingLabel(ui::font(ui::TextStyle::callout))),
      m_issue(wrappingLabel(ui::font(ui::TextStyle::callout)))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(m_detail);
    layout->addWidget(m_issue);
    ui::tintText(m_detail, ui::SystemColor::secondaryLabel);
    ui::tintText(m_issue, ui::SystemColor::red);
    m_detail->hide();
    m_issue->hide();
}

void AgentSetupDescription::setPresentation(const AgentSetupPresentation &presentation)
{
    ui::setTextIfChanged(m_detail, presentation.detail);
    ui::setVisibleIfChanged(m_detail, !presentation.detail.isEmpty());
    ui::setTextIfChanged(m_issue, presentation.issue.value_or(QString()));
    ui::setVisibleIfChanged(m_issue, presentation.issue.has_value());
}

AgentSetupSummary::AgentSetupSummary(const DesktopAgent &agent, QWidget *parent)
    : QWidget(parent), m_line(new QBoxLayout(QBoxLayout::LeftToRight)), m_name(ui::plainLabel()),
      m_badge(new AgentStateBadge(agent.presentation.state)), m_description(new AgentSetupDescription)
{
    m_name->setFont(ui::systemFont(16, QFont::DemiBold));
    // May shrink below its text: a line that does not fit stacks instead (updateStacking).
    m_name->setMinimumWidth(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    m_line->setSpacing(7);
    m_line->addWidget(m_name);
    m_line->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_line->addStretch();
    layout->addLayout(m_line);
    layout->addWidget(m_description);
    setAgent(agent);
}

void AgentSetupSummary::setAgent(const DesktopAgent &agent)
{
    ui::setTextIfChanged(m_name, agent.name);
    m_badge->setState(agent.presentation.state);
    m_description->setPresentation(agent.presentation);
    updateStacking();
}

bool AgentSetupSummary::fitsOnOneLine(int nameWidth, int badgeWidth, int available)
{
    return nameWidth + 7 + badgeWidth <= available;
}

void AgentSetupSummary::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateStacking();
}

void AgentSetupSummary::updateStacking()
{
    const int nameWidth = QFontMetrics(m_name->font()).horizontalAdvance(m_name->text());
    const bool stacked = !fitsOnOneLine(nameWidth, m_badge->sizeHint().width(), width());
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    // Stacked, the name may wrap; side by side it keeps to one line.
    m_line->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_line->setSpacing(stacked ? 5 : 7);
    m_line->setAlignment(m_badge, stacked ? Qt::AlignLeft : Qt::AlignVCenter);
    m_name->setWordWrap(stacked);
}

AgentSetupButton::AgentSetupButton(const AgentSetupPresentation::Action &action, Perform perform,
                                   QWidget *parent)
    : QPushButton(parent), m_action(action), m_perform(std::move(perform))
{
    setAutoDefault(false);
    setText(action.title());
    setProminent(this, action.kind == AgentSetupPresentation::Action::Kind::restartCodex);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_perform)
            m_perform(m_action);
    });
}

void AgentSetupButton::setAction(const AgentSetupPresentation::Action &action)
{
    if (action == m_action)
        return;
    m_action = action;
    ui::setTextIfChanged(this, action.title());
    setProminent(this, action.kind == AgentSetupPresentation::Action::Kind::restartCodex);
}

AgentConnectionRows::AgentConnectionRows(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
}

void AgentConnectionRows::setEntries(const QList<AgentConnectionEntry> &entries,
                                     std::optional<AutomaticAgent> automaticAgent)
{
    if (m_built && entries == m_entries && automaticAgent == m_automaticAgent)
        return;
    m_built = true;
    m_entries = entries;
    m_automaticAgent = automaticAgent;
    ui::reconcileRows(
        m_rows, entries, static_cast<QBoxLayout *>(layout()),
        [](const AgentConnectionEntry &entry) { return entry.id; },
        [this](Row &row, const AgentConnectionEntry &entry) { updateRow(row, entry); },
        [this](const AgentConnectionEntry &entry) { return makeRow(entry); });
}

AgentConnectionRows::Row AgentConnectionRows::makeRow(const AgentConnectionEntry &entry)
{
    Row row;
    QVBoxLayout *outer = ui::beginRow(row, new ui::Divider, 9);
    auto *group = new QWidget;
    group->setObjectName(QStringLiteral("connectionRow"));
    outer->addWidget(group);
    row.column = new QVBoxLayout(group);
    row.column->setContentsMargins(0, 0, 0, 0);
    row.column->setSpacing(3);
    auto *line = new QHBoxLayout;
    line->setSpacing(12);
    QLabel *name = ui::plainLabel(entry.id);
    name->setFont(ui::systemFont(ui::pixelSize(ui::TextStyle::callout), QFont::Medium));
    row.state = ui::plainLabel();
    row.state->setFont(ui::font(ui::TextStyle::callout));
    line->addWidget(name, 0, Qt::AlignBaseline);
    line->addStretch();
    line->addWidget(row.state, 0, Qt::AlignBaseline);
    row.column->addLayout(line);
    updateRow(row, entry);
    return row;
}

void AgentConnectionRows::updateRow(Row &row, const AgentConnectionEntry &entry)
{
    ui::setTextIfChanged(row.state, label(entry.state));

    const QString explanation = entry.explanation().value_or(QString());
    if (!explanation.isEmpty() && !row.explanation) {
        row.explanation = wrappingLabel(ui::font(ui::TextStyle::caption));
        ui::tintText(row.explanation, ui::SystemColor::secondaryLabel);
        row.column->insertWidget(1, row.explanation);
    }
    if (row.explanation) {
        ui::setTextIfChanged(row.explanation, explanation);
        ui::setVisibleIfChanged(row.explanation, !explanation.isEmpty());
    }

    const bool failing = m_automaticAgent && entry.state == AgentConnectionEntry::State::error;
    if (failing && !row.help) {
        row.help = wrappingLabel(ui::font(ui::TextStyle::callout));
        row.help->setObjectName(QStringLiteral("connectionInstructions"));
        row.column->addWidget(row.help);
    }
    if (row.help) {
        if (failing)
            ui::setTextIfChanged(row.help, connectionInstructions(*m_automaticAgent, entry));
        ui::setVisibleIfChanged(row.help, failing);
    }
}

} // namespace veltrano

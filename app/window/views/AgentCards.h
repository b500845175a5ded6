#pragma once

#include "app/shell/types/AutomaticAgent.h"
#include "app/shell/types/DesktopAgent.h"
#include "ui/Colors.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;

namespace veltrano {

// The tint of an agent's icon tile: orange for Claude Code, blue for every other agent.
ui::SystemColor agentTileColor(const QString &agentID);

// The colour of a setup state's badge.
ui::SystemColor agentStateColor(AgentSetupPresentation::State state);

// The state badge: a 6 pt dot and the state's label on a capsule of the state's colour at 11 %.
// Read by assistive technology as one element.
class AgentStateBadge : public QWidget {
    Q_OBJECT
public:
    explicit AgentStateBadge(AgentSetupPresentation::State state, QWidget *parent = nullptr);

    AgentSetupPresentation::State state() const { return m_state; }
    void setState(AgentSetupPresentation::State state);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AgentSetupPresentation::State m_state;
};

// The detail line (secondary) and the issue line (red) of a presentation.
class AgentSetupDescription : public QWidget {
    Q_OBJECT
public:
    explicit AgentSetupDescription(QWidget *parent = nullptr);

    void setPresentation(const AgentSetupPresentation &presentation);

private:
    QLabel *m_detail;
    QLabel *m_issue;
};

// The agent's name beside its badge, stacked when the line does not fit, over its description.
class AgentSetupSummary : public QWidget {
    Q_OBJECT
public:
    explicit AgentSetupSummary(const DesktopAgent &agent, QWidget *parent = nullptr);

    void setAgent(const DesktopAgent &agent);
    bool isStacked() const { return m_stacked; }
    // One line when the name and the badge fit side by side (spacing 7) in `available`.
    static bool fitsOnOneLine(int nameWidth, int badgeWidth, int available);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateStacking();

    QBoxLayout *m_line;
    QLabel *m_name;
    AgentStateBadge *m_badge;
    AgentSetupDescription *m_description;
    bool m_stacked = false;
};

// The button of an agent's next setup step; prominent only for the Codex restart.
class AgentSetupButton : public QPushButton {
    Q_OBJECT
public:
    using Perform = std::function<void(const AgentSetupPresentation::Action &)>;

    AgentSetupButton(const AgentSetupPresentation::Action &action, Perform perform,
                     QWidget *parent = nullptr);

    const AgentSetupPresentation::Action &action() const { return m_action; }
    void setAction(const AgentSetupPresentation::Action &action);

private:
    AgentSetupPresentation::Action m_action;
    Perform m_perform;
};

// An agent's connection rows: label, state, explanation and, for a failing row of an automatic
// agent, what to do. A row is kept while its entry is listed and updated in place.
class AgentConnectionRows : public QWidget {
    Q_OBJECT
public:
    explicit AgentConnectionRows(QWidget *parent = nullptr);

    void setEntries(const QList<AgentConnectionEntry> &entries, std::optional<AutomaticAgent> automaticAgent);

private:
    struct Row {
        QString key;
        QWidget *container = nullptr;
        QWidget *divider = nullptr;
        QBoxLayout *column = nullptr;
        QLabel *state = nullptr;
        QLabel *explanation = nullptr; // made when the entry first has one
        QLabel *help = nullptr;        // made when the entry first fails
    };

    Row makeRow(const AgentConnectionEntry &entry);
    void updateRow(Row &row, const AgentConnectionEntry &entry);

    QList<AgentConnectionEntry> m_entries;
    std::optional<AutomaticAgent> m_automaticAgent;
    bool m_built = false;
    QList<Row> m_rows;
};

} // namespace veltrano

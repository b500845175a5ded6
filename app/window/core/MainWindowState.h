#pragma once

#include "app/shell/types/AutomaticAgentSetup.h"
#include "app/window/core/WindowRules.h"
#include "platform/ChangeBatch.h"

#include <QObject>

#include <optional>

namespace veltrano {

class AgentWindowState;
class MainWindowNavigation;
class MainWindowSource;
class WindowEnvironment;

// How the update sheet presents itself; the blocking screen has its own.
enum class UpdateSheetPresentation { ordinary, manual };

// The main window's own decisions: what fills it, when the update sheet and the start-up guide
// open, and account switching. Reacts to the source's changes, the environment's events and the
// navigation; the view presents what it says.
class MainWindowState : public QObject {
    Q_OBJECT
public:
    // Everything handed in must outlive the state.
    MainWindowState(MainWindowSource &source, WindowEnvironment &environment, AgentWindowState &agents,
                    MainWindowNavigation &navigation, QObject *parent = nullptr);

    bool switchingAccount() const { return m_switchingAccount; }
    bool showingUpdates() const { return m_showingUpdates; }
    UpdateSheetPresentation updatePresentation() const { return m_updatePresentation; }
    bool didEvaluateAgentGuide() const { return m_didEvaluateAgentGuide; }

    WindowContentInputs contentInputs() const;
    WindowContent content() const { return windowContent(contentInputs()); }
    bool showsWelcome() const { return veltrano::showsWelcome(contentInputs()); }
    // The sign-in screen offers to cancel a switch only for a signed-in account without a pending claim.
    bool offersCancelSwitch() const;
    // The update sheet is on screen.
    bool updateSheetShown() const;
    std::optional<AgentSetupGuide> availableStartupAgentGuide() const;

    // Events.
    void appeared();
    void windowBecameKey();
    void applicationBecameActive();
    // The guide sheet has gone, whatever closed it.
    void guideClosed();
    // The update sheet has gone, whatever closed it.
    void updateSheetClosed();

    // Actions.
    void checkUpdates();
    void showOrdinaryUpdate(std::optional<qint64> code);
    void showStartupAgentGuide();
    void startSwitchingAccount();
    void cancelSwitch();
    // A welcome menu item: ends switching and shows the page.
    void chooseWelcomePage(WindowPage page);

Q_SIGNALS:
    // Any of the state's own fields changed.
    void changed();

private:
    struct Observed {
        std::optional<qint64> ordinaryPromptCode;
        bool required = false;
        std::optional<QString> accountId;
        int confirmedDeviceClaims = 0;
        std::optional<AgentSetupGuide> guide;
    };

    Observed observed() const;
    // Runs the handlers of what changed since the last look, until nothing changes any more.
    void observe();
    void setSwitchingAccount(bool switching);
    void setShowingUpdates(bool showing);

    MainWindowSource &m_source;
    WindowEnvironment &m_environment;
    AgentWindowState &m_agents;
    MainWindowNavigation &m_navigation;
    ChangeBatch m_changes{[this] { Q_EMIT changed(); }};
    bool m_switchingAccount = false;
    bool m_showingUpdates = false;
    UpdateSheetPresentation m_updatePresentation = UpdateSheetPresentation::manual;
    bool m_didEvaluateAgentGuide = false;
    Observed m_last;
    bool m_observing = false;
    bool m_observeAgain = false;
};

} // namespace veltrano

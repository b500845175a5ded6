/*
 * Builds the live main window. The constructor creates one live source per page or panel over the
 * shared controllers, plus the window's agent state, setup dispatcher, settings draft and file
 * chooser. It then hands them to a MainWindowView, which calls makePage whenever it needs a page.
 * The signed-in account id is tracked so that when a different account signs in or out the account
 * page is discarded, while changes to the same account update the existing page in place.
 */
#include "app/shell/live/LiveMainWindowView.h"

#include "app/account-pages/views/MacAccountPage.h"
#include "app/account-pages/views/MacDevicesPage.h"
#include "app/account/core/MacAccountController.h"
#include "app/host/HostController.h"
#include "app/shell/live/LiveAccountPageSource.h"
#include "app/shell/live/LiveAgentsPageSource.h"
#include "app/shell/live/LiveDeepSeekSource.h"
#include "app/shell/live/LiveDevicesHostSource.h"
#include "app/shell/live/LiveMainWindowSource.h"
#include "app/shell/live/LiveProjectsPageSource.h"
#include "app/shell/live/LiveSettingsPageSource.h"
#include "app/shell/live/LiveSignInAccount.h"
#include "app/shell/live/LiveUpdatePanelSource.h"
#include "app/shell/live/LiveWorkspaceSource.h"
#include "app/window/core/AgentSetupDispatcher.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/SettingsDraft.h"
#include "app/window/root/MainWindowView.h"
#include "app/window/views/AgentsPage.h"
#include "app/window/views/DeepSeekAgentRow.h"
#include "app/window/views/ProjectsPage.h"
#include "app/window/views/QtWindowEnvironment.h"
#include "app/window/views/SettingsPage.h"
#include "platform/Clock.h"
#include "ui/ConfirmationSheet.h"
#include "ui/FileChooser.h"

#include <QVBoxLayout>

namespace veltrano {

namespace {

// Unpacks a ConfirmationRequest into the confirmation sheet's positional arguments; this is the
// confirm function given to the projects page.
void presentConfirmation(QWidget *parent, const ConfirmationRequest &request, std::function<void()> confirmed)
{
    ui::MacConfirmationSheet::present(parent, request.title, request.message, request.action, request.symbol,
                                      request.detail, std::move(confirmed));
}

} // namespace

// Members initialise in declaration order. The dispatcher uses m_agents and m_agentWindow, which
// are declared before it, and m_view is built last in the body so every source it reads already
// exists.
LiveMainWindowView::LiveMainWindowView(HostController &controller, AgentLaunchController &launcher,
                                       LoginStartup &loginStartup, MacAccountController &account,
                                       MainWindowNavigation &navigation, std::function<void()> quit,
                                       QWidget *parent)
    : QWidget(parent), m_controller(controller), m_account(account), m_navigation(navigation),
      m_environment(std::make_unique<QtWindowEnvironment>()),
      m_source(std::make_unique<LiveMainWindowSource>(controller, launcher, account)),
      m_signIn(std::make_unique<LiveSignInAccount>(account)),
      m_updates(std::make_unique<LiveUpdatePanelSource>(controller.updater())),
      m_agents(std::make_unique<LiveAgentsPageSource>(controller, launcher)),
      m_workspace(std::make_unique<LiveWorkspaceSource>(controller, launcher, account)),
      m_deepSeek(std::make_unique<LiveDeepSeekSource>(controller)),
      m_projects(std::make_unique<LiveProjectsPageSource>(controller)),
      m_settings(std::make_unique<LiveSettingsPageSource>(controller, launcher, loginStartup)),
      m_accountSource(std::make_unique<LiveAccountPageSource>(account)),
      m_devices(std::make_unique<LiveDevicesHostSource>(controller)),
      m_agentWindow(std::make_unique<AgentWindowState>()),
      m_dispatcher(std::make_unique<AgentSetupDispatcher>(*m_agents, *m_agentWindow, navigation)),
      // The settings page edits a copy taken when the window was first opened.
      m_draft(std::make_unique<SettingsDraft>(controller.configuration())),
      m_chooser(std::make_unique<ui::DialogFileChooser>())
{
    // Records the account signed in at construction, so the first accountChanged call can tell a
    // switch of account from an update to the same account.
    m_signedInId = account.account() ? std::optional<QString>(account.account()->id) : std::nullopt;
    m_environment->setRoot(this);
    MainWindowView::Parts parts{
        *m_source,
        *m_environment,
        navigation,
        *m_agentWindow,
        *m_agents,
        *m_signIn,
        *m_updates,
        *m_workspace,
        [this](const AgentSetupPresentation::Action &action) { m_dispatcher->perform(action); },
        std::move(quit)};
    // No pages are built here; the view calls back into makePage with the page it needs.
    m_view = std::make_unique<MainWindowView>(std::move(parts),
                                              [this](WindowPage page) { return makePage(page); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view.get());
    // Only account changes need handling here, because the sources already forward each
    // controller's changed signal to the pages.
    connect(&account, &MacAccountController::changed, this, &LiveMainWindowView::accountChanged);
}

LiveMainWindowView::~LiveMainWindowView() = default;

// Returns a new page widget for `page`, or nullptr when there is nothing to build: when no account
// is signed in, for about, and for any value outside the switch.
QWidget *LiveMainWindowView::makePage(WindowPage page)
{
    switch (page) {
    case WindowPage::account: {
        if (!m_account.account())
            return nullptr;
        // The page is also kept in m_accountPage, a QPointer that empties itself if the page is
        // deleted, so accountChanged can update the page in place.
        m_accountPage = new MacAccountPage(*m_accountSource, *m_account.account(), [this] {
            if (m_view)
                m_view->state().startSwitchingAccount();
        });
        return m_accountPage;
    }
    case WindowPage::connection: return new MacDevicesPage(*m_accountSource, *m_devices);
    case WindowPage::agents: {
        // The agents page builds the DeepSeek row through this factory, which supplies the
        // DeepSeek source and the file chooser that the page is not given.
        auto deepSeekRow = [this](const DesktopAgent &agent,
                                  AgentSetupButton::Perform perform) -> AgentRowView * {
            return new DeepSeekAgentRow(*m_deepSeek, *m_agents, m_navigation, *m_chooser, agent,
                                        std::move(perform));
        };
        return new AgentsPage(*m_agents, *m_agentWindow, m_navigation, *m_dispatcher, std::move(deepSeekRow));
    }
    case WindowPage::projects: {
        auto *projects =
            new ProjectsPage(*m_projects, SystemClock::instance(), *m_chooser, presentConfirmation);
        projects->followWindow(*m_environment);
        return projects;
    }
    case WindowPage::settings: return new SettingsPage(*m_settings, *m_draft);
    case WindowPage::about: return nullptr; // the workspace draws it
    }
    return nullptr;
}

void LiveMainWindowView::accountChanged()
{
    const std::optional<MacAccount> &signedIn = m_account.account();
    const std::optional<QString> id = signedIn ? std::optional<QString>(signedIn->id) : std::nullopt;
    // Compares ids, not whole accounts. Signing out gives nullopt, so sign-in, sign-out and a
    // switch of account all take the discard path below.
    if (id == m_signedInId) {
        // The same account, perhaps with new details: the page follows in place.
        if (signedIn && m_accountPage && m_accountPage->signedIn() != *signedIn)
            m_accountPage->setSignedIn(*signedIn);
        return;
    }
    m_signedInId = id;
    // Forgets the old page before it is discarded, so nothing later updates a page built for
    // another account.
    m_accountPage = nullptr;
    // Drops the account page built for the previous account, then renders the workspace again.
    m_view->workspace()->discardPage(WindowPage::account);
    m_view->workspace()->render();
}

} // namespace veltrano

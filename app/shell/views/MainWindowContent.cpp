/*
 * Chooses between two pages of a stack, the sign-in view and the workspace. render() reads the
 * current navigation page and the account's state into WindowContentInputs, lets showsWelcome
 * decide, and then switches the stack. It also copies the host's and the updater's messages into
 * the sign-in view. A RenderScheduler owned by this widget calls render() after any change signal
 * from the host, the launcher, the account, the updater or the shared navigation. The constructor
 * renders once itself so the first frame is already right.
 */
#include "app/shell/views/MainWindowContent.h"

#include "app/account-pages/core/SignInAccount.h"
#include "app/account-pages/views/MacSignInView.h"
#include "app/account/core/MacAccountController.h"
#include "app/host/HostController.h"
#include "app/shell/core/AgentLaunchController.h"
#include "app/updates/core/MacUpdateController.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/WindowRules.h"
#include "ui/RenderScheduler.h"

#include <QMenu>

namespace veltrano {

// m_signInAccount is declared before m_signIn, so it already exists when the view is built from
// it.
MainWindowContent::MainWindowContent(HostController &controller, AgentLaunchController &launcher,
                                     MacAccountController &account, QWidget *parent)
    : QStackedWidget(parent), m_controller(controller), m_launcher(launcher), m_account(account),
      m_signInAccount(std::make_unique<MacSignInAccount>(account)),
      m_signIn(new MacSignInView(*m_signInAccount)), m_workspace(new QWidget),
      m_scheduler(new ui::RenderScheduler(this, [this] { render(); }))
{
    // The sign-in view is index 0 and the workspace index 1; addWidget gives ownership of both to
    // the stack.
    addWidget(m_signIn);
    addWidget(m_workspace);
    // The pages that need no account stay reachable from the sign-in screen.
    m_signIn->setNavigation([](QMenu &menu) {
        // The menu lists only the primary pages that need no sign-in. Each action is the context
        // of its own connection, so the connection goes away with the action.
        for (const WindowPage page : primaryPages()) {
            if (requiresSignIn(page))
                continue;
            QAction *item = menu.addAction(title(page));
            QObject::connect(item, &QAction::triggered, item,
                             [page] { MainWindowNavigation::shared().setPage(page); });
        }
    });
    // Any of these signals makes the scheduler call render(); the controllers must outlive this
    // widget for these connections to stay valid.
    m_scheduler->watch(&controller, &HostController::changed);
    m_scheduler->watch(&launcher, &AgentLaunchController::changed);
    m_scheduler->watch(&account, &MacAccountController::changed);
    m_scheduler->watch(&controller.updater(), &MacUpdateController::changed);
    m_scheduler->watch(&MainWindowNavigation::shared(), &MainWindowNavigation::pageChanged);
    // No signal has fired yet, so the first state is drawn here.
    render();
}

MainWindowContent::~MainWindowContent() = default;

void MainWindowContent::render()
{
    WindowContentInputs inputs;
    inputs.page = MainWindowNavigation::shared().page();
    inputs.signedIn = m_account.account().has_value();
    inputs.logoutNeedsSignIn = m_account.logoutNeedsSignIn();
    inputs.claimPending = m_account.claimPending();
    const bool welcome = showsWelcome(inputs);
    // The launcher's error takes precedence over the host's problem. These setters run even while
    // the workspace is shown, so the sign-in view is already current when it comes back.
    m_signIn->setHostMessage(m_launcher.error() ? m_launcher.error() : m_controller.problem());
    m_signIn->setHostNotice(m_controller.notice());
    m_signIn->setHasUnreadUpdate(m_controller.updater().unread());
    // The cast gives both branches of the conditional the common type QWidget *.
    QWidget *shown = welcome ? static_cast<QWidget *>(m_signIn) : m_workspace;
    if (currentWidget() != shown)
        setCurrentWidget(shown);
}

} // namespace veltrano

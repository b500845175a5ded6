/*
 * Restarts the Codex desktop application so that it comes up connected to the local runtime's
 * control socket. runRestart checks its preconditions once, keeps them in a Run, and then takes
 * one of three paths. It waits for a configured instance to connect, or quits an instance started
 * without the endpoint and reopens it, or opens the application when none runs and reopening is
 * allowed. Between steps, Run checks cancellation, the on-disk identity of the installation and
 * the caller's stillCurrent again. A failure throws Cancelled or RestartFailure with its reason.
 */
#include "CodexDesktopInstallation.h"

#include "platform/CodeSignature.h"
#include "platform/Errors.h"
#include "platform/Workspace.h"

namespace veltrano {

namespace {

using namespace std::chrono_literals;
using Reason = CodexDesktopInstallation::RestartFailure::Reason;
using Connection = CodexDesktopConnection;

// Quitting is polled every 150 ms for up to 20 s and the connection every 300 ms for up to 15 s,
// both timed on the services clock.
constexpr auto kQuitLimit = 20s;
constexpr auto kQuitPoll = 150ms;
constexpr auto kConnectLimit = 15s;
constexpr auto kConnectPoll = 300ms;

[[noreturn]] void fail(Reason reason)
{
    throw CodexDesktopInstallation::RestartFailure(reason);
}

// What one restart keeps for its whole run.
struct Run {
    // Refers to the copy held in the restart coroutine's own frame, which outlives the Run.
    const CodexDesktopInstallation &installation;
    QString to;
    QString socket;
    std::array<FileIdentity, 2> identity;
    std::stop_token token;
    std::function<void()> checking;
    std::function<bool()> stillCurrent;

    const ProcessInspection &processes() const { return *installation.services().processes; }
    Clock &clock() const { return *installation.services().clock; }

    void checkIdentity() const
    {
        if (token.stop_requested())
            throw Cancelled();
        // A bundle or executable replaced since the restart began counts as unavailable.
        if (installation.installationIdentity() != identity)
            fail(Reason::unavailable);
    }

    void checkCurrent() const
    {
        checkIdentity();
        // stillCurrent is asked only after the identity check has passed.
        if (!stillCurrent())
            fail(Reason::unavailable);
    }

    QCoro::Task<void> waitForConnection(RunningApplication instance) const
    {
        // Each pass checks, in this order, the deadline, cancellation, identity together with
        // stillCurrent, and whether the instance has ended, before it asks for the connection
        // state.
        const auto deadline = clock().now() + kConnectLimit;
        for (;;) {
            if (clock().now() >= deadline)
                fail(Reason::connectionNotConfirmed);
            if (token.stop_requested())
                throw Cancelled();
            if (installation.installationIdentity() != identity || !stillCurrent())
                fail(Reason::unavailable);
            if (processes().isTerminated(instance))
                fail(Reason::couldNotReopen);
            // The instance must still match this installation and have a bundled process attached
            // to the socket.
            if (installation.matches(instance) &&
                installation.connection(instance, to, socket) == Connection::connected)
                co_return;
            co_await clock().sleep(kConnectPoll, token);
        }
    }

    QCoro::Task<void> reopen(bool runningAtStart) const
    {
        // Reopening refuses while any instance is visible, and it checks again just before
        // opening, because one may have started while the endpoint query ran.
        if (!installation.runningApplications().empty())
            fail(Reason::unavailable);
        if (!installation.isQualified())
            fail(Reason::couldNotReopen);
        const auto configured = co_await installation.launchEndpoint(token);
        // The session must now carry exactly the requested endpoint, otherwise reopening is
        // refused.
        if (configured != to)
            fail(Reason::couldNotReopen);
        // After a quit only cancellation and identity are checked; stillCurrent is asked here only
        // when nothing was running at the start.
        if (runningAtStart)
            checkIdentity();
        else
            checkCurrent();
        if (!installation.runningApplications().empty())
            fail(Reason::unavailable);
        const auto opened =
            co_await installation.services().workspace->openApplication(installation.bundle().path(), token);
        // Cancellation is checked before the result, so a cancelled run throws Cancelled even when
        // opening succeeded.
        if (token.stop_requested())
            throw Cancelled(); // the owner may be gone: no callback
        if (!opened)
            fail(Reason::couldNotReopen);
        // checking runs once, just before the wait.
        checking();
        co_await waitForConnection(*opened);
    }

    QCoro::Task<void> quit(RunningApplication instance) const
    {
        const CodeSignature &signature = *installation.services().signature;
        // The running instance must pass the guest signature check and still match before it is
        // asked to terminate.
        if (!signature.guestCheck(instance.pid, installation.bundle().path(),
                                  CodexDesktopInstallation::identifier) ||
            !installation.matches(instance))
            fail(Reason::unavailable);
        checkCurrent();
        if (!installation.services().workspace->terminate(instance))
            fail(Reason::quitRejected);
        const auto deadline = clock().now() + kQuitLimit;
        for (;;) {
            // Termination is checked before the deadline, so an instance that ends by the last
            // poll still counts as quit.
            if (processes().isTerminated(instance)) {
                checkIdentity();
                break;
            }
            checkIdentity();
            if (clock().now() >= deadline)
                fail(Reason::quitTimedOut);
            co_await clock().sleep(kQuitPoll, token);
        }
        // A successful quit always goes on to reopen, whatever mayReopen says.
        co_await reopen(true);
    }
};

QCoro::Task<void> runRestart(CodexDesktopInstallation installation, QString to,
                             std::optional<QString> verifiedConnectPath, bool mayReopen,
                             std::stop_token token, std::function<void()> checking,
                             std::function<bool()> stillCurrent)
{
    // Missing callbacks become no-ops, with stillCurrent always true, so later calls need no empty
    // checks.
    if (!checking)
        checking = [] {};
    if (!stillCurrent)
        stillCurrent = [] { return true; };

    // as the super-user no instance is visible, and one opened now would run as root
    if (!installation.services().processes->mayInspect())
        fail(Reason::unavailable);
    // The socket, the qualification and the identity are fixed once here; the identity is the
    // baseline for every later check.
    const auto socket = installation.socket(to, verifiedConnectPath);
    if (!socket || !installation.isQualified())
        fail(Reason::unavailable);
    const auto identity = installation.installationIdentity();
    if (!identity)
        fail(Reason::unavailable);
    const Run run{installation, to, *socket, *identity, token, checking, stillCurrent};

    // The session endpoint must already equal the target before any instance is touched.
    const auto endpoint = co_await installation.launchEndpoint(token);
    if (endpoint != to)
        fail(Reason::unavailable);
    run.checkCurrent();

    const auto running = installation.runningApplications();
    if (running.empty()) {
        if (!mayReopen)
            fail(Reason::unavailable);
        run.checkCurrent();
        co_await run.reopen(false);
        co_return;
    }
    // More than one instance, or one that does not match, stops the restart.
    if (running.size() > 1 || !installation.matches(running.front()))
        fail(Reason::unavailable);
    const RunningApplication &instance = running.front();
    // connected needs nothing, launchConfigured only waits, and requiresRestart quits and reopens;
    // every other state fails as unavailable.
    switch (installation.connection(instance, to, *socket)) {
    case Connection::connected: co_return;
    case Connection::launchConfigured:
        run.checking();
        co_await run.waitForConnection(instance);
        co_return;
    case Connection::requiresRestart: co_await run.quit(instance); co_return;
    case Connection::notRunning:
    case Connection::unknown: break;
    }
    fail(Reason::unavailable);
}

} // namespace

QCoro::Task<void> CodexDesktopInstallation::restart(QString to, std::optional<QString> verifiedConnectPath,
                                                    bool mayReopen, std::stop_token token,
                                                    std::function<void()> checking,
                                                    std::function<bool()> stillCurrent) const
{
    // The installation is copied into the coroutine, so the caller's object may go away while the
    // task runs.
    return runRestart(*this, std::move(to), std::move(verifiedConnectPath), mayReopen, std::move(token),
                      std::move(checking), std::move(stillCurrent));
}

} // namespace veltrano

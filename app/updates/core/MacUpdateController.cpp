/*
 * Tracks the newest release for one relay and the download of its package. The constructor
 * restores a cached release from the user defaults. check() runs a coroutine that fetches from the
 * ReleaseSource and publishes m_available, m_state and m_error through m_changes scopes.
 * download() runs a second coroutine that reports progress and ends in a downloaded or available
 * state. Startup callers queue actions in m_afterStartup; finishStartup() runs them once the check
 * completes or the startup gate elapses, whichever comes first. The version codes marked seen and
 * prompted are kept under the relay's key and drive unread() and ordinaryPromptCode().
 */
#include "MacUpdateController.h"

#include "ReleaseClient.h"
#include "UpdatesLog.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/UserDefaults.h"
#include "shared/ErrorDescription.h"

#include <QFileInfo>
#include <QPointer>

namespace veltrano {

namespace {

// Only the version code and the checksum decide sameness; other fields are ignored.
bool sameRelease(const MacRelease &a, const MacRelease &b)
{
    return a.versionCode == b.versionCode && a.sha256 == b.sha256;
}

} // namespace

// Owns the ReleaseClient that serves as the source when none is injected.
struct MacUpdateController::Defaults {
    ReleaseClient client;
};

// Each factory fills only the field its kind carries.
MacUpdateController::State MacUpdateController::State::available(MacRelease release)
{
    State state(Kind::available);
    state.m_release = std::move(release);
    return state;
}

MacUpdateController::State MacUpdateController::State::downloading(double fraction)
{
    State state(Kind::downloading);
    state.m_fraction = fraction;
    return state;
}

MacUpdateController::State MacUpdateController::State::downloaded(QUrl location)
{
    State state(Kind::downloaded);
    state.m_location = std::move(location);
    return state;
}

MacUpdateController::State MacUpdateController::State::failed(QString message)
{
    State state(Kind::failed);
    state.m_message = std::move(message);
    return state;
}

// Passes no clock or source, so the system clock and the owned client are used.
MacUpdateController::MacUpdateController(QString relay, UserDefaults &defaults,
                                         std::optional<qint64> installed, QString version, QObject *parent)
    : MacUpdateController(std::move(relay), defaults, installed, std::move(version),
                          std::make_unique<Defaults>(), nullptr, nullptr, parent)
{
}

// Nothing is owned here, so the injected source must be used; the delegated constructor takes it
// because it is non-null.
MacUpdateController::MacUpdateController(QString relay, UserDefaults &defaults,
                                         std::optional<qint64> installed, QString version, Clock &clock,
                                         ReleaseSource &source, QObject *parent)
    : MacUpdateController(std::move(relay), defaults, installed, std::move(version), nullptr, &clock, &source,
                          parent)
{
}

// When no source is given, m_owned must be non-null, because m_source binds to its client.
MacUpdateController::MacUpdateController(QString relay, UserDefaults &defaults,
                                         std::optional<qint64> installed, QString version,
                                         std::unique_ptr<Defaults> owned, Clock *clock, ReleaseSource *source,
                                         QObject *parent)
    : QObject(parent), m_version(std::move(version)), m_installed(installed), m_relay(std::move(relay)),
      m_defaults(defaults), m_key(QStringLiteral("Veltrano.update.macos.") + m_relay),
      m_owned(std::move(owned)), m_clock(clock ? *clock : SystemClock::instance()),
      m_source(source ? *source : m_owned->client)
{
    // Missing values read as 0, so any version code above 0 counts as not yet seen or prompted.
    m_seen = m_defaults.integerValue(m_key + QStringLiteral(".seen")).value_or(0);
    m_prompted = m_defaults.integerValue(m_key + QStringLiteral(".prompted")).value_or(0);
    // Without a known installed build, no cached release is restored.
    if (!m_installed)
        return;
    const auto stored = m_defaults.dataValue(m_key);
    if (!stored)
        return;
    try {
        MacRelease release = MacRelease::cached(*stored, m_relay);
        // A cached release at or below the installed build is ignored, and the state keeps its
        // default.
        if (*m_installed < release.versionCode) {
            m_available = release;
            m_state = State::available(std::move(release));
        }
    } catch (const std::exception &) {
        // A cache that no longer validates (another relay, an older format) is left alone.
    }
}

MacUpdateController::~MacUpdateController()
{
    // The tasks unwind at their current wait while everything they use still exists.
    m_downloadTask.cancel();
    m_checkTask.cancel();
    m_refreshTimer.cancel();
    m_timer.cancel();
}

// "412" gives 412, "+7" gives 7 and "-3" gives -3. "", "+", "1.2" and " 5" give none.
std::optional<qint64> MacUpdateController::parseBuildNumber(const QString &text)
{
    // An optional sign and ASCII digits, checked by hand: every start reads the installed build, and
    // a regular expression would load and compile the whole pattern engine for this alone.
    const qsizetype digits = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    // A sign with no digits after it is rejected.
    if (text.size() == digits)
        return std::nullopt;
    for (qsizetype i = digits; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Digit strings too large for qint64 fail here.
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<qint64> MacUpdateController::installedBuild(const Bundle &bundle)
{
    const auto text = bundle.infoString(QStringLiteral("CFBundleVersion"));
    if (!text)
        return std::nullopt;
    return parseBuildNumber(*text);
}

QString MacUpdateController::installedVersion(const Bundle &bundle)
{
    // A bundle without a short version string shows "未知".
    return bundle.infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("未知"));
}

// Required only when the release names a minimum supported build above the installed one. For
// example, installed 100 with minimum 120 is required; a release with no minimum never is.
bool MacUpdateController::isRequired() const
{
    return m_installed && m_available && m_available->minimumSupportedVersionCode &&
           *m_installed < *m_available->minimumSupportedVersionCode;
}

// For example, available 205 with seen 200 is unread. With no release, the comparison is 0 against
// seen.
bool MacUpdateController::unread() const
{
    return (m_available ? m_available->versionCode : 0) > m_seen;
}

// Returns a code only when it is above both marks. Available 205 with seen 200 and prompted 205
// returns none.
std::optional<qint64> MacUpdateController::ordinaryPromptCode() const
{
    if (m_isWaiting || isRequired() || !m_available)
        return std::nullopt;
    const qint64 code = m_available->versionCode;
    if (code > m_seen && code > m_prompted)
        return code;
    return std::nullopt;
}

// Opens no scope of its own: callers are already inside one. The seen mark only moves upward.
void MacUpdateController::markSeenQuietly()
{
    if (m_available && m_available->versionCode > m_seen) {
        m_changes.publish(m_seen, m_available->versionCode);
        m_defaults.setInteger(m_key + QStringLiteral(".seen"), m_seen);
    }
}

void MacUpdateController::markSeen()
{
    const auto scope = m_changes.scope();
    markSeenQuietly();
}

// The prompted mark, like the seen mark, only moves upward.
void MacUpdateController::markPrompted(qint64 versionCode)
{
    const auto scope = m_changes.scope();
    if (versionCode > m_prompted) {
        m_changes.publish(m_prompted, versionCode);
        m_defaults.setInteger(m_key + QStringLiteral(".prompted"), m_prompted);
    }
}

// A manual check marks the known release seen now, and again when the check completes, so that a
// release this check finds also counts as seen. This happens even when a check is already running,
// whose completion then does the second marking.
void MacUpdateController::check(bool manual)
{
    const auto scope = m_changes.scope();
    if (manual) {
        markSeenQuietly();
        m_markOnCompletion = true;
    }
    if (m_checking)
        return;
    // With no installed build, only a manual check reports a failure; an automatic one returns
    // silently.
    if (!m_installed) {
        if (manual)
            m_changes.publish(m_state, State::failed(QStringLiteral("无法读取当前版本号。")));
        return;
    }
    m_checking = true;
    // The last error is cleared. "Checking" is shown only when no release is known, so a known
    // release stays offered while the check runs.
    m_changes.publish(m_error, std::nullopt);
    if (!m_available)
        m_changes.publish(m_state, State::checking());
    m_checkTask.start([this, installed = *m_installed](std::stop_token t) { return runCheck(t, installed); });
}

QCoro::Task<void> MacUpdateController::runCheck(std::stop_token stop, qint64 installed)
{
    std::optional<MacRelease> fetched;
    std::optional<QString> failure;
    try {
        // The stop token is tested after each wait, so a cancelled check applies nothing.
        co_await nextTurn(stop);
        if (stop.stop_requested())
            co_return;
        fetched = co_await m_source.fetch(m_relay, stop);
    } catch (const Cancelled &) {
        co_return;
    } catch (...) {
        // Any other exception becomes a failure message.
        failure = describe(std::current_exception());
    }
    if (stop.stop_requested())
        co_return;
    {
        const auto scope = m_changes.scope();
        if (failure) {
            qCDebug(lcUpdates) << "check failed";
            applyCheckFailure(*failure);
        } else {
            applyCheckResult(fetched, installed);
        }
        // The flags are reset inside the scope, together with the published result.
        m_checking = false;
        m_completedCheck = true;
        m_markOnCompletion = false;
    }
    // Called outside the scope, so queued actions run after the result is published. A completed
    // check releases them before the gate elapses.
    finishStartup();
}

void MacUpdateController::applyCheckResult(const std::optional<MacRelease> &fetched, qint64 installed)
{
    // A fetch with no cacheable release removes the stored entry, so a stale cache is not restored
    // at the next start.
    const std::optional<QByteArray> data = fetched ? fetched->cacheData() : std::nullopt;
    if (data)
        m_defaults.setData(m_key, *data);
    else
        m_defaults.remove(m_key);
    std::optional<MacRelease> next;
    if (fetched && installed < fetched->versionCode)
        next = fetched;
    // Copied before the publish replaces m_available, for the comparison below.
    const std::optional<MacRelease> previous = m_available;
    m_changes.publish(m_available, next);
    if (m_markOnCompletion)
        markSeenQuietly();
    qCDebug(lcUpdates) << "check found" << (next ? next->versionCode : 0);
    // While a download runs, the state stays "downloading"; applyDownloadEnd settles it.
    if (m_downloading)
        return;
    if (!next) {
        m_changes.publish(m_state, State::current());
        return;
    }
    // The package already downloaded is still the one announced.
    if (previous && sameRelease(*previous, *next) && m_state.kind() == State::Kind::downloaded &&
        QFileInfo::exists(m_state.location().toLocalFile()))
        return;
    // A different release, or a downloaded file that has since been deleted, falls back to
    // "available".
    m_changes.publish(m_state, State::available(*next));
}

// The error is always published. The state turns "failed" only when no release is known, so a
// cached release stays offered.
void MacUpdateController::applyCheckFailure(const QString &message)
{
    m_changes.publish(m_error, message);
    if (!m_available)
        m_changes.publish(m_state, State::failed(message));
}

void MacUpdateController::waitForCheck(bool showWaiting)
{
    const auto scope = m_changes.scope();
    if (showWaiting)
        m_changes.publish(m_isWaiting, true);
    // The gate starts only once; repeated calls do not restart its clock.
    if (!m_timerRunning) {
        m_timerRunning = true;
        m_timer.start([this](std::stop_token t) { return runGate(t); });
    }
}

// When the gate elapses, startup finishes even if the check is still running.
QCoro::Task<void> MacUpdateController::runGate(std::stop_token stop)
{
    try {
        co_await m_clock.sleep(kStartupGate, stop);
    } catch (const Cancelled &) {
        co_return;
    }
    if (stop.stop_requested())
        co_return;
    finishStartup();
}

void MacUpdateController::finishStartup()
{
    std::vector<Action> actions;
    {
        const auto scope = m_changes.scope();
        // A check that ends first cancels the gate so it does not finish startup a second time.
        if (m_timerRunning) {
            m_timerRunning = false;
            m_timer.cancel();
        }
        m_changes.publish(m_isWaiting, false);
        // The swap empties the queue before the actions run, so an action that queues another does
        // not run in this pass.
        actions.swap(m_afterStartup);
    }
    for (const Action &action : actions)
        action();
}

// Runs once only. It is skipped after a completed check or without an installed build. A required
// update is not held behind the waiting state, but it is still checked.
void MacUpdateController::beginInteractive()
{
    if (m_beganInteractive)
        return;
    m_beganInteractive = true;
    if (m_completedCheck || !m_installed)
        return;
    if (!isRequired())
        waitForCheck(true);
    check(false);
}

void MacUpdateController::whenInteractiveReady(bool refresh, Action action)
{
    if (!m_beganInteractive) {
        beginInteractive();
    } else if (refresh && !m_isWaiting && !isRequired() && m_installed) {
        waitForCheck(true);
        check(false);
    }
    // Deferred while waiting, otherwise run at once.
    if (m_isWaiting)
        m_afterStartup.push_back(std::move(action));
    else
        action();
}

// Without an installed build the action runs at once. With a required update it is dropped and
// only a check starts.
void MacUpdateController::whenStartupAgentReady(Action action)
{
    if (!m_installed) {
        action();
        return;
    }
    if (isRequired()) {
        check(false);
        return;
    }
    // Checked again when run, because the check may have found a required release meanwhile.
    m_afterStartup.push_back([self = QPointer<MacUpdateController>(this), action = std::move(action)] {
        if (self && !self->isRequired())
            action();
    });
    // The gate starts without setting m_isWaiting, so whenInteractiveReady does not defer its own
    // actions on this account.
    waitForCheck(false);
    check(false);
}

void MacUpdateController::setActive(bool active)
{
    // Activating checks at once and starts the periodic refresh. Repeated activation or
    // deactivation does nothing.
    if (active && !m_refreshRunning) {
        check(false);
        m_refreshRunning = true;
        m_refreshTimer.start([this](std::stop_token t) { return runRefresh(t); });
    } else if (!active && m_refreshRunning) {
        m_refreshRunning = false;
        m_refreshTimer.cancel();
    }
}

QCoro::Task<void> MacUpdateController::runRefresh(std::stop_token stop)
{
    for (;;) {
        try {
            co_await m_clock.sleep(kRefreshInterval, stop);
        } catch (const Cancelled &) {
            co_return;
        }
        if (stop.stop_requested())
            co_return;
        // A check already running makes this call return early.
        check(false);
    }
}

void MacUpdateController::download(const MacRelease &release)
{
    // Ignored while another download runs, and when the release's version code is not the
    // available one.
    if (m_downloading || !m_available || m_available->versionCode != release.versionCode)
        return;
    const auto scope = m_changes.scope();
    // Setting this keeps applyCheckResult from changing the state during the download.
    m_downloading = release;
    m_changes.publish(m_error, std::nullopt);
    m_changes.publish(m_state, State::downloading(0));
    m_downloadTask.start([this, release](std::stop_token t) { return runDownload(t, release); });
}

QCoro::Task<void> MacUpdateController::runDownload(std::stop_token stop, MacRelease release)
{
    std::optional<QUrl> saved;
    std::optional<QString> failure;
    try {
        co_await nextTurn(stop);
        if (stop.stop_requested())
            co_return;
        const QString folder = m_source.downloadsFolder();
        // The QPointer drops progress reported after the controller is gone.
        const auto progress = [self = QPointer<MacUpdateController>(this)](double fraction) {
            if (self)
                self->applyProgress(fraction);
        };
        saved = co_await m_source.download(release, folder, progress, stop);
    } catch (const Cancelled &) {
        co_return;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    // A stop leaves the state as it is.
    if (stop.stop_requested())
        co_return;
    applyDownloadEnd(release, saved, failure);
}

void MacUpdateController::applyProgress(double fraction)
{
    // Progress only moves forward: 0.4 followed by 0.3 keeps 0.4.
    if (m_state.kind() != State::Kind::downloading || m_state.fraction() >= fraction)
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_state, State::downloading(fraction));
}

void MacUpdateController::applyDownloadEnd(const MacRelease &release, const std::optional<QUrl> &saved,
                                           const std::optional<QString> &failure)
{
    const auto scope = m_changes.scope();
    qCDebug(lcUpdates) << "download ended" << (saved ? "saved" : "failed");
    // A release withdrawn during the download leaves the state "current".
    if (!m_available) {
        m_changes.publish(m_state, State::current());
    } else if (saved && sameRelease(*m_available, release)) {
        m_changes.publish(m_state, State::downloaded(*saved));
    } else {
        // A failure publishes its error. A package saved for a superseded release is not used; the
        // new release is offered instead.
        if (!saved)
            m_changes.publish(m_error, failure);
        m_changes.publish(m_state, State::available(*m_available));
    }
    // Cleared last, so later checks may change the state again.
    m_downloading.reset();
}

} // namespace veltrano

#pragma once

#include "app/updates/types/MacRelease.h"
#include "platform/ChangeBatch.h"
#include "platform/TaskHandle.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace veltrano {

class Bundle;
class Clock;
class ReleaseSource;
class UserDefaults;

// The application's one update controller: checks the update manifest on a schedule and on
// request, keeps the newest release above the installed build, remembers what the user has seen
// and been prompted about, holds start-up actions back until the first check has answered (at most
// 3 s) and runs the package download. Main thread only; its tasks run there too and end when the
// controller goes.
class MacUpdateController final : public QObject {
    Q_OBJECT

public:
    // What the update panel shows.
    class State {
    public:
        enum class Kind { available, downloading, downloaded, failed, idle, checking, current };

        State() = default;
        static State available(MacRelease release);
        static State downloading(double fraction);
        static State downloaded(QUrl location);
        static State failed(QString message);
        static State idle() { return State(); }
        static State checking() { return State(Kind::checking); }
        static State current() { return State(Kind::current); }

        Kind kind() const { return m_kind; }
        const std::optional<MacRelease> &release() const { return m_release; }
        double fraction() const { return m_fraction; }
        const QUrl &location() const { return m_location; }
        const QString &message() const { return m_message; }

        bool operator==(const State &) const = default;

    private:
        explicit State(Kind kind) : m_kind(kind) {}

        Kind m_kind = Kind::idle;
        std::optional<MacRelease> m_release;
        double m_fraction = 0;
        QUrl m_location;
        QString m_message;
    };

    using Action = std::function<void()>;

    // `installed` is the installed build number, none when it cannot be read; `defaults` must
    // outlive the controller. Waits go through the system clock, releases come from the update
    // server.
    MacUpdateController(QString relay, UserDefaults &defaults, std::optional<qint64> installed,
                        QString version, QObject *parent = nullptr);
    // The same with another clock and release source, both outliving the controller.
    MacUpdateController(QString relay, UserDefaults &defaults, std::optional<qint64> installed,
                        QString version, Clock &clock, ReleaseSource &source, QObject *parent = nullptr);
    ~MacUpdateController() override;

    // The default arguments taken from a bundle's Info.plist.
    static std::optional<qint64> installedBuild(const Bundle &bundle);
    static QString installedVersion(const Bundle &bundle);
    // A decimal integer: one optional sign, then digits only, within 64 bits.
    static std::optional<qint64> parseBuildNumber(const QString &text);

    const State &state() const { return m_state; }
    bool isWaiting() const { return m_isWaiting; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<MacRelease> &available() const { return m_available; }
    const QString &version() const { return m_version; }
    const std::optional<qint64> &installed() const { return m_installed; }
    const QString &relay() const { return m_relay; }

    // The installed build is below the known release's minimum supported build.
    bool isRequired() const;
    bool blocksInteraction() const { return m_isWaiting || isRequired(); }
    // The known release is above the highest one the user has seen.
    bool unread() const;
    // The release to prompt about in the ordinary way, at most once each.
    std::optional<qint64> ordinaryPromptCode() const;

    void markSeen();
    void markPrompted(qint64 versionCode);
    // The main window opened; only the first call does anything.
    void beginInteractive();
    // Runs `action` now, or once the start-up gate opens while it waits.
    void whenInteractiveReady(bool refresh, Action action);
    // Runs `action` once the first check has answered, unless an update is then required.
    void whenStartupAgentReady(Action action);
    // While active, checks at once and then every 60 s.
    void setActive(bool active);
    void check(bool manual);
    // Downloads the package of `release` when it is the known release and no download runs.
    void download(const MacRelease &release);

    static constexpr std::chrono::seconds kStartupGate{3};
    static constexpr std::chrono::seconds kRefreshInterval{60};

Q_SIGNALS:
    void changed();

private:
    struct Defaults;
    MacUpdateController(QString relay, UserDefaults &defaults, std::optional<qint64> installed,
                        QString version, std::unique_ptr<Defaults> owned, Clock *clock, ReleaseSource *source,
                        QObject *parent);

    void markSeenQuietly();
    void waitForCheck(bool showWaiting);
    void finishStartup();
    void applyCheckResult(const std::optional<MacRelease> &fetched, qint64 installed);
    void applyCheckFailure(const QString &message);
    void applyProgress(double fraction);
    void applyDownloadEnd(const MacRelease &release, const std::optional<QUrl> &saved,
                          const std::optional<QString> &failure);

    QCoro::Task<void> runCheck(std::stop_token stop, qint64 installed);
    QCoro::Task<void> runGate(std::stop_token stop);
    QCoro::Task<void> runRefresh(std::stop_token stop);
    QCoro::Task<void> runDownload(std::stop_token stop, MacRelease release);

    // Announces changed() once per operation in which a published value changed.
    ChangeBatch m_changes{[this] { Q_EMIT changed(); }};
    State m_state;
    bool m_isWaiting = false;
    std::optional<QString> m_error;
    std::optional<MacRelease> m_available;
    qint64 m_seen = 0;
    qint64 m_prompted = 0;
    QString m_version;
    std::optional<qint64> m_installed;
    QString m_relay;
    UserDefaults &m_defaults;
    QString m_key;
    bool m_checking = false;
    bool m_markOnCompletion = false;
    bool m_completedCheck = false;
    bool m_beganInteractive = false;
    std::vector<Action> m_afterStartup;
    std::optional<MacRelease> m_downloading;

    std::unique_ptr<Defaults> m_owned; // the system clock and release client when none is given
    Clock &m_clock;
    ReleaseSource &m_source;

    // Last, so that the tasks end before anything they use goes.
    bool m_timerRunning = false;
    bool m_refreshRunning = false;
    TaskHandle m_timer;
    TaskHandle m_refreshTimer;
    TaskHandle m_checkTask;
    TaskHandle m_downloadTask;
};

} // namespace veltrano

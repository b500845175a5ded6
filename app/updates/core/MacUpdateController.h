#pragma once

#include "app/updates/types/MacRelease.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano {

class Bundle;
class UserDefaults;

// The application's one update controller.
class MacUpdateController final : public QObject {
    Q_OBJECT

public:
    // What the update panel shows.
    class State {
    public:
        enum class Kind { available, downloading, downloaded, failed, idle, checking, current };

        State() = default;
        static State available(MacRelease release);
        static State idle() { return State(); }

        Kind kind() const { return m_kind; }
        const std::optional<MacRelease> &release() const { return m_release; }
        double fraction() const { return m_fraction; }
        const QUrl &location() const { return m_location; }
        const QString &message() const { return m_message; }

        bool operator==(const State &) const = default;

    private:
        Kind m_kind = Kind::idle;
        std::optional<MacRelease> m_release;
        double m_fraction = 0;
        QUrl m_location;
        QString m_message;
    };

    // `installed` is the installed build number, none when it cannot be read; `defaults` must
    // outlive the controller.
    MacUpdateController(QString relay, UserDefaults &defaults, std::optional<qint64> installed,
                        QString version, QObject *parent = nullptr);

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

Q_SIGNALS:
    void changed();

private:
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
};

} // namespace veltrano

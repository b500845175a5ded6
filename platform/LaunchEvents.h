#pragma once

#include "Clock.h"
#include "SingleInstance.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace veltrano {

// The event a launch carries, in place of the launching Apple event: the application was opened
// (as a login item or not), or it was opened for URLs of its scheme.
struct LaunchEvent {
    enum class Kind { openApplication, openUrls };

    Kind kind = Kind::openApplication;
    bool loginItem = false; // openApplication only
    QStringList urls;       // openUrls only, in argument order
    bool operator==(const LaunchEvent &) const = default;
};

// What the arguments of one launch (after the program name) say.
struct LaunchArguments {
    std::optional<LaunchEvent> event;
    bool startService = false; // "--start-service" is among them
    bool operator==(const LaunchArguments &) const = default;
};

// Launch events on Linux: the arguments of the first launch, the arguments that later launches
// hand to the running instance, and the desktop entry through which the desktop opens the
// application's URLs. Main thread only.
class LaunchEvents final : public QObject {
    Q_OBJECT

public:
    static constexpr auto kScheme = "veltrano";
    static constexpr auto kStartServiceSwitch = "--start-service";
    // The desktop entry's file name in <home>/.local/share/applications.
    static constexpr auto kDesktopEntryName = "com.veltrano.macos.desktop";

    // `loginSwitch` is the switch that the login item's autostart entry puts on its command line.
    LaunchEvents(QString bundlePath, QString loginSwitch, QObject *parent = nullptr);

    // A URL argument opens URLs; otherwise the launch opens the application, as a login item when
    // `loginSwitch` is among the arguments. Unknown arguments are ignored.
    static LaunchArguments parse(const QStringList &arguments, const QString &loginSwitch);
    // An argument that is a URL of our scheme (its scheme compared without case).
    static bool isSchemeUrl(const QString &argument);

    // Hands `arguments` to the running instance of the bundle at `bundlePath`; false when none
    // runs. Needs no event loop: a later launch calls it first. Throws SystemError when an
    // instance holds the lock but does not take them.
    static bool handOver(const QString &bundlePath, const QStringList &arguments);
    // Becomes the one instance of the bundle. False when another instance runs: `arguments` were
    // then handed to it and this process should end. Throws SystemError when neither works.
    bool becomeInstance(const QStringList &arguments);

    // The desktop entry text that opens `executable` with a URL.
    static QString desktopEntry(const QString &executable);
    static QString desktopEntryPath(const QString &home);
    // `argument` quoted for an Exec line, with the string escaping of the entry's values.
    static QString execArgument(const QString &argument);
    // Writes the entry when it is missing or differs, then makes it the scheme's handler through
    // xdg-mime when the handler is another one. Failures are logged and otherwise ignored.
    static QCoro::Task<void> keepDesktopEntry(Clock &clock, QString executable, QString home,
                                              std::stop_token token);

Q_SIGNALS:
    // A later launch with URLs.
    void urlsOpened(const QStringList &urls);
    // A later launch without URLs.
    void reopened();

private:
    void received(const QStringList &arguments);

    QString m_bundlePath;
    QString m_loginSwitch;
    SingleInstance m_instance;
};

} // namespace veltrano

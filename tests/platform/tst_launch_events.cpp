/*
 * Tests LaunchEvents. parse maps command-line arguments to a LaunchArguments that holds an
 * optional LaunchEvent and a start-service flag. execArgument quotes an executable path for a
 * desktop entry's Exec line. The last test runs keepDesktopEntry against the real xdg-mime in a
 * temporary home. It checks that the entry is written and registered as the scheme handler when
 * missing, left alone when current, and restored when stale or displaced.
 */
#include "platform/Clock.h"
#include "platform/LaunchEvents.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace veltrano;

Q_DECLARE_METATYPE(veltrano::LaunchArguments)

namespace {

// The login switch is handed to parse, so only this exact spelling sets the login flag;
// "login-item" without dashes is ignored in parse_data.
const QString kLoginSwitch = QStringLiteral("--login-item");

// Builds the expected value from an event and the start-service flag, which keeps the parse_data
// rows short.
LaunchArguments launch(std::optional<LaunchEvent> event, bool startService)
{
    return LaunchArguments{std::move(event), startService};
}

// Returns the file's inode number, or 0 when stat fails. desktopEntryKeptInTemporaryHome compares
// two readings taken around a second keepDesktopEntry call.
ino_t inode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class LaunchEventsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<LaunchArguments>("expected");
        using Kind = LaunchEvent::Kind;
        // With no URL the event opens the application, and the second field records whether
        // --login-item was given.
        const LaunchEvent open{Kind::openApplication, false, {}};
        const LaunchEvent login{Kind::openApplication, true, {}};
        QTest::newRow("nothing") << QStringList() << launch(open, false);
        QTest::newRow("service") << QStringList{"--start-service"} << launch(open, true);
        QTest::newRow("login item") << QStringList{"--login-item"} << launch(login, false);
        QTest::newRow("login item and service")
            << QStringList{"--login-item", "--start-service"} << launch(login, true);
        // A URL with the veltrano scheme, in any letter case, turns the event into openUrls,
        // carrying the URLs exactly as written and in order. The login flag is then false even if
        // the switch was given, while --start-service is still honoured.
        QTest::newRow("launcher URL")
            << QStringList{"veltrano://launch"}
            << launch(LaunchEvent{Kind::openUrls, false, {"veltrano://launch"}}, false);
        QTest::newRow("URL with the switch, kept as written")
            << QStringList{"--start-service", "VELTRANO://launch/"}
            << launch(LaunchEvent{Kind::openUrls, false, {"VELTRANO://launch/"}}, true);
        QTest::newRow("URL wins over the login switch")
            << QStringList{"--login-item", "veltrano://other", "veltrano://launch"}
            << launch(LaunchEvent{Kind::openUrls, false, {"veltrano://other", "veltrano://launch"}}, false);
        // Only the scheme counts: an https URL naming the same host is ignored, and so are
        // switches that merely resemble the known ones.
        QTest::newRow("another scheme is no URL of ours")
            << QStringList{"https://veltrano.example"} << launch(open, false);
        QTest::newRow("unknown switches ignored")
            << QStringList{"--start-services", "-x", "login-item"} << launch(open, false);
    }
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(LaunchArguments, expected);
        QCOMPARE(LaunchEvents::parse(arguments, kLoginSwitch), expected);
    }

    void execArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/opt/Veltrano.app/Contents/MacOS/Veltrano"
                               << "\"/opt/Veltrano.app/Contents/MacOS/Veltrano\"";
        QTest::newRow("space") << "/home/a b/Veltrano"
                               << "\"/home/a b/Veltrano\"";
        // Inside the quotes ", `, $ and \ take a backslash; the value's own escaping doubles every backslash.
        QTest::newRow("quote and dollar") << "/x\"$y"
                                          << "\"/x\\\\\"\\\\$y\"";
        // One backslash becomes two inside the quotes, and the value-level escaping doubles both,
        // giving four.
        QTest::newRow("backslash") << "/x\\y"
                                   << "\"/x\\\\\\\\y\"";
        // A percent sign is doubled because a single % starts a field code, such as the %u that
        // the entry appends.
        QTest::newRow("percent") << "/100%/V"
                                 << "\"/100%%/V\"";
    }
    void execArgument()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(LaunchEvents::execArgument(argument), quoted);
    }

    // The real xdg-mime, in a home of our own.
    void desktopEntryKeptInTemporaryHome()
    {
        // Skips rather than fails where xdg-mime is absent, since the test relies on its real
        // behaviour.
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            QSKIP("xdg-mime is not installed (scripts/setup.sh installs xdg-utils)");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // HOME points at the temporary directory and the XDG and desktop variables are cleared, so
        // xdg-mime and desktopEntryPath fall back to their defaults under that home.
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        // The path contains a space, so the Exec line must quote it.
        const QString executable =
            home.path() + QStringLiteral("/My Apps/Veltrano.app/Contents/MacOS/Veltrano");
        const QString entry = LaunchEvents::desktopEntryPath(home.path());
        QCOMPARE(entry,
                 home.path() + QStringLiteral("/.local/share/applications/com.veltrano.macos.desktop"));

        // Missing: written and registered.
        keep(executable, home.path());
        const QByteArray text = test::readFile(entry);
        QVERIFY(text.contains("MimeType=x-scheme-handler/veltrano;\n"));
        QVERIFY(text.contains("Exec=\"" + QFile::encodeName(executable) + "\" %u\n"));
        QCOMPARE(handler(), QStringLiteral("com.veltrano.macos.desktop"));

        // Unchanged: nothing is written again.
        const ino_t first = inode(entry);
        keep(executable, home.path());
        QCOMPARE(inode(entry), first);

        // Stale: another copy's entry and another handler are replaced.
        test::writeFile(entry, LaunchEvents::desktopEntry(QStringLiteral("/elsewhere/Veltrano")).toUtf8());
        test::writeFile(home.path() + QStringLiteral("/.local/share/applications/other.desktop"),
                        "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
                        "MimeType=x-scheme-handler/veltrano;\n");
        // Makes other.desktop the default handler, and the next check confirms it. The keep call
        // that follows must then both rewrite the entry and take the scheme back.
        QCOMPARE(QProcess::execute(QStringLiteral("xdg-mime"),
                                   {"default", "other.desktop", "x-scheme-handler/veltrano"}),
                 0);
        QCOMPARE(handler(), QStringLiteral("other.desktop"));
        keep(executable, home.path());
        // The entry comes back byte for byte as it was first written.
        QCOMPARE(test::readFile(entry), text);
        QCOMPARE(handler(), QStringLiteral("com.veltrano.macos.desktop"));
    }

private:
    // Runs keepDesktopEntry with the system clock and a default-constructed last argument, and
    // requires the task to finish.
    static void keep(const QString &executable, const QString &home)
    {
        const auto task = LaunchEvents::keepDesktopEntry(SystemClock::instance(), executable, home, {});
        QVERIFY(test::finishes(task));
    }

    // Asks xdg-mime for the scheme's default handler and returns its standard output with the
    // surrounding whitespace trimmed.
    static QString handler()
    {
        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/veltrano"});
        query.waitForFinished();
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }
};

QTEST_GUILESS_MAIN(LaunchEventsTest)
#include "tst_launch_events.moc"

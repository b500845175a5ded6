// Run as root, no instance of the user's is visible: nothing may be concluded from that.
#include "shared/CodexDesktopInstallation.h"
#include "shared/CodexLoginState.h"
#include "support/FakeApplicationServices.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace veltrano;
using Connection = CodexDesktopConnection;
using Reason = CodexDesktopInstallation::RestartFailure::Reason;
// Registers the connection enum so QCOMPARE can print it when a comparison fails.
Q_DECLARE_METATYPE(veltrano::CodexDesktopConnection)

namespace {

// Awaits the task and stores only the reason of a RestartFailure; any other exception propagates,
// and a task that succeeds leaves `reason` empty, so the later QCOMPARE against a reason then
// fails.
QCoro::Task<void> failureOf(QCoro::Task<void> &task, std::optional<Reason> &reason)
{
    try {
        co_await task;
    } catch (const CodexDesktopInstallation::RestartFailure &failure) {
        reason = failure.reason();
    }
}

} // namespace

class TestCodexDesktopRoot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void neitherNotRunningNorReopened()
    {
        // The case is skipped unless either the real or the effective user id is 0.
        if (::getuid() != 0 && ::geteuid() != 0)
            QSKIP("only meaningful when the suite runs as root");
        QTemporaryDir dir;
        // Building every path from the canonical form keeps symlinked components out of the
        // bundle, home and socket paths used below.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QString home = root + QStringLiteral("/h");
        const QString bundle = root + QStringLiteral("/Codex.app");
        const QString executable = bundle + QStringLiteral("/Contents/MacOS/Codex");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.codex")));
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")));
        // This version and build are exactly the pair the login-state suite marks as supported, so
        // the bundle is located as a supported desktop installation.
        test::writeInfoPlist(bundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.openai.codex")},
                              {QStringLiteral("CFBundleExecutable"), QStringLiteral("Codex")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("26.1201.41126")},
                              {QStringLiteral("CFBundleVersion"), QStringLiteral("33981")}});
        // The helper is copied to the bundle's executable path, so the process started below runs
        // from inside the fake bundle.
        QVERIFY(QFile::copy(QStringLiteral(CODEX_PROCESS_HELPER), executable));

        const QString codexHome = home + QStringLiteral("/.codex");
        // The dereference relies on the temporary path passing the endpoint rules tested
        // elsewhere: ASCII without spaces or colons, and at most 103 bytes in all.
        const QString endpoint = *CodexLoginState::endpoint(
            codexHome + QStringLiteral("/app-server-control/app-server-control.sock"), codexHome);
        test::FakeApplicationRegistry registry;
        registry.path = bundle;
        test::RecordingWorkspace workspace;
        CodexDesktopServices services = CodexDesktopServices::system();
        services.registry = &registry;
        services.workspace = &workspace;
        services.home = home;
        // The lambda keeps a pointer, not a copy; `endpoint` lives until the end of this function,
        // which outlasts every await of the task.
        const QString *expected = &endpoint;
        services.launchEndpoint = [expected](std::stop_token) -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> value = *expected;
            co_return value;
        };
        const auto installation = CodexDesktopInstallation::locate(services);
        QVERIFY(installation);

        // The instance runs with HOME set to the fake home and a minimal PATH; waiting for its
        // first output ensures it is running before the connection is queried.
        QProcess instance;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        instance.setProcessEnvironment(environment);
        instance.start(executable, QStringList());
        QVERIFY(instance.waitForReadyRead(5000));

        // The state of an instance that cannot be seen is reported as unknown, not as not running.
        QCOMPARE(installation->connection(endpoint, std::nullopt), Connection::unknown);
        auto task = installation->restart(endpoint, std::nullopt, true, std::stop_token());
        QVERIFY(test::finishes(task));
        std::optional<Reason> reason;
        failureOf(task, reason);
        // The restart must fail as unavailable, without opening the app or asking it to terminate.
        QCOMPARE(reason, Reason::unavailable);
        QCOMPARE(workspace.opens, 0);
        QCOMPARE(workspace.terminateRequests, 0);

        // The helper is ended by closing its standard input, and the test waits up to five seconds
        // for it to exit.
        instance.closeWriteChannel();
        QVERIFY(instance.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(TestCodexDesktopRoot)
#include "tst_codex_desktop_root.moc"

/*
 * These tests drive CommandRunner through /bin/sh scripts and check several things: the bytes
 * `command` returns, the AppError or SystemError it throws, and that the data directory is empty
 * afterwards. Each test function gets a fresh temporary root from `init`, with a `data`
 * subdirectory handed to the runner through AppData, and `cleanup` deletes that root. `getenv` is
 * tested against a fake `systemctl` that is put first on PATH, so its listing comes from a file
 * the test writes. Several tests change process-wide state: the signal mask, PATH, an environment
 * variable, or descriptor 50. Scope guards or explicit calls restore it before the test's
 * comparisons.
 */
#include "codex-login/CommandRunner.h"

#include "platform/Errors.h"
#include "shared/AppError.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// Single letter state of a process from /proc, or 0 once it is gone.
char processState(pid_t pid)
{
    // An unreadable file means the process no longer exists, because it has been reaped.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The command name sits in parentheses and may itself contain ')', so the search uses the last
    // one. The state letter follows one space later: in "123 (sh) S ..." the ')' is at index 7 and
    // 'S' is at index 9.
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && end + 2 < stat.size() ? stat.at(end + 2) : 0;
}

} // namespace

class TestCodexLoginRunner : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_data;

    // Hidden and system entries are included, so any file left in the data directory, whatever its
    // name, fails the empty-list comparisons.
    QStringList leftovers() const
    {
        return QDir(m_data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void init()
    {
        // A new QTemporaryDir per test function; resetting the pointer in `cleanup` destroys it,
        // which removes the directory and everything in it.
        m_root = std::make_unique<QTemporaryDir>();
        m_data = m_root->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(m_data));
    }
    void cleanup() { m_root.reset(); }

    void outputAndFailures_data()
    {
        // An empty `error` means the call must succeed and return exactly `output`. Otherwise the
        // AppError message must equal `error`, and `output` is not checked.
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing printed") << ":" << 5000 << QByteArray() << QString();
        QTest::newRow("one line feed") << "printf '\\n'" << 5000 << QByteArray("\n") << QString();
        // The script prints 70000 bytes, and only the first 65536 come back.
        QTest::newRow("cut at 65,536 bytes")
            << "head -c 70000 /dev/zero | tr '\\0' x" << 5000 << QByteArray(65536, 'x') << QString();
        // A nonzero exit fails the call even though the script printed a line.
        QTest::newRow("exit 3 whatever it printed")
            << "echo value; exit 3" << 5000 << QByteArray() << QStringLiteral("Codex 登录助手命令未完成。");
        QTest::newRow("killed by a signal")
            << "kill -KILL $$" << 5000 << QByteArray() << QStringLiteral("Codex 登录助手命令未完成。");
        // The 200 ms limit expires long before the 30-second sleep ends.
        QTest::newRow("past the deadline") << "echo early; exec sleep 30" << 200 << QByteArray()
                                           << QStringLiteral("准备 Codex 本机服务超时。");
        // The signals the agent holds for its pass are not held for its children.
        QTest::newRow("an empty signal mask") << "exec grep SigBlk /proc/self/status" << 5000
                                              << QByteArray("SigBlk:\t0000000000000000\n") << QString();
    }
    void outputAndFailures()
    {
        QFETCH(QString, script);
        QFETCH(int, limitMs);
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        // Run as the agent runs them: with the termination signals held.
        sigset_t held;
        sigemptyset(&held);
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&held, number);
        sigset_t before;
        // The previous mask is kept so the guard can restore it on every way out of this function,
        // including a failed QCOMPARE returning early.
        QCOMPARE(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);
        const auto release = qScopeGuard([&before] { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); });
        const CommandRunner runner{AppData(m_data)};
        try {
            const QByteArray printed =
                runner.command(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, std::nullopt,
                               std::chrono::milliseconds(limitMs));
            // Reaching this line with a non-empty `error` means an expected failure did not
            // happen.
            QVERIFY2(error.isEmpty(), "the command did not fail");
            QCOMPARE(printed, output);
        } catch (const AppError &failure) {
            // If an unexpected AppError is thrown, its message is compared with the empty `error`
            // and the test fails there.
            QCOMPARE(failure.message(), error);
        }
        // This check runs on both the success and the failure path.
        QCOMPARE(leftovers(), QStringList());
    }

    // The child past its limit gets SIGTERM; it is not waited for.
    void deadlineTerminatesTheChild()
    {
        const CommandRunner runner{AppData(m_data)};
        const QString pidFile = m_root->filePath(QStringLiteral("pid"));
        QVERIFY_THROWS_EXCEPTION(
            AppError, runner.command(QStringLiteral("/bin/sh"),
                                     {QStringLiteral("-c"), "echo $$ > '" + pidFile + "'; exec sleep 30"},
                                     std::nullopt, 300ms));
        // Polled, because the file may still be empty just after the call returns.
        QTRY_VERIFY(!test::readFile(pidFile).trimmed().isEmpty());
        const pid_t pid = test::readFile(pidFile).trimmed().toInt();
        // 'Z' is a terminated child that nobody has reaped yet; 0 means /proc no longer has it at
        // all. Either state shows that SIGTERM arrived.
        QTRY_VERIFY(processState(pid) == 'Z' || processState(pid) == 0);
    }

    // Only the three standard streams reach the child, even from a descriptor without close-on-exec.
    void noDescriptorLeaks()
    {
        const int opened = ::open("/dev/null", O_RDONLY);
        // `dup2` creates descriptor 50 without close-on-exec, so only the runner itself can keep
        // it out of the child.
        const int leaked = ::dup2(opened, 50);
        ::close(opened);
        QCOMPARE(leaked, 50);
        const CommandRunner runner{AppData(m_data)};
        const QByteArray listing = runner.command(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("for n in 0 1 2 50; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; true")},
            std::nullopt, 5s);
        ::close(leaked);
        QCOMPARE(listing, QByteArray("0 1 2 ")); // not 50
    }

    void environmentReplacesOurs()
    {
        const CommandRunner runner{AppData(m_data)};
        // The probe variable is set in this process so the test can see whether the child inherits
        // it.
        qputenv("VELTRANO_RUNNER_PROBE", "ours");
        const QByteArray given =
            runner.command(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("echo \"$A|$VELTRANO_RUNNER_PROBE\"")},
                           CommandRunner::Environment{{QStringLiteral("A"), QStringLiteral("b c")}}, 5s);
        // The child sees the given A but not the probe, so a supplied Environment is not merged
        // with this process's environment.
        QCOMPARE(given, QByteArray("b c|\n"));
        // `std::nullopt` makes the child inherit this process's environment instead.
        const QByteArray inherited = runner.command(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("echo \"$VELTRANO_RUNNER_PROBE\"")}, std::nullopt, 5s);
        // Unset before the comparison so that a failing QCOMPARE does not leave the probe in place
        // for later tests.
        qunsetenv("VELTRANO_RUNNER_PROBE");
        QCOMPARE(inherited, QByteArray("ours\n"));
    }

    // The user manager's listing is read whole, however long; only the value is cut, and a listing
    // longer than any real one fails the call rather than hide what it lists last.
    void sessionVariableFromALongListing()
    {
        const QString bin = m_root->filePath(QStringLiteral("bin"));
        const QString listing = m_root->filePath(QStringLiteral("listing"));
        QVERIFY(QDir().mkpath(bin));
        // The fake prints the listing file only when its second argument is `show-environment`;
        // for any other call it prints nothing.
        test::writeFile(bin + QStringLiteral("/systemctl"),
                        "#!/bin/sh\n[ \"$2\" = show-environment ] && cat '" + QFile::encodeName(listing) +
                            "'\n");
        QFile::setPermissions(bin + QStringLiteral("/systemctl"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Prepended so the fake is found ahead of any real `systemctl`. The guard puts the old
        // PATH back even when a check fails.
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });
        const CommandRunner runner{AppData(m_data)};

        // LAST comes after 70000 bytes, so it is found only if the listing is read past 65536
        // bytes. LONG's value is then cut to 65536 characters.
        test::writeFile(listing, "LONG=" + QByteArray(70000, 'x') + "\nLAST=found\n");
        QCOMPARE(runner.getenv(QStringLiteral("LAST")), std::optional(QStringLiteral("found")));
        QCOMPARE(runner.getenv(QStringLiteral("LONG")), std::optional(QString(65536, QLatin1Char('x'))));
        // A name missing from the listing yields an empty optional, not an error.
        QCOMPARE(runner.getenv(QStringLiteral("ABSENT")), std::optional<QString>());

        test::writeFile(listing, "LONG=" + QByteArray(1100000, 'x') + "\nLAST=found\n");
        // A listing of about 1.1 MB is rejected outright instead of being read in part.
        QVERIFY_THROWS_EXCEPTION(AppError, runner.getenv(QStringLiteral("LAST")));
        QCOMPARE(leftovers(), QStringList());
    }

    void launchFailure()
    {
        const CommandRunner runner{AppData(m_data)};
        QVERIFY_THROWS_EXCEPTION(
            SystemError, runner.command(m_root->filePath(QStringLiteral("missing")), {}, std::nullopt, 5s));
        QCOMPARE(leftovers(), QStringList());
    }

    void outputFileCannotBeCreated()
    {
        // The data directory is a path that does not exist, so even `/bin/true` fails with an
        // AppError.
        const CommandRunner runner{AppData(m_root->filePath(QStringLiteral("absent")))};
        QVERIFY_THROWS_EXCEPTION(AppError, runner.command(QStringLiteral("/bin/true"), {}, std::nullopt, 5s));
    }
};

QTEST_GUILESS_MAIN(TestCodexLoginRunner)
#include "tst_codex_login_runner.moc"

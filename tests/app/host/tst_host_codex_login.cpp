// The host controller's side of the Codex login agent: which recorded outcome it takes.
#include "app/host/HostController.h"

#include "platform/UserDefaults.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using OptionalState = std::optional<CodexLoginState::State>;
// Registers the optional login state with Qt's meta-type system so it can serve as a data column
// and be read back by QFETCH.
Q_DECLARE_METATYPE(OptionalState)

namespace {

// Builds the session string from the kernel boot id plus ":c2"; "c2" is the same value the fake
// loginctl prints for show-user.
QString currentSession()
{
    return QString::fromLatin1(test::readFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed()) +
           QStringLiteral(":c2");
}

} // namespace

class TestHostCodexLogin : public QObject {
    Q_OBJECT

private:
    // Holds the fake home, the bin directory and the defaults file; resetting it in cleanup
    // deletes them all.
    std::unique_ptr<QTemporaryDir> m_root;
    // Original HOME and PATH, saved in init and restored in cleanup so one test function's
    // environment never leaks into the next.
    QByteArray m_home;
    QByteArray m_path;

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_home = qgetenv("HOME");
        m_path = qgetenv("PATH");
        qputenv("HOME", QFile::encodeName(m_root->filePath(QStringLiteral("home"))));
        const QString loginctl = m_root->filePath(QStringLiteral("bin/loginctl"));
        QDir().mkpath(QFileInfo(loginctl).path());
        // The fake loginctl answers show-user with c2 and show-session with x11, and prints
        // nothing for any other subcommand.
        test::writeFile(
            loginctl, "#!/bin/sh\ncase \"$1\" in\n show-user) echo c2;;\n show-session) echo x11;;\nesac\n");
        // The script runs only with the owner-execute bit set.
        QFile::setPermissions(loginctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Prepending puts the fake loginctl ahead of any system copy found through the original
        // PATH.
        qputenv("PATH", QFile::encodeName(QFileInfo(loginctl).path()) + ':' + m_path);
    }
    void cleanup()
    {
        qputenv("HOME", m_home);
        qputenv("PATH", m_path);
        m_root.reset();
    }

    // In each row, runtimeOn sets codexLocalRuntime, defaultDirectory chooses the default or a
    // moved data directory, file is the status record ("@S@" becomes the current session) and
    // state is the expected outcome, where empty means the record is ignored.
    void recordedOutcome_data()
    {
        QTest::addColumn<bool>("runtimeOn");
        QTest::addColumn<bool>("defaultDirectory");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<OptionalState>("state");
        const QByteArray ours = "{\"session\":\"@S@\",\"state\":\"prepared\"}";
        QTest::newRow("this session")
            << true << true << ours << OptionalState(CodexLoginState::State::prepared);
        QTest::newRow("another session")
            << true << true << QByteArray("{\"session\":\"x:c9\",\"state\":\"conflict\"}") << OptionalState();
        QTest::newRow("hand-off off") << false << true << ours << OptionalState();
        QTest::newRow("moved data directory") << true << false << ours << OptionalState();
        QTest::newRow("unknown state")
            << true << true << QByteArray("{\"session\":\"@S@\",\"state\":\"odd\"}") << OptionalState();
        QTest::newRow("no file") << true << true << QByteArray() << OptionalState();
    }
    void recordedOutcome()
    {
        QFETCH(bool, runtimeOn);
        QFETCH(bool, defaultDirectory);
        QFETCH(QByteArray, file);
        QFETCH(OptionalState, state);

        const AppData data(defaultDirectory ? AppData::defaultDirectory()
                                            : m_root->filePath(QStringLiteral("moved")));
        data.prepare();
        HostConfiguration configuration;
        configuration.codexLocalRuntime = runtimeOn;
        test::writeFile(data.configuration(), QJsonDocument(configuration.encode()).toJson());
        UserDefaults defaults(m_root->filePath(QStringLiteral("defaults.json")));
        test::FakeClock clock;
        HostController controller(data, Bundle(test::bundlePath()), defaults, clock);
        // The probe is a disabled record for the current session, written before the row's own
        // file.
        const QByteArray probe = "{\"session\":\"" + currentSession().toUtf8() + "\",\"state\":\"disabled\"}";
        const OptionalState before(CodexLoginState::State::disabled);
        if (runtimeOn && defaultDirectory) {
            // Once a record of this session has been taken, the session is known: what follows
            // cannot pass by being early.
            test::writeFile(data.codexLoginStatus(), probe);
            // The comma expression refreshes and then compares, so QTRY_VERIFY keeps refreshing
            // until the disabled state is read; it fails on timeout.
            QTRY_VERIFY((controller.refreshCodexLoginSetup(), controller.codexLoginState() == before));
        }
        // Removes the probe so the "no file" row really finds no record.
        QFile::remove(data.codexLoginStatus());
        if (!file.isEmpty())
            test::writeFile(data.codexLoginStatus(), file.replace("@S@", currentSession().toUtf8()));
        controller.refreshCodexLoginSetup();
        // An ignored record leaves the earlier state in place: for "another session", the x:c9
        // record is skipped and the probe's disabled state remains.
        if (runtimeOn && defaultDirectory)
            QCOMPARE(controller.codexLoginState(), state.has_value() ? state : before);
        else
            QCOMPARE(controller.codexLoginState(), OptionalState());
    }
};

QTEST_GUILESS_MAIN(TestHostCodexLogin)
#include "tst_host_codex_login.moc"

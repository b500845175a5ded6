#include "platform/LoginAgentService.h"

#include "platform/Errors.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using Status = LoginAgentService::Status;
Q_DECLARE_METATYPE(veltrano::LoginAgentService::Status)

namespace {

const QString kUnit = QStringLiteral("com.veltrano.macos.codex-login.service");

} // namespace

class TestLoginAgentService : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QByteArray m_path;
    QString m_helper;

    QString state(const QString &name) const { return m_root->filePath(QStringLiteral("state/") + name); }
    QByteArray calls() const { return test::readFile(state(QStringLiteral("calls"))); }
    SystemdLoginAgentService service() const
    {
        return SystemdLoginAgentService(SystemClock::instance(), kUnit, m_helper,
                                        m_root->filePath(QStringLiteral("home")));
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("state"))));
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("bin"))));
        m_helper = m_root->filePath(QStringLiteral("Veltrano.app/Contents/MacOS/VeltranoCodexLogin"));
        QVERIFY(QDir().mkpath(QFileInfo(m_helper).path()));
        test::writeFile(m_helper, "#!/bin/sh\n");
        QFile::setPermissions(m_helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // systemctl recording its calls; "answer" holds what is-enabled prints, "fail" names a
        // verb that fails.
        const QString script = m_root->filePath(QStringLiteral("bin/systemctl"));
        test::writeFile(script,
                        "#!/bin/sh\nstate='" + QFile::encodeName(m_root->filePath(QStringLiteral("state"))) +
                            "'\necho \"$*\" >> \"$state/calls\"\n"
                            "[ \"$(cat \"$state/fail\" 2>/dev/null)\" = \"$2\" ] && exit 1\n"
                            "if [ \"$2\" = is-enabled ]; then answer=$(cat \"$state/answer\" 2>/dev/null); "
                            "echo \"$answer\"; [ \"$answer\" = enabled ]; exit; fi\nexit 0\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_root->filePath(QStringLiteral("bin"))) + ':' + m_path);
    }
    void cleanup()
    {
        qputenv("PATH", m_path);
        m_root.reset();
    }

    void unitName()
    {
        QCOMPARE(
            SystemdLoginAgentService::unitNameFor(QStringLiteral("com.veltrano.macos.codex-login.plist")),
            kUnit);
    }

    void quoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("word");
        QTest::newRow("plain") << "/opt/Veltrano.app/Contents/MacOS/VeltranoCodexLogin"
                               << QByteArray("\"/opt/Veltrano.app/Contents/MacOS/VeltranoCodexLogin\"");
        QTest::newRow("space") << "/home/u/My Apps/V" << QByteArray("\"/home/u/My Apps/V\"");
        QTest::newRow("specifiers and variables") << "/a%b$c" << QByteArray("\"/a%%b$$c\"");
        QTest::newRow("quote and backslash") << "/a\"b\\c" << QByteArray("\"/a\\\"b\\\\c\"");
        QTest::newRow("utf-8") << QStringLiteral("/应用/V") << QByteArray("\"/\xe5\xba\x94\xe7\x94\xa8/V\"");
    }
    void quoting()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, word);
        QCOMPARE(SystemdLoginAgentService::quotedForSystemd(path), word);
    }

    void status_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("helperPresent");
        QTest::addColumn<Status>("status");
        QTest::newRow("enabled") << QByteArray("enabled") << true << Status::enabled;
        QTest::newRow("disabled") << QByteArray("disabled") << true << Status::notRegistered;
        QTest::newRow("not installed") << QByteArray("not-found") << true << Status::notRegistered;
        QTest::newRow("helper missing") << QByteArray("enabled") << false << Status::notFound;
    }
    void status()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, helperPresent);
        QFETCH(Status, status);
        test::writeFile(state(QStringLiteral("answer")), answer);
        if (!helperPresent)
            QFile::remove(m_helper);
        auto agent = service();
        QCOMPARE(test::await(agent.status({})), status);
    }

    void registerWritesEnablesAndStarts()
    {
        auto agent = service();
        const auto task = agent.registerAgent({});
        QVERIFY(test::finishes(task));
        QCOMPARE(test::readFile(agent.unitPath()), SystemdLoginAgentService::unitFile(m_helper));
        QVERIFY(test::readFile(agent.unitPath()).contains("Type=oneshot\n"));
        QVERIFY(test::readFile(agent.unitPath()).contains("WantedBy=default.target\n"));
        QCOMPARE(calls(), "--user daemon-reload\n--user enable " + kUnit.toUtf8() +
                              "\n--user start --no-block " + kUnit.toUtf8() + "\n");
    }

    void registerFailure()
    {
        test::writeFile(state(QStringLiteral("fail")), "enable");
        auto agent = service();
        QVERIFY_THROWS_EXCEPTION(SystemError, test::await(unitTask(agent)));
    }

    void unregisterDisablesAndRemoves()
    {
        auto agent = service();
        auto registered = agent.registerAgent({});
        QVERIFY(test::finishes(registered));
        QFile::remove(state(QStringLiteral("calls")));
        auto removed = agent.unregisterAgent({});
        QVERIFY(test::finishes(removed));
        QVERIFY(!QFile::exists(agent.unitPath()));
        QCOMPARE(calls(), "--user disable " + kUnit.toUtf8() + "\n--user daemon-reload\n");
    }

    void unregisterFailureKeepsTheUnit()
    {
        auto agent = service();
        auto registered = agent.registerAgent({});
        QVERIFY(test::finishes(registered));
        test::writeFile(state(QStringLiteral("fail")), "disable");
        QVERIFY_THROWS_EXCEPTION(SystemError, test::await(unregisterTask(agent)));
        QVERIFY(QFile::exists(agent.unitPath()));
    }

private:
    static QCoro::Task<bool> unitTask(SystemdLoginAgentService &agent)
    {
        co_await agent.registerAgent({});
        co_return true;
    }
    static QCoro::Task<bool> unregisterTask(SystemdLoginAgentService &agent)
    {
        co_await agent.unregisterAgent({});
        co_return true;
    }
};

QTEST_GUILESS_MAIN(TestLoginAgentService)
#include "tst_login_agent_service.moc"

#include "app/account/AccountServiceStandIn.h"
#include "app/account/core/MacAccountKeychain.h"
#include "app/account/types/MacStoredSession.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/LibsecretStore.h"
#include "shared/HostConfiguration.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace veltrano;
using namespace std::chrono_literals;

namespace {

// The keychain answers through the event loop.
void keychainCall(QCoro::Task<void> call)
{
    test::await([](QCoro::Task<void> awaited) -> QCoro::Task<int> {
        co_await std::move(awaited);
        co_return 0;
    }(std::move(call)));
}

// One real Veltrano process; its delegate's and quit path's log goes to a file we read.
struct Running {
    std::unique_ptr<ChildProcess> child;
    QString log;

    QByteArray text() const { return test::readFile(log); }
    // The log's last lines, as many as a failure message keeps (QtTest cuts a long one at its head).
    QByteArray tail() const
    {
        const QByteArray all = text();
        const qsizetype from = all.indexOf('\n', std::max<qsizetype>(0, all.size() - 800));
        return from < 0 ? all.right(800) : all.mid(from + 1);
    }
    int count(const QByteArray &line) const { return int(text().count(line)); }
    pid_t pid() const { return pid_t(child->pid()); }
};

bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The children of `parent` whose command line contains `word`.
QList<pid_t> childrenRunning(pid_t parent, const QByteArray &word)
{
    QList<pid_t> found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &name : proc.entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> afterName = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (afterName.size() < 2 || afterName.at(1).toInt() != parent)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(word))
            found.append(pid);
    }
    return found;
}

} // namespace

class VeltranoAppTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_runs = 0;

    QString executable() const { return test::bundlePath() + QStringLiteral("/Contents/MacOS/Veltrano"); }
    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString dataDirectory() const { return m_dir.path() + QStringLiteral("/data"); }

    QProcessEnvironment environment(const QMap<QString, QString> &extra) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/run"));
        environment.insert(QStringLiteral("VELTRANO_CONFIG_DIR"), dataDirectory());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(
            QStringLiteral("QT_LOGGING_RULES"),
            QStringLiteral("veltrano.shell.delegate.debug=true\nveltrano.shell.quit.debug=true"));
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            environment.insert(it.key(), it.value());
        return environment;
    }

    Running launch(const QStringList &arguments, const QMap<QString, QString> &extra = {})
    {
        Running running;
        running.child = std::make_unique<ChildProcess>(SystemClock::instance());
        running.log = m_dir.path() + QStringLiteral("/veltrano-%1.log").arg(++m_runs);
        ChildCommand command;
        command.program = executable();
        command.arguments = arguments;
        command.environment = environment(extra);
        command.errorFile = running.log;
        const auto started = running.child->start(command, {});
        [&] { QVERIFY(test::finishes(started)); }();
        return running;
    }

    // A later launch: it hands its arguments over and ends at once.
    void forward(const QStringList &arguments)
    {
        Running later = launch(arguments);
        const ChildExit exit = test::await(later.child->finished({}));
        QVERIFY2(exit.succeeded(), later.text().constData());
        QCOMPARE(later.text(), QByteArray()); // it never became an instance
    }

    static void waitForLine(const Running &running, const QByteArray &line, int count = 1)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(running.count(line) >= count, running.text().constData(),
                                  test::kChildLimitMs);
    }

    static void ended(Running &running)
    {
        const ChildExit exit = test::await(running.child->finished({}));
        QVERIFY2(exit.succeeded(), running.text().constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(home()));
        QVERIFY(QDir().mkpath(m_dir.path() + QStringLiteral("/run")));
        QVERIFY(::chmod(QFile::encodeName(m_dir.path() + QStringLiteral("/run")).constData(), 0700) == 0);
    }

    // The first process is the instance; later ones hand over their arguments and exit.
    void laterLaunchesForwardTheirArguments()
    {
        Running first = launch({});
        // An interactive start opens the window (signed out, nothing else happens).
        waitForLine(first, "open main window");
        QCOMPARE(first.count("start-up origin 0 action 0"), 1);

        forward({QStringLiteral("veltrano://launch")});
        waitForLine(first, "launcher action");
        // Signed out: the launcher's request opens the window on the connection page.
        waitForLine(first, "open main window", 2);

        // Not the launcher URL: ignored. A launch without a URL is a reopen.
        forward({QStringLiteral("veltrano://launch/")});
        forward({});
        waitForLine(first, "open main window", 3);
        QCOMPARE(first.count("launcher request"), 1);
        QCOMPARE(first.count("launcher action"), 1);

        // Nothing runs: SIGINT ends it at once.
        QCOMPARE(::kill(first.pid(), SIGINT), 0);
        ended(first);
        QCOMPARE(first.count("quit requested: now"), 1);
        QVERIFY(QFileInfo::exists(home() +
                                  QStringLiteral("/.local/share/applications/com.veltrano.macos.desktop")));
    }

    // Signed in with a running host service: SIGTERM stops the service first.
    void quitWaitsUntilTheServiceStopped()
    {
        test::AccountServiceStandIn account;
        QVERIFY(account.start());
        // Read once per process: set before anything asks for the keychain service.
        qputenv("VELTRANO_ACCOUNT_ORIGIN", account.origin().toUtf8());
        const MacStoredSession session = signIn(account, QStringLiteral("quit@example.com"));
        LibsecretStore store;
        const MacAccountKeychain keychain(store, QStringLiteral("session"));
        keychainCall(keychain.save(session, {}));
        const auto cleanUp = qScopeGuard([&] { keychainCall(keychain.remove({})); });

        // The host service answers "stop" late, ignores SIGTERM and outlives its input's end, so
        // that an early exit of ours would leave it running.
        const QString scenario = m_dir.path() + QStringLiteral("/scenario.json");
        test::writeFile(
            scenario,
            R"({"commands": {"stop": {"delayMs": 1500}}, "ignoreSigterm": true, "exitOnInputEnd": false})");
        Running running = launch({}, {{QStringLiteral("VELTRANO_ACCOUNT_ORIGIN"), account.origin()},
                                      {QStringLiteral("VELTRANO_STANDIN_SCENARIO"), scenario}});
        const QString status = dataDirectory() + QStringLiteral("/status.json");
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(status) && test::readFile(status).contains("\"online\""),
                                  running.text().constData(), test::kChildLimitMs);
        const QList<pid_t> hosts = childrenRunning(running.pid(), "main.mjs");
        QCOMPARE(hosts.size(), 1);

        const auto killHost = qScopeGuard([&] { ::kill(hosts.first(), SIGKILL); });
        running.child->terminate(); // SIGTERM
        ended(running);
        QVERIFY(!processExists(hosts.first()));
        QCOMPARE(running.count("quit requested: later"), 1);
        // It stopped on its own after answering "stop", before we ended: not killed on our way out.
        const QByteArray hostLog = test::readFile(dataDirectory() + QStringLiteral("/host.log"));
        QVERIFY2(hostLog.contains("received \"stop\"") && hostLog.contains("exiting with 0"),
                 hostLog.constData());
    }

    // A start at login while signed in opens the start-up agent chosen in the settings, although
    // the account's registration at start gets a new host token and restarts the host service
    // while the launch waits (a service that takes its time to stop, as a real one may).
    void loginStartOpensTheStartupAgent()
    {
        test::AccountServiceStandIn account;
        QVERIFY(account.start());
        const MacStoredSession session = signIn(account, QStringLiteral("login@example.com"));
        LibsecretStore store;
        const MacAccountKeychain keychain(store, QStringLiteral("session"),
                                          HostConfiguration::keychainService(account.origin()));
        keychainCall(keychain.save(session, {}));
        const auto cleanUp = qScopeGuard([&] { keychainCall(keychain.remove({})); });

        // Registered and bound by an earlier run; the registration at start replaces the host token.
        HostConfiguration configuration;
        configuration.relayUrl = account.origin();
        configuration.accountRelayUrl = account.origin();
        configuration.hostId = QStringLiteral("0b8f4a52-3c1d-4e8a-9f6b-2d7c5e1a9b30");
        configuration.hostKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        configuration.accountId = session.account.id;
        const QJsonObject registered =
            post(account, QStringLiteral("device/host"),
                 {{"id", *configuration.hostId}, {"key", *configuration.hostKey}, {"role", "host"}},
                 session.token);
        configuration.hostToken = registered.value(QStringLiteral("hostToken")).toString();
        QVERIFY(!configuration.hostToken->isEmpty());
        const QString config = dataDirectory() + QStringLiteral("/config.json");
        QVERIFY(QDir().mkpath(dataDirectory()));
        test::writeFile(config, QJsonDocument(configuration.encode()).toJson());
        const QString defaults = home() + QStringLiteral("/.config/Veltrano/defaults.json");
        QVERIFY(QDir().mkpath(QFileInfo(defaults).path()));
        const QByteArray startup = R"({"hasStartupPreference":true,"startup":"claude.terminal"})";
        test::writeFile(defaults, R"({"agentLaunchPreferences": {"data": ")" + startup.toBase64() + R"("}})");

        // Claude Code on the search path; the terminal records what it is asked to open.
        const QString bin = m_dir.path() + QStringLiteral("/login-bin");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(
            QFile::copy(test::dataPath(QStringLiteral("fakes/fake-agent")), bin + QStringLiteral("/claude")));
        const QString terminalLog = m_dir.path() + QStringLiteral("/login-terminal.log");
        const QString scenario = m_dir.path() + QStringLiteral("/login-scenario.json");
        // The Claude Code check that follows the start's restart still runs when the new service
        // reports Claude Code ready: the start-up agent must wait for it.
        test::writeFile(
            scenario,
            R"({"commands": {"stop": {"delayMs": 1500}}, "claude": {"status": {"delayMs": 3000}}})");
        Running running = launch(
            {QStringLiteral("--login-item")},
            {{QStringLiteral("VELTRANO_ACCOUNT_ORIGIN"), account.origin()},
             {QStringLiteral("VELTRANO_STANDIN_SCENARIO"), scenario},
             {QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin")},
             {QStringLiteral("VELTRANO_APPLICATION_DIRS"), m_dir.path() + QStringLiteral("/no-apps")},
             {QStringLiteral("VELTRANO_TERMINAL"), test::dataPath(QStringLiteral("fakes/fake-terminal"))},
             {QStringLiteral("VELTRANO_FAKE_TERMINAL_LOG"), terminalLog},
             // Every child and task in the log, should the agent not open.
             {QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("veltrano.*=true")}});
        const auto killHosts = qScopeGuard([&] {
            for (const pid_t host : childrenRunning(running.pid(), "main.mjs"))
                ::kill(host, SIGKILL);
        });
        // Under load the longest wait is the project-list command, which runs at background priority.
        if (!QTest::qWaitFor([&] { return QFile::exists(terminalLog); }, 2 * test::kChildLimitMs))
            qWarning().noquote() << "the application's log:\n" << running.text();
        QVERIFY2(QFile::exists(terminalLog), running.tail().constData());
        QVERIFY(test::readFile(terminalLog).contains("claude"));
        // The service did restart with the new token meanwhile.
        const auto written =
            HostConfiguration::decode(QJsonDocument::fromJson(test::readFile(config)).object());
        QVERIFY(written.hostToken && *written.hostToken != *configuration.hostToken);
        QCOMPARE(running.count("open main window"), 0);

        running.child->terminate();
        ended(running);
    }

private:
    // Signs in through the stand-in's own API: one code, then its session.
    MacStoredSession signIn(test::AccountServiceStandIn &account, const QString &email)
    {
        const QJsonObject codeRequest{{"kind", "email"}, {"value", email}, {"purpose", "login"}};
        post(account, QStringLiteral("code"), codeRequest);
        const QString code = account.codes().last().toObject().value(QStringLiteral("code")).toString();
        const QJsonObject reply =
            post(account, QStringLiteral("verify"), {{"kind", "email"}, {"value", email}, {"code", code}});
        MacStoredSession session;
        session.token = reply.value(QStringLiteral("token")).toString();
        session.account = MacAccount::decode(reply.value(QStringLiteral("account")).toObject());
        return session;
    }

    QJsonObject post(test::AccountServiceStandIn &account, const QString &path, const QJsonObject &body,
                     const QString &session = {})
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(account.origin() + QStringLiteral("/veltrano/v1/account/") + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!session.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + session.toUtf8());
        QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(test::kChildLimitMs, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const QByteArray bytes = reply->readAll();
        reply->deleteLater();
        return QJsonDocument::fromJson(bytes).object();
    }
};

QTEST_GUILESS_MAIN(VeltranoAppTest)
#include "tst_veltrano_app.moc"

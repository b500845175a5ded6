// A person signs in with a one-time code: the real Veltrano in a desktop of its own, against the
// account-service stand-in, its sign-in screen driven from outside through the accessibility tree
// and the display's keyboard.
#include "app/account/AccountServiceStandIn.h"
#include "desktop/AccessibleApplication.h"
#include "desktop/DesktopSession.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

namespace {

// Generous: the run shares the machine with the rest of the suite.
constexpr int kTimeoutMs = 30'000;
const QString kEmail = QStringLiteral("sign-in@example.com");

// One real Veltrano process; its delegate's and quit path's log goes to a file we read.
struct Running {
    std::unique_ptr<ChildProcess> child;
    QString log;

    QByteArray text() const { return readFile(log); }
    int count(const QByteArray &line) const { return int(text().count(line)); }
    // The log and, once the process has ended, how it ended: what a failure message needs.
    QByteArray report() const
    {
        QByteArray report = text();
        if (child && child->exit()) {
            const ChildExit &exit = *child->exit();
            report += exit.kind == ChildExit::Kind::exited ? QByteArray("\n[exited with ")
                                                           : QByteArray("\n[ended by signal ");
            report += QByteArray::number(exit.code) + "]";
        }
        return report;
    }
};

std::optional<AccessibleElement> waitForShowing(const AccessibleApplication &application, AtspiRole role,
                                                const QString &name)
{
    std::optional<AccessibleElement> found;
    const bool shown = QTest::qWaitFor(
        [&] {
            found = application.showing(role, name);
            return found.has_value();
        },
        kTimeoutMs);
    return shown ? std::move(found) : std::nullopt;
}

// Focuses the field and types `text` on the keyboard, as a person would; true once the field
// holds it.
bool typeInto(const AccessibleElement &field, const QString &text)
{
    if (!field.grabFocus() || !QTest::qWaitFor([&] { return field.has(ATSPI_STATE_FOCUSED); }, kTimeoutMs) ||
        !AccessibleApplication::type(text))
        return false;
    return QTest::qWaitFor([&] { return field.text() == text; }, kTimeoutMs);
}

// Presses the button once it can be pressed.
bool press(const AccessibleElement &button)
{
    return QTest::qWaitFor([&] { return button.has(ATSPI_STATE_ENABLED); }, kTimeoutMs) &&
           button.act(QStringLiteral("Press"));
}

} // namespace

class SignInEndToEndTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<DesktopSession> m_desktop;
    AccountServiceStandIn m_account;
    int m_runs = 0;

    QString executable() const { return bundlePath() + QStringLiteral("/Contents/MacOS/Veltrano"); }
    QString dataDirectory() const { return m_dir.path() + QStringLiteral("/data"); }

    // Starts Veltrano in the test's desktop; false when it could not be started.
    bool launch(const QStringList &arguments, Running &running)
    {
        QProcessEnvironment environment = m_desktop->environment();
        environment.insert(QStringLiteral("VELTRANO_CONFIG_DIR"), dataDirectory());
        environment.insert(QStringLiteral("VELTRANO_ACCOUNT_ORIGIN"), m_account.origin());
        environment.insert(
            QStringLiteral("QT_LOGGING_RULES"),
            QStringLiteral("veltrano.shell.delegate.debug=true\nveltrano.shell.quit.debug=true"));
        running.child = std::make_unique<ChildProcess>(SystemClock::instance());
        running.log = m_dir.path() + QStringLiteral("/veltrano-%1.log").arg(++m_runs);
        ChildCommand command;
        command.program = executable();
        command.arguments = arguments;
        command.environment = environment;
        command.errorFile = running.log;
        const auto started = running.child->start(command, {});
        return finishes(started) && (running.child->isRunning() || running.child->exit().has_value());
    }

    static bool waitForLine(const Running &running, const QByteArray &line, int count = 1)
    {
        return QTest::qWaitFor([&] { return running.count(line) >= count; }, kTimeoutMs);
    }

    // The stand-in's record of the one claim request; empty until it came.
    QJsonObject claimRequest()
    {
        const QJsonArray requests = m_account.requests();
        for (const QJsonValue &request : requests) {
            const QJsonObject fields = request.toObject();
            if (fields.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("/device/claim")))
                return QJsonDocument::fromJson(fields.value(QStringLiteral("body")).toString().toUtf8())
                    .object();
        }
        return {};
    }

    // The code the stand-in issued for the address; empty until it did.
    QString issuedCode()
    {
        const QJsonArray codes = m_account.codes();
        for (const QJsonValue &code : codes) {
            const QJsonObject fields = code.toObject();
            if (fields.value(QStringLiteral("value")).toString() == kEmail &&
                fields.value(QStringLiteral("purpose")).toString() == QStringLiteral("login"))
                return fields.value(QStringLiteral("code")).toString();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo(executable()).isExecutable(), qPrintable(executable()));
        m_desktop = std::make_unique<DesktopSession>(m_dir.path());
        QString problem;
        QVERIFY2(m_desktop->startAndRead(&problem), qPrintable(problem));
        QVERIFY(m_account.start());
    }

    void cleanupTestCase()
    {
        m_account.stop();
        if (m_desktop)
            m_desktop->stop();
    }

    void codeSignInClaimsTheMacAndStartsTheService()
    {
        Running running;
        QVERIFY(launch({}, running));
        QVERIFY2(waitForLine(running, "open main window"), running.report().constData());
        // A later launch without a URL reopens the window of the running instance.
        Running later;
        QVERIFY(launch({}, later));
        const auto handedOver = await(later.child->finished(20s, {}), 25s);
        QVERIFY2(handedOver && handedOver->succeeded(), later.report().constData());
        QVERIFY2(waitForLine(running, "open main window", 2), running.report().constData());

        const AccessibleApplication screen(running.child->pid());
        const auto email = waitForShowing(screen, ATSPI_ROLE_TEXT, QStringLiteral("输入邮箱地址"));
        QVERIFY2(email, "no e-mail field on screen");
        QVERIFY(typeInto(*email, kEmail));
        const auto request = waitForShowing(screen, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("获取验证码"));
        QVERIFY2(request, "no button to request a code");
        QVERIFY(press(*request));

        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = issuedCode()).isEmpty(), kTimeoutMs);
        const auto codeField = waitForShowing(screen, ATSPI_ROLE_TEXT, QStringLiteral("输入 6 位邮箱验证码"));
        QVERIFY2(codeField, "no code field on screen");
        QVERIFY(typeInto(*codeField, code));
        const auto verify = waitForShowing(screen, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("验证并继续"));
        QVERIFY2(verify, "no button to verify the code");
        QVERIFY(press(*verify));

        // The Mac is claimed: the stand-in bound a host under the identity the configuration names.
        QJsonObject claim;
        QTRY_VERIFY2_WITH_TIMEOUT(!(claim = claimRequest()).isEmpty(), running.report().constData(),
                                  kTimeoutMs);
        const QString hostId = claim.value(QStringLiteral("id")).toString();
        QVERIFY(!hostId.isEmpty());
        const QString configuration = dataDirectory() + QStringLiteral("/config.json");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configuration) &&
                                     QJsonDocument::fromJson(readFile(configuration))
                                             .object()
                                             .value(QStringLiteral("hostId"))
                                             .toString() == hostId,
                                 kTimeoutMs);
        const QJsonObject bound =
            m_account.control("POST", QStringLiteral("host"), {{"id", hostId}}).object();
        QVERIFY2(bound.value(QStringLiteral("ok")).toBool(), QJsonDocument(bound).toJson().constData());

        // The host service runs, and the window no longer asks for a sign-in.
        const QString status = dataDirectory() + QStringLiteral("/status.json");
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(status) && readFile(status).contains("\"online\""),
                                  running.report().constData(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.showing(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("验证并继续")),
                                 kTimeoutMs);

        // Quitting stops the service it started.
        running.child->terminate();
        const auto exit = await(running.child->finished(30s, {}), 35s);
        QVERIFY2(exit && exit->succeeded(), running.report().constData());
        const QByteArray hostLog = readFile(dataDirectory() + QStringLiteral("/host.log"));
        QVERIFY2(hostLog.contains("received \"stop\""), hostLog.constData());
    }
};

QTEST_GUILESS_MAIN(SignInEndToEndTest)
#include "tst_signin_end_to_end.moc"

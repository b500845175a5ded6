#include "app/window/core/WindowRules.h"

#include <QTest>

using namespace veltrano;

Q_DECLARE_METATYPE(veltrano::WindowPage)
Q_DECLARE_METATYPE(veltrano::WindowContent)

namespace {

// "symbol|text|error" or "symbol|text|secondary"; empty for none.
QString describe(const std::optional<Banner> &banner)
{
    if (!banner)
        return {};
    return banner->symbol + "|" + banner->text + "|" +
           (banner->tone == Banner::Tone::error ? QStringLiteral("error") : QStringLiteral("secondary"));
}

} // namespace

class WindowRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void content_data()
    {
        QTest::addColumn<bool>("required");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<WindowPage>("page");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("logoutNeedsSignIn");
        QTest::addColumn<bool>("switching");
        QTest::addColumn<bool>("claimPending");
        QTest::addColumn<bool>("welcome");
        QTest::addColumn<WindowContent>("content");
        using P = WindowPage;
        using C = WindowContent;
        QTest::newRow("required wins over signing in")
            << true << true << P::connection << false << false << false << false << true << C::requiredUpdate;
        QTest::newRow("waiting for the first check") << false << true << P::agents << true << false << false
                                                     << false << false << C::waitingForUpdateCheck;
        QTest::newRow("waiting without an account") << false << true << P::connection << false << false
                                                    << false << false << true << C::waitingForUpdateCheck;
        QTest::newRow("no account, agents page")
            << false << false << P::agents << false << false << false << false << false << C::workspace;
        QTest::newRow("no account, connection page")
            << false << false << P::connection << false << false << false << false << true << C::signIn;
        QTest::newRow("no account, about page")
            << false << false << P::about << false << false << false << false << false << C::workspace;
        QTest::newRow("signed in, account page")
            << false << false << P::account << true << false << false << false << false << C::workspace;
        QTest::newRow("logout needs sign-in")
            << false << false << P::account << true << true << false << false << true << C::signIn;
        QTest::newRow("switching account")
            << false << false << P::connection << true << false << true << false << true << C::signIn;
        QTest::newRow("switching, settings page")
            << false << false << P::settings << true << false << true << false << false << C::workspace;
        QTest::newRow("claim pending")
            << false << false << P::connection << true << false << false << true << true << C::signIn;
    }
    void content()
    {
        QFETCH(bool, required);
        QFETCH(bool, waiting);
        QFETCH(WindowPage, page);
        QFETCH(bool, signedIn);
        QFETCH(bool, logoutNeedsSignIn);
        QFETCH(bool, switching);
        QFETCH(bool, claimPending);
        const WindowContentInputs inputs{required,          waiting,   page,        signedIn,
                                         logoutNeedsSignIn, switching, claimPending};
        QTEST(showsWelcome(inputs), "welcome");
        QTEST(windowContent(inputs), "content");
    }

    void banners_data()
    {
        QTest::addColumn<WindowPage>("page");
        QTest::addColumn<QString>("accountError");
        QTest::addColumn<QString>("accountNotice");
        QTest::addColumn<QString>("launcherError");
        QTest::addColumn<QString>("deviceNotice");
        QTest::addColumn<QString>("hostProblem");
        QTest::addColumn<QString>("hostNotice");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("host");
        using P = WindowPage;
        const QString x = "exclamationmark.circle|";
        QTest::newRow("agents: device notice hides the launcher error") << P::agents << ""
                                                                        << ""
                                                                        << "打开失败"
                                                                        << "未连接"
                                                                        << "服务问题"
                                                                        << ""
                                                                        << ""
                                                                        << "";
        QTest::newRow("agents: launcher error, never the host problem") << P::agents << "账号错误"
                                                                        << ""
                                                                        << "打开失败"
                                                                        << ""
                                                                        << "服务问题"
                                                                        << ""
                                                                        << "" << x + "打开失败|error";
        QTest::newRow("agents: host problem alone shows nothing") << P::agents << ""
                                                                  << ""
                                                                  << ""
                                                                  << ""
                                                                  << "服务问题"
                                                                  << ""
                                                                  << ""
                                                                  << "";
        QTest::newRow("connection: launcher error wins") << P::connection << ""
                                                         << ""
                                                         << "打开失败"
                                                         << ""
                                                         << "服务问题"
                                                         << "已连接"
                                                         << "" << x + "打开失败|error";
        QTest::newRow("connection: host problem") << P::connection << ""
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "服务问题"
                                                  << "已连接"
                                                  << "" << x + "服务问题|error";
        QTest::newRow("connection: host notice when nothing is wrong") << P::connection << ""
                                                                       << "已发送"
                                                                       << ""
                                                                       << ""
                                                                       << ""
                                                                       << "已连接"
                                                                       << "info.circle|已发送|secondary"
                                                                       << "checkmark.circle|已连接|secondary";
        QTest::newRow("account: error wins over notice, no host banner") << P::account << "账号错误"
                                                                         << "已发送"
                                                                         << "打开失败"
                                                                         << ""
                                                                         << "服务问题"
                                                                         << "" << x + "账号错误|error"
                                                                         << "";
        QTest::newRow("settings: host problem, no account banner") << P::settings << "账号错误"
                                                                   << ""
                                                                   << ""
                                                                   << ""
                                                                   << "服务问题"
                                                                   << "已连接"
                                                                   << "" << x + "服务问题|error";
        QTest::newRow("settings: no host notice") << P::settings << ""
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "已连接"
                                                  << ""
                                                  << "";
        QTest::newRow("projects: nothing") << P::projects << "账号错误"
                                           << ""
                                           << "打开失败"
                                           << ""
                                           << "服务问题"
                                           << ""
                                           << ""
                                           << "";
        QTest::newRow("about: nothing") << P::about << ""
                                        << ""
                                        << "打开失败"
                                        << ""
                                        << ""
                                        << ""
                                        << ""
                                        << "";
    }
    void banners()
    {
        QFETCH(WindowPage, page);
        QFETCH(QString, accountError);
        QFETCH(QString, accountNotice);
        QFETCH(QString, launcherError);
        QFETCH(QString, deviceNotice);
        QFETCH(QString, hostProblem);
        QFETCH(QString, hostNotice);
        const auto optional = [](const QString &value) {
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        };
        const BannerInputs inputs{page,
                                  optional(accountError),
                                  optional(accountNotice),
                                  optional(launcherError),
                                  optional(deviceNotice),
                                  optional(hostProblem),
                                  optional(hostNotice)};
        QTEST(describe(accountBanner(inputs)), "account");
        QTEST(describe(hostBanner(inputs)), "host");
    }

    void headers()
    {
        QCOMPARE(pageHeader(WindowPage::agents), std::optional<QString>("agent"));
        QCOMPARE(pageHeader(WindowPage::about), std::optional<QString>("关于"));
        QVERIFY(!pageHeader(WindowPage::projects));
    }
};

QTEST_GUILESS_MAIN(WindowRulesTest)
#include "tst_window_rules.moc"

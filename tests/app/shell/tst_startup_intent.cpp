/*
 * Table-driven checks of the startup decisions. They cover how startupOrigin combines the launch
 * event with the service-only switch, and how StartupIntent turns an origin into at most one
 * StartupAction and treats launcher URLs before and after that decision. They also cover which
 * URLs count as the launcher URL, and how preferredAction picks configure, launch or manage from
 * the facts. Each pair of slots is a _data table plus a function that fetches one row and compares
 * a single call.
 */
#include "app/shell/types/PreferredAction.h"
#include "app/shell/types/StartupIntent.h"
#include "app/shell/types/StartupOrigin.h"

#include <QTest>

using namespace veltrano;

// Optional and enum types must be registered as meta-types before QTest::addColumn and QFETCH can
// carry them.
Q_DECLARE_METATYPE(std::optional<veltrano::LaunchEvent>)
Q_DECLARE_METATYPE(veltrano::StartupOrigin)
Q_DECLARE_METATYPE(std::optional<veltrano::StartupAction>)
Q_DECLARE_METATYPE(veltrano::PreferredActionFacts)
Q_DECLARE_METATYPE(veltrano::PreferredAction)

namespace {

// Builds an open-application event with no URLs; loginItem marks a launch by the login item.
LaunchEvent openApplication(bool loginItem = false)
{
    return LaunchEvent{LaunchEvent::Kind::openApplication, loginItem, {}};
}

// Builds an open-URL event that carries just the given URL and is never a login item.
LaunchEvent openUrl(const QString &url)
{
    return LaunchEvent{LaunchEvent::Kind::openUrls, false, {url}};
}

} // namespace

class StartupIntentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void origin_data()
    {
        QTest::addColumn<std::optional<LaunchEvent>>("event");
        QTest::addColumn<bool>("serviceOnly");
        QTest::addColumn<StartupOrigin>("origin");
        const std::optional<LaunchEvent> none;
        // The rows show the precedence: any URL event gives url, then the service switch gives
        // service, then a login item gives login, and everything else gives interactive.
        QTest::newRow("no event") << none << false << StartupOrigin::interactive;
        QTest::newRow("no event, service switch") << none << true << StartupOrigin::service;
        QTest::newRow("URL event") << std::optional(openUrl("veltrano://launch")) << false
                                   << StartupOrigin::url;
        QTest::newRow("URL event wins over the switch")
            << std::optional(openUrl("veltrano://launch")) << true << StartupOrigin::url;
        QTest::newRow("open application with the switch")
            << std::optional(openApplication()) << true << StartupOrigin::service;
        QTest::newRow("login item with the switch")
            << std::optional(openApplication(true)) << true << StartupOrigin::service;
        QTest::newRow("login item") << std::optional(openApplication(true)) << false << StartupOrigin::login;
        QTest::newRow("open application, not a login item")
            << std::optional(openApplication()) << false << StartupOrigin::interactive;
    }
    void origin()
    {
        QFETCH(std::optional<LaunchEvent>, event);
        QFETCH(bool, serviceOnly);
        QFETCH(StartupOrigin, origin);
        QCOMPARE(startupOrigin(event, serviceOnly), origin);
    }

    void finishMapsTheOrigin_data()
    {
        QTest::addColumn<StartupOrigin>("origin");
        QTest::addColumn<bool>("coldLink");
        QTest::addColumn<std::optional<StartupAction>>("action");
        const std::optional<StartupAction> none;
        // Without an earlier launcher link each origin maps to its own action, except url, which
        // gives no action.
        QTest::newRow("interactive") << StartupOrigin::interactive << false
                                     << std::optional(StartupAction::interactive);
        QTest::newRow("login") << StartupOrigin::login << false << std::optional(StartupAction::login);
        QTest::newRow("service") << StartupOrigin::service << false << std::optional(StartupAction::service);
        QTest::newRow("url without the link") << StartupOrigin::url << false << none;
        // Once openLauncher has been called before finishing, interactive, service and url all
        // give launcher.
        QTest::newRow("interactive after a link")
            << StartupOrigin::interactive << true << std::optional(StartupAction::launcher);
        QTest::newRow("service after a link")
            << StartupOrigin::service << true << std::optional(StartupAction::launcher);
        QTest::newRow("url after a link")
            << StartupOrigin::url << true << std::optional(StartupAction::launcher);
    }
    void finishMapsTheOrigin()
    {
        QFETCH(StartupOrigin, origin);
        QFETCH(bool, coldLink);
        QFETCH(std::optional<StartupAction>, action);
        StartupIntent intent;
        // A launcher URL that arrives before the decision is held back: openLauncher returns
        // nothing and the intent records a cold link.
        if (coldLink) {
            QCOMPARE(intent.openLauncher(), std::nullopt);
            QVERIFY(intent.hasColdLink());
        }
        QCOMPARE(intent.finish(origin), action);
        QVERIFY(intent.finished());
        // Once only, whatever the origin.
        QCOMPARE(intent.finish(StartupOrigin::interactive), std::nullopt);
        // After the decision every launcher URL acts at once.
        QCOMPARE(intent.openLauncher(), std::optional(StartupAction::launcher));
        // Called a second time to show that a later launcher URL still acts and is not swallowed
        // by the first.
        QCOMPARE(intent.openLauncher(), std::optional(StartupAction::launcher));
    }

    void launcherUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        // Acceptance is an exact match: a different case, a trailing slash, an extra path, a query
        // or another host is rejected.
        QTest::newRow("exact") << "veltrano://launch" << true;
        QTest::newRow("trailing slash") << "veltrano://launch/" << false;
        QTest::newRow("capital scheme") << "VELTRANO://launch" << false;
        QTest::newRow("capital host") << "veltrano://Launch" << false;
        QTest::newRow("other path") << "veltrano://launch/agent" << false;
        QTest::newRow("query") << "veltrano://launch?x=1" << false;
        QTest::newRow("other host") << "veltrano://open" << false;
        QTest::newRow("empty") << "" << false;
    }
    void launcherUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(StartupIntent::isLauncherURL(url), accepted);
    }

    void preferredAction_data()
    {
        QTest::addColumn<PreferredActionFacts>("facts");
        QTest::addColumn<PreferredAction>("action");
        // hasService, canStart, hasInstalledTarget, hasPreferredTarget, statusState, anyTargetAvailable
        const auto facts = [](bool service, bool canStart, bool installed, bool preferred,
                              std::optional<QString> state, bool available) {
            // The arguments are in the field order named in the comment above; the lambda keeps
            // each row on one line.
            return PreferredActionFacts{service, canStart, installed, preferred, std::move(state), available};
        };
        const std::optional<QString> none;
        const auto online = std::optional<QString>(QStringLiteral("online"));
        const auto starting = std::optional<QString>(QStringLiteral("starting"));
        // Without a service and unable to start, the answer is configure whatever targets exist.
        QTest::newRow("signed out") << facts(false, false, true, true, none, true)
                                    << PreferredAction::configure;
        QTest::newRow("paused, no service")
            << facts(false, false, true, false, none, false) << PreferredAction::configure;
        // With a service online and a preferred target, launch is chosen even though canStart is
        // false.
        QTest::newRow("running although it could not start now")
            << facts(true, false, true, true, online, true) << PreferredAction::launch;
        // With no installed target, manage is chosen even though a preferred target exists and the
        // status is online.
        QTest::newRow("nothing installed")
            << facts(true, true, false, true, online, true) << PreferredAction::manage;
        QTest::newRow("preferred target")
            << facts(true, true, true, true, online, false) << PreferredAction::launch;
        // canStart without a service still gives launch, because the launch itself starts the
        // service.
        QTest::newRow("no service yet: the launch starts it")
            << facts(false, true, true, false, none, false) << PreferredAction::launch;
        // A missing or starting status gives launch even with no target available; only a settled
        // status (online or offline) with none available gives manage.
        QTest::newRow("no status yet")
            << facts(true, true, true, false, none, false) << PreferredAction::launch;
        QTest::newRow("starting") << facts(true, true, true, false, starting, false)
                                  << PreferredAction::launch;
        QTest::newRow("online, one ready")
            << facts(true, true, true, false, online, true) << PreferredAction::launch;
        QTest::newRow("online, none ready")
            << facts(true, true, true, false, online, false) << PreferredAction::manage;
        QTest::newRow("offline, none ready")
            << facts(true, true, true, false, std::optional<QString>(QStringLiteral("offline")), false)
            << PreferredAction::manage;
    }
    void preferredAction()
    {
        QFETCH(PreferredActionFacts, facts);
        QFETCH(PreferredAction, action);
        // Qualified with veltrano:: because the slot of the same name would otherwise hide the
        // free function.
        QCOMPARE(veltrano::preferredAction(facts), action);
    }
};

// Nothing here builds widgets, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(StartupIntentTest)
#include "tst_startup_intent.moc"

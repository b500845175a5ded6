#include "app/host/HostControllerFixture.h"
#include "app/shell/core/AgentLaunchController.h"
#include "app/shell/core/AgentLaunchHost.h"
#include "app/shell/views/StatusBarMenu.h"
#include "ui/Screenshots.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

using namespace veltrano;

// The item over a real host controller (no service running) in a program outside any bundle, so
// without the brand artwork.
class StatusBarMenuTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ControllerFixture> m_fixture;
    std::unique_ptr<HostController> m_controller;
    std::unique_ptr<HostControllerLaunchHost> m_launchHost;
    std::unique_ptr<AgentLaunchController> m_launcher;
    std::unique_ptr<StatusBarMenu> m_menu;
    int m_windowsOpened = 0;
    int m_quits = 0;

    void make()
    {
        m_controller = m_fixture->make();
        m_launchHost = std::make_unique<HostControllerLaunchHost>(*m_controller);
        m_launcher = std::make_unique<AgentLaunchController>(*m_launchHost, *m_fixture->defaults,
                                                             Bundle(test::bundlePath()), m_fixture->clock);
        m_menu = std::make_unique<StatusBarMenu>(
            *m_controller, *m_launcher, [this] { ++m_windowsOpened; }, [this] { ++m_quits; });
    }

    QList<QAction *> visibleActions() const
    {
        QList<QAction *> visible;
        for (QAction *action : m_menu->menu().actions())
            if (action->isVisible())
                visible.append(action);
        return visible;
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<test::ControllerFixture>();
        m_windowsOpened = 0;
        m_quits = 0;
    }

    void cleanup()
    {
        m_menu.reset();
        m_launcher.reset();
        m_launchHost.reset();
        m_controller.reset();
        m_fixture.reset();
    }

    void itemsInOrder()
    {
        make();
        const auto actions = visibleActions();
        QCOMPARE(actions.size(), 5);
        QCOMPARE(actions[0]->text(), QStringLiteral("服务已停止"));
        QVERIFY(!actions[0]->isEnabled());
        // The disabled state item keeps its dot's colour.
        const QImage dot = actions[0]->icon().pixmap(QSize(15, 15), QIcon::Disabled).toImage();
        QCOMPARE(dot.pixelColor(7, 7),
                 StatusBarMenu::colour(StatusDotColour::secondaryLabel, m_menu->menu().palette()));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), QStringLiteral("打开主窗口"));
        // The symbols are drawn when the menu opens.
        QVERIFY(actions[2]->icon().isNull());
        Q_EMIT m_menu->menu().aboutToShow();
        QVERIFY(!actions[2]->icon().isNull());
        QVERIFY(actions[3]->isSeparator());
        QCOMPARE(actions[4]->text(), QStringLiteral("退出 Veltrano"));
        QVERIFY(!actions[4]->icon().isNull());
        QCOMPARE(m_menu->trayIcon().toolTip(), QStringLiteral("Veltrano，服务已停止"));
        // Without the artwork the item still exists, with an empty image, and its menu works.
        QVERIFY(!m_menu->trayIcon().icon().isNull());
        QCOMPARE(m_menu->trayIcon().contextMenu(), &m_menu->menu());
    }

    void commandsCallTheirClosures()
    {
        make();
        const auto actions = visibleActions();
        actions[2]->trigger();
        QCOMPARE(m_windowsOpened, 1);
        QCOMPARE(m_quits, 0);
        actions[4]->trigger();
        QCOMPARE(m_quits, 1);
        QCOMPARE(m_windowsOpened, 1);
    }

    void pausedAndStopped()
    {
        QVERIFY(m_fixture->defaults->setBool(QStringLiteral("connectionServicePaused"), true));
        make();
        QCOMPARE(visibleActions()[0]->text(), QStringLiteral("服务已暂停"));
        QCOMPARE(m_menu->trayIcon().toolTip(), QStringLiteral("Veltrano，服务已暂停"));
    }

    // A problem the host publishes reaches the menu at once, before it is opened.
    void hostProblemFollowsTheController()
    {
        make();
        m_controller->start(); // signed out: the host publishes why it cannot start
        QVERIFY(m_controller->problem());

        const auto actions = visibleActions();
        QCOMPARE(actions.size(), 6);
        QCOMPARE(actions[3]->text(), *m_controller->problem());
        QCOMPARE(actions[3]->toolTip(), *m_controller->problem());
        QVERIFY(!actions[3]->isEnabled());
        QVERIFY(m_menu->menu().toolTipsVisible());
    }

    // The menu with an error, for review, in both appearances (re-tinted as it opens).
    void screenshots()
    {
        make();
        m_controller->start();
        for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
            m_menu->menu().setPalette(ui::standardPalette(appearance));
            Q_EMIT m_menu->menu().aboutToShow();
            m_menu->menu().resize(m_menu->menu().sizeHint());
            QCOMPARE(ui::saveScreenshots(&m_menu->menu(), QStringLiteral("tray-menu"),
                                         ui::screenshotDirectory(), {appearance})
                         .size(),
                     2);
        }
    }

    void openingTheMenuRebuildsIt()
    {
        make();
        Q_EMIT m_menu->menu().aboutToShow();
        QCOMPARE(visibleActions().size(), 5);
        QCOMPARE(visibleActions()[0]->text(), QStringLiteral("服务已停止"));
    }
};

QTEST_MAIN(StatusBarMenuTest)
#include "tst_status_bar_menu.moc"

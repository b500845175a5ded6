#include "app/host/HostControllerFixture.h"
#include "app/shell/core/AgentLaunchController.h"
#include "app/shell/core/AgentLaunchHost.h"
#include "app/shell/views/StatusBarMenu.h"
#include "ui/Screenshots.h"
#include "ui/ShownToolTip.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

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
        QCOMPARE(test::shownToolTip(actions[3]->toolTip(), &m_menu->menu()), *m_controller->problem());
        QVERIFY(!actions[3]->isEnabled());
        QVERIFY(m_menu->menu().toolTipsVisible());
    }

    // An error message is outside text: markup in it is shown as written, never rendered or
    // loaded, and a tab does not open the menu's shortcut column.
    void errorItemShowsTheMessageAsText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip"); // as the tooltip reads

        const QString markup = QStringLiteral("<b>x</b> &amp; <img src=a>");
        QTest::newRow("markup") << markup << QStringLiteral("<b>x</b> &&amp; <img src=a>") << markup;
        QTest::newRow("markup after the first line")
            << QStringLiteral("启动失败\n<img src=\"/etc/hosts\"><a href=\"x\">详情</a>")
            << QStringLiteral("启动失败")
            << QStringLiteral("启动失败\n<img src=\"/etc/hosts\"><a href=\"x\">详情</a>");
        QTest::newRow("tab in the first line")
            << QStringLiteral("名称\t说明") << QStringLiteral("名称 说明") << QStringLiteral("名称\t说明");
        QTest::newRow("every line break") << QStringLiteral("一\r\n二\r三\u2028四\u2029五")
                                          << QStringLiteral("一") << QStringLiteral("一\n二\n三\n四\n五");
    }

    void errorItemShowsTheMessageAsText()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        QMenu menu;
        QAction *item = menu.addAction(QString());
        StatusBarMenu::showError(*item, StatusMenuModel::errorItem(message));
        QVERIFY(item->isVisible());
        QCOMPARE(item->text(), text);
        QVERIFY(!item->text().contains(u'\t'));

        // Shown as a tooltip, the text reads as the message, with no image in it.
        QCOMPARE(test::shownToolTip(item->toolTip(), &menu), toolTip);
        QToolTip::hideText();
        QTextDocument shown;
        if (Qt::mightBeRichText(item->toolTip()))
            shown.setHtml(item->toolTip()); // what the tooltip's label renders
        bool hasImage = false;
        for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                hasImage |= fragment.fragment().charFormat().isImageFormat();
        QVERIFY(!hasImage);

        StatusBarMenu::showError(*item, std::nullopt);
        QVERIFY(!item->isVisible());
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

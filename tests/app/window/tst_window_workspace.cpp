#include "FakeAgentsPageSource.h"
#include "FakeProjectsPageSource.h"
#include "FakeSettingsPageSource.h"
#include "FakeWorkspaceSource.h"
#include "app/account-pages/FakeAccountSources.h"
#include "app/account-pages/views/MacAccountPage.h"
#include "app/account-pages/views/MacDevicesPage.h"
#include "app/window/core/AgentSetupDispatcher.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/SettingsDraft.h"
#include "app/window/views/AboutPage.h"
#include "app/window/views/AgentsPage.h"
#include "app/window/views/ProjectsPage.h"
#include "app/window/views/SettingsPage.h"
#include "app/window/views/Sidebar.h"
#include "app/window/views/WorkspaceView.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"
#include "ui/BrandIcon.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/FocusWalk.h"
#include "ui/PanelBorder.h"
#include "ui/Screenshots.h"
#include "ui/UnreadDot.h"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace veltrano;

Q_DECLARE_METATYPE(veltrano::WindowPage)

namespace {

const QString kUnread = QStringLiteral("有新版本");

// What assistive technology reads as the widget's value.
QString accessibleValue(QWidget *widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Value);
}

std::optional<QString> optionalText(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QString fileName(WindowPage page)
{
    switch (page) {
    case WindowPage::account: return QStringLiteral("account");
    case WindowPage::connection: return QStringLiteral("connection");
    case WindowPage::agents: return QStringLiteral("agents");
    case WindowPage::projects: return QStringLiteral("projects");
    case WindowPage::settings: return QStringLiteral("settings");
    case WindowPage::about: return QStringLiteral("about");
    }
    return {};
}

// A stand-in page: a framed panel with a text field, tall enough to scroll when asked.
QWidget *fakePage(WindowPage page, int height = 120)
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("fakePage:") + fileName(page));
    panel->setMinimumHeight(height);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(new QLabel(QStringLiteral("%1 页面内容").arg(title(page))));
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("field"));
    layout->addWidget(field);
    layout->addStretch();
    return ui::panelBorder(panel);
}

QImage brandArtwork()
{
    // The bundle's artwork when the build made it, else a plain square.
    if (const auto artwork = ui::BrandIcon::load(Bundle(test::bundlePath())))
        return *artwork;
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 122, 255));
    return image;
}

// Counts the relayouts asked for anywhere in the application.
class LayoutCounter : public QObject {
public:
    int requests = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++requests;
        return false;
    }
};

// Every page as the window builds it, over fake sources: an account with both contacts, two
// computers and a phone, one agent to install, no project. It must outlive the workspace.
struct RealPages {
    RealPages()
    {
        MacAccountDevices devices;
        devices.hosts = {
            {QStringLiteral("mac-1"), QStringLiteral("这台 Mac"), true, QStringLiteral("macos"), {}},
            {QStringLiteral("win-1"), QStringLiteral("办公室 PC"), false, QStringLiteral("windows"), {}}};
        devices.phones = {
            {QStringLiteral("phone-1"), QStringLiteral("小王的 iPhone"), true, QStringLiteral("ios"), {}}};
        account.state.devices = devices;
        host.state.online = true;
        host.state.hasService = true;
        host.state.isAccountConnected = true;
        host.state.hostId = QStringLiteral("mac-1");
        DesktopAgent codex;
        codex.id = QStringLiteral("codex");
        codex.name = QStringLiteral("Codex");
        codex.presentation = AgentSetupPresentation(AgentSetupPresentation::State::missing, {},
                                                    AgentSetupPresentation::Action::install(Agent::codex));
        agents.agentList = {codex};
    }

    QWidget *make(WindowPage page)
    {
        switch (page) {
        case WindowPage::account:
            return new MacAccountPage(account,
                                      MacAccount{QStringLiteral("a1"), QStringLiteral("wang@example.com"),
                                                 QStringLiteral("+8613800000000"), true},
                                      [] {});
        case WindowPage::connection: return new MacDevicesPage(account, host);
        case WindowPage::agents: return new AgentsPage(agents, agentWindow, navigation, dispatcher, {});
        case WindowPage::projects:
            return new ProjectsPage(projects, clock, chooser,
                                    [](QWidget *, const ConfirmationRequest &, std::function<void()>) {});
        case WindowPage::settings: return new SettingsPage(settings, draft);
        case WindowPage::about: return nullptr;
        }
        return nullptr;
    }

    MainWindowNavigation navigation;
    test::FakeAccountPageSource account;
    test::FakeDevicesHostSource host;
    test::FakeAgentsPageSource agents;
    AgentWindowState agentWindow;
    AgentSetupDispatcher dispatcher{agents, agentWindow, navigation};
    test::FakeProjectsPageSource projects;
    test::FakeClock clock;
    test::FakeFileChooser chooser;
    test::FakeSettingsPageSource settings;
    SettingsDraft draft{HostConfiguration{}};
};

struct WorkspaceFixture {
    test::FakeWorkspaceSource source;
    MainWindowNavigation navigation;
    QMap<WindowPage, int> built;
    int checks = 0;
    int pageHeight = 120;
    bool accountSignedIn = true;
    // Builds the pages instead of the stand-ins when set.
    std::function<QWidget *(WindowPage)> pages;
    std::unique_ptr<WorkspaceView> workspace;

    void build(const std::optional<QImage> &artwork = std::nullopt)
    {
        workspace = std::make_unique<WorkspaceView>(
            source, navigation,
            [this](WindowPage page) -> QWidget * {
                ++built[page];
                if (page == WindowPage::account && !accountSignedIn)
                    return nullptr;
                return pages ? pages(page) : fakePage(page, pageHeight);
            },
            [this] { ++checks; }, artwork);
        workspace->resize(900, 620);
        workspace->show();
    }
    void show(WindowPage page)
    {
        navigation.setPage(page);
        settle();
    }
    // The render coalesced for this turn of the event loop has run, and the layouts it asked for.
    static void settle()
    {
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    SidebarRow *row(WindowPage page) const { return workspace->sidebar()->row(page); }
    QLabel *bannerText(ui::SymbolLabel *banner) const
    {
        for (QLabel *label : banner->findChildren<QLabel *>()) {
            if (label->wordWrap())
                return label;
        }
        qFatal("banner without a text label");
    }
};

} // namespace

class WorkspaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Tab stops only on what shows its focus, on every page: the page column around the page takes
    // no focus of its own, and the walk goes through the page's controls.
    void tabStopsAreVisibleControls_data()
    {
        QTest::addColumn<WindowPage>("page");
        for (const WindowPage page : {WindowPage::account, WindowPage::connection, WindowPage::agents,
                                      WindowPage::projects, WindowPage::settings, WindowPage::about})
            QTest::newRow(qPrintable(fileName(page))) << page;
    }
    void tabStopsAreVisibleControls()
    {
        QFETCH(WindowPage, page);
        RealPages pages;
        WorkspaceFixture fixture;
        fixture.pages = [&pages](WindowPage which) { return pages.make(which); };
        fixture.build();
        fixture.show(page);
        QWidget *window = fixture.workspace.get();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        const QList<QWidget *> stops = test::tabStops(window);
        for (const QWidget *stop : stops)
            QVERIFY2(test::invisibleStop(stop).isEmpty(), qPrintable(test::invisibleStop(stop)));
        QWidget *shown = fixture.workspace->cachedPage(page);
        QVERIFY(shown);
        QVERIFY(std::any_of(stops.cbegin(), stops.cend(),
                            [shown](const QWidget *stop) { return shown->isAncestorOf(stop); }));
        QVERIFY(stops.contains(fixture.row(page)));
    }

    void selectedLook_data()
    {
        QTest::addColumn<WindowPage>("current");
        QTest::addColumn<WindowPage>("row");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("filled");

        QTest::newRow("current connection row")
            << WindowPage::connection << WindowPage::connection << true << true;
        QTest::newRow("other row while connection")
            << WindowPage::connection << WindowPage::agents << false << false;
        QTest::newRow("current agents row") << WindowPage::agents << WindowPage::agents << true << true;
        QTest::newRow("current settings row") << WindowPage::settings << WindowPage::settings << true << true;
        QTest::newRow("about row never filled") << WindowPage::about << WindowPage::about << true << false;
        QTest::newRow("settings row while about")
            << WindowPage::about << WindowPage::settings << false << false;
        QTest::newRow("about row while account")
            << WindowPage::account << WindowPage::about << false << false;
    }
    void selectedLook()
    {
        QFETCH(WindowPage, current);
        QFETCH(WindowPage, row);
        QFETCH(bool, selected);
        QFETCH(bool, filled);

        WorkspaceFixture fixture;
        fixture.build();
        fixture.show(current);
        SidebarRow *view = fixture.row(row);
        QCOMPARE(view->isSelected(), selected);
        QCOMPARE(view->isFilled(), filled);
        QCOMPARE(view->iconColor(),
                 ui::systemColor(selected ? ui::SystemColor::blue : ui::SystemColor::label, view));
        QCOMPARE(view->titleFont().weight(), selected ? QFont::DemiBold : QFont::Normal);
        QCOMPARE(view->titleFont().pixelSize(), 14);
        QCOMPARE(view->height(), SidebarRow::kHeight);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), title(row));
        // A button that is selected while its page shows, never a check box.
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(bool(accessible->state().selected), selected);
        QVERIFY(!accessible->state().checkable);
    }

    // A row opens its page by Space, by Return and by the accessibility press action, as by a click;
    // none of them unselects the current row.
    void rowOpensItsPageWithoutTheMouse_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("space") << "space";
        QTest::newRow("return") << "return";
        QTest::newRow("press action") << "press";
    }
    void rowOpensItsPageWithoutTheMouse()
    {
        QFETCH(QString, way);
        WorkspaceFixture fixture;
        fixture.build();
        fixture.show(WindowPage::agents);
        for (const WindowPage page : {WindowPage::projects, WindowPage::about, WindowPage::projects}) {
            SidebarRow *row = fixture.row(page);
            if (way == "press") {
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(row);
                QVERIFY(accessible->actionInterface());
                QCOMPARE(accessible->actionInterface()->actionNames().value(0),
                         QAccessibleActionInterface::pressAction());
                accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            } else {
                row->setFocus(Qt::TabFocusReason);
                QTest::keyClick(row, way == "space" ? Qt::Key_Space : Qt::Key_Return);
            }
            QCOMPARE(fixture.navigation.page(), page);
            fixture.settle();
            QVERIFY(row->isSelected());
            QVERIFY(QAccessible::queryAccessibleInterface(row)->state().selected);
        }
    }

    void sidebarLayout()
    {
        WorkspaceFixture fixture;
        fixture.build();
        Sidebar *sidebar = fixture.workspace->sidebar();
        QCOMPARE(sidebar->width(), Sidebar::kWidth);
        // Five primary rows in order, then the about row below them.
        int top = 0;
        for (const WindowPage page : primaryPages()) {
            QVERIFY(fixture.row(page)->y() > top);
            top = fixture.row(page)->y();
        }
        // Rows 8 apart; at least 8 + 32 + 8 below the last one, the divider and 4 more above the
        // about row.
        QCOMPARE(fixture.row(WindowPage::connection)->y() - fixture.row(WindowPage::account)->y(),
                 SidebarRow::kHeight + 8);
        QVERIFY(fixture.row(WindowPage::about)->y() >= top + SidebarRow::kHeight + 8 + 32 + 8 + 1 + 4 + 8);
        QCOMPARE(fixture.row(WindowPage::about)->dot() != nullptr, true);
        QCOMPARE(fixture.row(WindowPage::settings)->dot(), nullptr);
    }

    void sidebarBackground()
    {
        WorkspaceFixture fixture;
        fixture.build();
        Sidebar *sidebar = fixture.workspace->sidebar();
        fixture.workspace->setPalette(ui::standardPalette(ui::Appearance::light));
        QCOMPARE(sidebar->backgroundColor(), QColor(0xF0, 0xF3, 0xF9));
        fixture.workspace->setPalette(ui::standardPalette(ui::Appearance::dark));
        QCOMPARE(sidebar->backgroundColor(),
                 ui::systemColor(ui::SystemColor::windowBackground, ui::Appearance::dark));
    }

    void clickingRowSetsPage()
    {
        WorkspaceFixture fixture;
        fixture.build();
        fixture.source.unread = true;
        fixture.source.publish();
        fixture.settle();
        for (const WindowPage page : {WindowPage::settings, WindowPage::about, WindowPage::agents}) {
            QTest::mouseClick(fixture.row(page), Qt::LeftButton);
            QCOMPARE(fixture.navigation.page(), page);
            fixture.settle();
            QVERIFY(fixture.row(page)->isSelected());
        }
        // A click on the current row keeps it selected; the click changes nothing else.
        QTest::mouseClick(fixture.row(WindowPage::agents), Qt::LeftButton);
        fixture.settle();
        QVERIFY(fixture.row(WindowPage::agents)->isSelected());
        QCOMPARE(fixture.navigation.page(), WindowPage::agents);
        QCOMPARE(fixture.checks, 0);
        QVERIFY(fixture.source.unread);
    }

    void unreadDot()
    {
        WorkspaceFixture fixture;
        fixture.build();
        fixture.show(WindowPage::about);
        SidebarRow *about = fixture.row(WindowPage::about);
        UpdateCheckButton *check = fixture.workspace->aboutPage()->checkButton();
        QVERIFY(about->dot()->isHidden());
        QVERIFY(check->dot()->isHidden());
        QCOMPARE(accessibleValue(about), QString());
        QCOMPARE(accessibleValue(check), QString());
        QCOMPARE(check->accessibleDescription(), QString());
        const int plainWidth = check->sizeHint().width();

        fixture.source.unread = true;
        fixture.source.publish();
        fixture.settle();
        QVERIFY(!about->dot()->isHidden());
        QVERIFY(!check->dot()->isHidden());
        QCOMPARE(accessibleValue(about), kUnread);
        QCOMPARE(accessibleValue(check), kUnread);
        // The description carries it to a screen reader (the AT-SPI bridge drops a button's value).
        QCOMPARE(about->accessibleDescription(), kUnread);
        QCOMPARE(check->accessibleDescription(), kUnread);
        // The dot gets its own room after the text instead of covering it.
        QVERIFY(check->sizeHint().width() >= plainWidth + 6 + ui::UnreadDot::kDiameter);
        for (const WindowPage page : primaryPages())
            QCOMPARE(accessibleValue(fixture.row(page)), QString());

        // Marked seen (a manual check): both go away.
        fixture.source.unread = false;
        fixture.source.publish();
        fixture.settle();
        QVERIFY(about->dot()->isHidden());
        QVERIFY(check->dot()->isHidden());
        QCOMPARE(accessibleValue(about), QString());
        QCOMPARE(accessibleValue(check), QString());
        QCOMPARE(about->accessibleDescription(), QString());
        QCOMPARE(check->accessibleDescription(), QString());
        QCOMPARE(check->sizeHint().width(), plainWidth);
    }

    void aboutPage()
    {
        WorkspaceFixture fixture;
        fixture.build();
        fixture.show(WindowPage::about);
        AboutPage *page = fixture.workspace->aboutPage();
        QVERIFY(page->isVisible());
        QCOMPARE(page->versionLabel()->text(), fixture.source.installedVersion);
        QCOMPARE(page->checkButton()->text(), QStringLiteral("检查更新"));
        QVERIFY(page->findChild<ui::PanelBorder *>());
        page->checkButton()->click();
        QCOMPARE(fixture.checks, 1);
        QVERIFY(!fixture.built.contains(WindowPage::about));

        fixture.source.installedVersion = QStringLiteral("1.5.0 (900)");
        fixture.source.publish();
        fixture.settle();
        QCOMPARE(page->versionLabel()->text(), QStringLiteral("1.5.0 (900)"));
    }

    void header_data()
    {
        QTest::addColumn<WindowPage>("page");
        QTest::addColumn<QString>("title"); // empty: no header
        QTest::addColumn<bool>("deviceName");

        QTest::newRow("account") << WindowPage::account << "账号" << false;
        QTest::newRow("connection") << WindowPage::connection << "设备" << false;
        QTest::newRow("agents") << WindowPage::agents << "agent" << true;
        QTest::newRow("projects draws its own") << WindowPage::projects << "" << false;
        QTest::newRow("settings") << WindowPage::settings << "设置" << false;
        QTest::newRow("about") << WindowPage::about << "关于" << false;
    }
    void header()
    {
        QFETCH(WindowPage, page);
        QFETCH(QString, title);
        QFETCH(bool, deviceName);

        WorkspaceFixture fixture;
        fixture.build();
        fixture.show(page);
        QLabel *titleLabel = fixture.workspace->headerTitle();
        QCOMPARE(titleLabel->isVisible(), !title.isEmpty());
        if (!title.isEmpty()) {
            QCOMPARE(titleLabel->text(), title);
            QCOMPARE(titleLabel->font().pixelSize(), 28);
            QCOMPARE(titleLabel->font().weight(), QFont::Bold);
        }
        QLabel *device = fixture.workspace->deviceNameLabel();
        QCOMPARE(device->isVisible(), deviceName);
        if (deviceName) {
            QCOMPARE(device->text(), fixture.source.device);
            QCOMPARE(device->textFormat(), Qt::PlainText);
        }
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
        QTest::addColumn<QString>("accountBanner"); // "" none, else "red|secondary:<symbol>:<text>"
        QTest::addColumn<QString>("hostBanner");

        QTest::newRow("agents: device notice hides the launcher error") << WindowPage::agents << ""
                                                                        << ""
                                                                        << "无法打开 Codex。"
                                                                        << "请先连接手机。"
                                                                        << "服务出错。"
                                                                        << ""
                                                                        << ""
                                                                        << "";
        QTest::newRow("agents: launcher error without device notice")
            << WindowPage::agents << ""
            << ""
            << "无法打开 Codex。"
            << ""
            << "服务出错。"
            << ""
            << ""
            << "red:exclamationmark.circle:无法打开 Codex。";
        QTest::newRow("agents: account error not shown") << WindowPage::agents << "登录已过期。"
                                                         << ""
                                                         << ""
                                                         << ""
                                                         << ""
                                                         << ""
                                                         << ""
                                                         << "";
        QTest::newRow("connection: launcher error before host problem")
            << WindowPage::connection << ""
            << ""
            << "无法打开 Codex。"
            << ""
            << "服务出错。"
            << "已连接。"
            << ""
            << "red:exclamationmark.circle:无法打开 Codex。";
        QTest::newRow("connection: host problem") << WindowPage::connection << ""
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "服务出错。"
                                                  << "已连接。"
                                                  << ""
                                                  << "red:exclamationmark.circle:服务出错。";
        QTest::newRow("connection: host notice when no problem") << WindowPage::connection << ""
                                                                 << ""
                                                                 << ""
                                                                 << ""
                                                                 << ""
                                                                 << "已连接。"
                                                                 << ""
                                                                 << "secondary:checkmark.circle:已连接。";
        QTest::newRow("connection: account notice and host notice") << WindowPage::connection << ""
                                                                    << "验证码已发送。"
                                                                    << ""
                                                                    << ""
                                                                    << ""
                                                                    << "已连接。"
                                                                    << "secondary:info.circle:验证码已发送。"
                                                                    << "secondary:checkmark.circle:已连接。";
        QTest::newRow("account: account error in red, no host banner")
            << WindowPage::account << "登录已过期。"
            << "验证码已发送。"
            << "无法打开 Codex。"
            << ""
            << "服务出错。"
            << ""
            << "red:exclamationmark.circle:登录已过期。"
            << "";
        QTest::newRow("settings: host problem, no notice") << WindowPage::settings << ""
                                                           << ""
                                                           << ""
                                                           << ""
                                                           << "服务出错。"
                                                           << "已连接。"
                                                           << ""
                                                           << "red:exclamationmark.circle:服务出错。";
        QTest::newRow("settings: notice only") << WindowPage::settings << ""
                                               << ""
                                               << ""
                                               << ""
                                               << ""
                                               << "已连接。"
                                               << ""
                                               << "";
        QTest::newRow("projects: nothing") << WindowPage::projects << "登录已过期。"
                                           << ""
                                           << "无法打开 Codex。"
                                           << ""
                                           << "服务出错。"
                                           << ""
                                           << ""
                                           << "";
        QTest::newRow("about: nothing") << WindowPage::about << "登录已过期。"
                                        << ""
                                        << "无法打开 Codex。"
                                        << ""
                                        << "服务出错。"
                                        << "已连接。"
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
        QFETCH(QString, accountBanner);
        QFETCH(QString, hostBanner);

        WorkspaceFixture fixture;
        // The workspace fills in the page it shows, whatever the source says.
        fixture.source.messages.page = WindowPage::about;
        fixture.source.messages.accountError = optionalText(accountError);
        fixture.source.messages.accountNotice = optionalText(accountNotice);
        fixture.source.messages.launcherError = optionalText(launcherError);
        fixture.source.messages.deviceConnectionNotice = optionalText(deviceNotice);
        fixture.source.messages.hostProblem = optionalText(hostProblem);
        fixture.source.messages.hostNotice = optionalText(hostNotice);
        fixture.build();
        fixture.show(page);

        const auto describe = [](ui::SymbolLabel *label) {
            if (label->isHidden())
                return QString();
            const QString tone = label->color() == ui::SystemColor::red ? "red" : "secondary";
            return tone + ":" + label->symbol() + ":" + label->text();
        };
        QCOMPARE(describe(fixture.workspace->accountBannerLabel()), accountBanner);
        QCOMPARE(describe(fixture.workspace->hostBannerLabel()), hostBanner);
        // Banner text comes from outside: never rich text.
        QCOMPARE(fixture.bannerText(fixture.workspace->hostBannerLabel())->textFormat(), Qt::PlainText);
    }

    void bannerFollowsChanges()
    {
        WorkspaceFixture fixture;
        fixture.build();
        fixture.show(WindowPage::connection);
        ui::SymbolLabel *banner = fixture.workspace->hostBannerLabel();
        QVERIFY(banner->isHidden());
        fixture.source.messages.hostProblem = QStringLiteral("服务出错。");
        fixture.source.publish();
        fixture.settle();
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->color(), ui::SystemColor::red);
        fixture.source.messages.hostProblem.reset();
        fixture.source.messages.hostNotice = QStringLiteral("已连接。");
        fixture.source.publish();
        fixture.settle();
        QCOMPARE(banner->color(), ui::SystemColor::secondaryLabel);
        QCOMPARE(banner->symbol(), QStringLiteral("checkmark.circle"));
        QCOMPARE(banner->text(), QStringLiteral("已连接。"));
        // Another page drops the notice.
        fixture.show(WindowPage::settings);
        QVERIFY(banner->isHidden());
    }

    void longErrorWraps()
    {
        WorkspaceFixture fixture;
        fixture.source.messages.accountError =
            QStringLiteral("无法连接账号服务，请检查网络连接后重试。").repeated(12) +
            QStringLiteral("(结尾)");
        fixture.source.messages.launcherError =
            QStringLiteral("Codex could not be opened because ").repeated(10);
        fixture.build();
        fixture.show(WindowPage::connection);
        QTest::qWait(0);
        for (ui::SymbolLabel *banner :
             {fixture.workspace->accountBannerLabel(), fixture.workspace->hostBannerLabel()}) {
            QVERIFY(banner->isVisible());
            QLabel *text = fixture.bannerText(banner);
            QVERIFY(text->wordWrap());
            QTRY_VERIFY(text->height() >= text->heightForWidth(text->width()));
            // Several lines, inside the column's width.
            QVERIFY(text->height() >= 2 * text->fontMetrics().height());
            QVERIFY(text->mapTo(fixture.workspace.get(), QPoint(text->width(), 0)).x() <=
                    fixture.workspace->width());
        }
    }

    void brandArtwork_data()
    {
        QTest::addColumn<bool>("withArtwork");
        QTest::newRow("missing") << false;
        QTest::newRow("present") << true;
    }
    void brandArtwork()
    {
        QFETCH(bool, withArtwork);

        WorkspaceFixture fixture;
        fixture.build(withArtwork ? std::optional<QImage>(::brandArtwork()) : std::nullopt);
        fixture.show(WindowPage::about);
        const QList<QWidget *> marks =
            fixture.workspace->findChildren<QWidget *>(QStringLiteral("brandMark"));
        QCOMPARE(marks.size(), withArtwork ? 2 : 0);
        if (withArtwork) {
            QCOMPARE(fixture.workspace->sidebar()->findChild<QWidget *>("brandMark")->size(), QSize(28, 28));
            QCOMPARE(fixture.workspace->aboutPage()->findChild<QWidget *>("brandMark")->size(),
                     QSize(48, 48));
        }
        // Without the mark the name starts where the mark would: no empty square before it.
        auto *name = fixture.workspace->sidebar()->findChild<QLabel *>("brandName");
        QCOMPARE(name->x(), 9 + 7 + (withArtwork ? 28 + 9 : 0));
    }

    void pageFactoryCache()
    {
        WorkspaceFixture fixture;
        fixture.accountSignedIn = false;
        fixture.build();
        QCOMPARE(fixture.built.value(WindowPage::connection), 1);
        QPointer<QWidget> connection = fixture.workspace->cachedPage(WindowPage::connection);
        QVERIFY(connection && connection->isVisible());
        connection->findChild<QLineEdit *>("field")->setText(QStringLiteral("typed"));

        fixture.show(WindowPage::agents);
        QVERIFY(!connection->isVisible());
        QVERIFY(fixture.workspace->cachedPage(WindowPage::agents)->isVisible());
        fixture.show(WindowPage::connection);
        fixture.show(WindowPage::agents);
        fixture.show(WindowPage::connection);
        QCOMPARE(fixture.built.value(WindowPage::connection), 1);
        QCOMPARE(fixture.built.value(WindowPage::agents), 1);
        QCOMPARE(fixture.workspace->cachedPage(WindowPage::connection), connection.data());
        // Switching back keeps the page's state; only the current page shows.
        QCOMPARE(connection->findChild<QLineEdit *>("field")->text(), QStringLiteral("typed"));
        QVERIFY(!fixture.workspace->cachedPage(WindowPage::agents)->isVisible());

        // Nothing for the account page without an account; asked once while cached.
        fixture.show(WindowPage::account);
        fixture.show(WindowPage::settings);
        fixture.show(WindowPage::account);
        QCOMPARE(fixture.built.value(WindowPage::account), 1);
        QCOMPARE(fixture.workspace->cachedPage(WindowPage::account), nullptr);
        QVERIFY(!connection->isVisible());

        // The account signs in: the root discards the page and the factory is asked again.
        fixture.accountSignedIn = true;
        fixture.workspace->discardPage(WindowPage::account);
        fixture.settle();
        QCOMPARE(fixture.built.value(WindowPage::account), 2);
        QVERIFY(fixture.workspace->cachedPage(WindowPage::account)->isVisible());

        // Discarding a cached page that is not shown drops it; it is built anew when shown.
        fixture.workspace->discardPage(WindowPage::connection);
        QTRY_VERIFY(connection.isNull());
        QCOMPARE(fixture.built.value(WindowPage::connection), 1);
        fixture.show(WindowPage::connection);
        QCOMPARE(fixture.built.value(WindowPage::connection), 2);
        QCOMPARE(
            fixture.workspace->cachedPage(WindowPage::connection)->findChild<QLineEdit *>("field")->text(),
            QString());

        // The about page is the workspace's own.
        fixture.workspace->discardPage(WindowPage::about);
        fixture.show(WindowPage::about);
        QVERIFY(!fixture.built.contains(WindowPage::about));
        QVERIFY(fixture.workspace->aboutPage()->isVisible());
    }

    // A status poll that changes nothing touches no widget: no page is built, nothing relayouts,
    // the focus and the column's scroll position stay.
    void quietPoll()
    {
        WorkspaceFixture fixture;
        fixture.pageHeight = 2000;
        fixture.source.messages.hostProblem = QStringLiteral("服务出错。");
        fixture.source.unread = true;
        fixture.build();
        fixture.show(WindowPage::settings);
        fixture.workspace->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture.workspace.get()));
        auto *field = fixture.workspace->cachedPage(WindowPage::settings)->findChild<QLineEdit *>("field");
        field->setFocus();
        field->setText(QStringLiteral("abc"));
        field->setCursorPosition(1);
        QScrollBar *scroll = fixture.workspace->column()->verticalScrollBar();
        QTRY_VERIFY(scroll->maximum() > 300);
        scroll->setValue(300);
        QTest::qWait(0);
        const QMap<WindowPage, int> built = fixture.built;

        LayoutCounter counter;
        qApp->installEventFilter(&counter);
        for (int poll = 0; poll < 3; ++poll) {
            fixture.source.publish();
            fixture.settle();
        }
        qApp->removeEventFilter(&counter);
        QCOMPARE(counter.requests, 0);
        QCOMPARE(fixture.built, built);
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->cursorPosition(), 1);
        QCOMPARE(scroll->value(), 300);

        // Another page starts at its top.
        fixture.show(WindowPage::agents);
        QCOMPARE(scroll->value(), 0);
    }

    void screenshots()
    {
        WorkspaceFixture fixture;
        fixture.source.messages.hostNotice = QStringLiteral("已连接到中继服务。");
        fixture.source.messages.hostProblem =
            QStringLiteral("主机服务意外退出，将在 2 秒后重新启动。如果问题持续出现，请在设置中检查 Node.js "
                           "的路径是否正确。");
        fixture.build(::brandArtwork());
        for (const WindowPage page : allWindowPages()) {
            fixture.show(page);
            QVERIFY(!ui::saveScreenshots(fixture.workspace.get(), "workspace-" + fileName(page)).isEmpty());
        }
        fixture.source.unread = true;
        fixture.source.messages.hostProblem.reset();
        fixture.source.messages.accountNotice = QStringLiteral("验证码已发送。");
        fixture.source.publish();
        fixture.show(WindowPage::about);
        QVERIFY(!ui::saveScreenshots(fixture.workspace.get(), "workspace-about-unread").isEmpty());
        fixture.show(WindowPage::connection);
        QVERIFY(!ui::saveScreenshots(fixture.workspace.get(), "workspace-connection-notices").isEmpty());

        WorkspaceFixture plain;
        plain.build();
        plain.show(WindowPage::about);
        QVERIFY(!ui::saveScreenshots(plain.workspace.get(), "workspace-about-no-artwork").isEmpty());
    }
};

QTEST_MAIN(WorkspaceTest)
#include "tst_window_workspace.moc"

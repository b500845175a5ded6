/*
 * Qt Test suite for the devices page, in two layers. The first layer feeds account and host
 * snapshots through the pure view-state functions (DevicesPageViewState::of, serviceStatusLine,
 * serviceButton, deviceRows and the confirmation builders) in data-driven tables and compares
 * flattened text. The second layer builds a real MacDevicesPage over FakeAccountPageSource and
 * FakeDevicesHostSource. Each of those tests changes a snapshot with set(), forces a pass with
 * renderNow(), then checks widget identity, focus, visibility and the operations the fakes record
 * in their calls lists. The helpers in the anonymous namespace build the shared fixtures, so a
 * change to accountWithDevices or onlineHost shifts the expected rows of several tests at once.
 */
#include "FakeAccountSources.h"
#include "ui/ViewChecks.h"

#include "app/account-pages/core/DevicesPageViewState.h"
#include "app/account-pages/views/DeviceRowWidget.h"
#include "app/account-pages/views/MacDevicesPage.h"
#include "ui/Colors.h"
#include "ui/ConfirmationSheet.h"
#include "ui/FocusRing.h"
#include "ui/FocusWalk.h"
#include "ui/IconTile.h"
#include "ui/Icons.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/Screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace veltrano;
using veltrano::test::FakeAccountPageSource;
using veltrano::test::FakeDevicesHostSource;

namespace {

// A column of the current data row, inside an expression (QFETCH declares a variable).
template <typename T> T fetched(const char *name)
{
    // The pointer from qData is cast without conversion, so T must be exactly the type the column
    // was declared with in addColumn. This lets a cell be used directly as a value, for example
    // assigned straight into a snapshot field as fetched<bool>("isWorking").
    return *static_cast<T *>(QTest::qData(name, qMetaTypeId<T>()));
}

using Device = MacAccountDevices::Device;
using Phone = MacAccountDevices::Controller;
using AccountSnapshot = AccountPageSource::Snapshot;
using HostSnapshot = DevicesHostSource::Snapshot;

// The fifth Device member is always left empty. An unset online means the service reports no
// status, and the rows test expects that to show as "状态未知". An unset platform gives the generic
// "电脑" subtitle, as row h2 shows.
Device device(const QString &id, const QString &name, std::optional<bool> online = {},
              std::optional<QString> platform = {})
{
    return Device{id, name, online, std::move(platform), std::nullopt};
}

// Hosts come first and phones second; the page lists all host rows above all phone rows.
MacAccountDevices devices(QList<Device> hosts, QList<Device> phones)
{
    return MacAccountDevices{std::move(hosts), std::move(phones)};
}

// "identity | subtitle | symbol | badge" of every row.
QStringList describe(const DevicesPageViewState &state)
{
    // A badge that is online gets a trailing "+", so an online badge and an offline badge with the
    // same text still compare differently. Rows with no badge, which every phone row is in the
    // tables, show "-".
    QStringList rows;
    for (const DeviceRowState &row : state.rows) {
        rows.append(QStringLiteral("%1 | %2 | %3 | %4")
                        .arg(row.row.identity(), row.subtitle, row.row.symbol(),
                             row.badge
                                 ? row.badge->text + (row.badge->online ? QStringLiteral("+") : QString())
                                 : QStringLiteral("-")));
    }
    return rows;
}

// Sets all four flags, which the service section treats as the online case. The default hostId
// "mac-1" matches the Mac in accountWithDevices, so that row is recognised as this computer.
// Passing std::nullopt turns this matching off.
HostSnapshot onlineHost(std::optional<QString> hostId = QStringLiteral("mac-1"))
{
    HostSnapshot host;
    host.online = true;
    host.hasService = true;
    host.isAccountConnected = true;
    host.hostId = std::move(hostId);
    return host;
}

// Its id equals the phone-1 device in accountWithDevices, so that phone's row is the one that gets
// the connected suffix and the disconnect button.
const Phone kPhone{QStringLiteral("phone-1"), QStringLiteral("小王的 iPhone"), QStringLiteral("intent-1")};

// The service lists win-1 before mac-1 and reports the Mac offline. With onlineHost() the expected
// rows put mac-1 first and show it online, so several tests depend on this exact fixture.
AccountSnapshot accountWithDevices()
{
    AccountSnapshot account;
    account.devices = devices(
        {device("win-1", "办公室 PC", true, "windows"), device("mac-1", "这台 MacBook", false, "macos")},
        {device("phone-1", "小王的 iPhone", true, "ios"), device("phone-2", "备用机", {}, "android")});
    account.currentPhone = kPhone;
    return account;
}

QList<DeviceRowWidget *> rowWidgets(const MacDevicesPage &page)
{
    // The rows are sorted by their top edge in page coordinates. Index 0 is then the topmost row
    // on screen, whatever order findChildren returns.
    QList<DeviceRowWidget *> rows = page.findChildren<DeviceRowWidget *>();
    std::sort(rows.begin(), rows.end(), [&page](auto *a, auto *b) {
        return a->mapTo(&page, QPoint()).y() < b->mapTo(&page, QPoint()).y();
    });
    return rows;
}

QPushButton *childButton(QWidget *parent, const QString &name)
{
    // Matches on the object name only and returns null when no button matches; most callers
    // dereference the result without a check.
    return parent->findChild<QPushButton *>(name);
}

} // namespace

// These declarations are needed so the snapshot and appearance types can be used as QTest data
// columns and read back with QFETCH or fetched.
Q_DECLARE_METATYPE(AccountSnapshot)
Q_DECLARE_METATYPE(veltrano::ui::Appearance)
Q_DECLARE_METATYPE(HostSnapshot)

class DevicesPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rows_data()
    {
        // Each case pairs an account snapshot and a host snapshot with the describe() output
        // expected for them.
        QTest::addColumn<AccountSnapshot>("account");
        QTest::addColumn<HostSnapshot>("host");
        QTest::addColumn<QStringList>("rows");

        // The service lists mac-1 third and reports it offline. Because its id matches the host's
        // hostId, it moves to the top, gets the "此电脑 · " subtitle prefix, and takes its online
        // badge from the host snapshot instead of the service's false.
        AccountSnapshot lastLocal;
        lastLocal.devices = devices({device("a", "A", true, "macos"), device("b", "B", false, "windows"),
                                     device("mac-1", "Mine", false, "macos")},
                                    {});
        QTest::newRow("this Mac listed last by the service comes first")
            << lastLocal << onlineHost()
            << QStringList{"host:mac-1 | 此电脑 · Mac | laptopcomputer | 在线+",
                           "host:a | Mac | laptopcomputer | 在线+",
                           "host:b | Windows 电脑 | desktopcomputer | 离线"};

        // With no host id, no row counts as this Mac. The service order is kept, and mac-1's badge
        // follows its own online=false, which shows as "离线".
        HostSnapshot noHostId = onlineHost(std::nullopt);
        QTest::newRow("no host id: service order, badges from the flags")
            << lastLocal << noHostId
            << QStringList{"host:a | Mac | laptopcomputer | 在线+",
                           "host:b | Windows 电脑 | desktopcomputer | 离线",
                           "host:mac-1 | Mac | laptopcomputer | 离线"};

        AccountSnapshot platforms;
        // "MacOS" does not equal "macos", so h1 falls back to the generic "电脑" subtitle while
        // keeping the laptop symbol. The phone platforms give three subtitles: android, an unknown
        // platform, and ios. Every phone uses the iphone symbol and has no badge.
        platforms.devices = devices({device("h1", "Upper", true, "MacOS"), device("h2", "None")},
                                    {device("p1", "Droid", {}, "android"),
                                     device("p2", "Other", {}, "symbian"), device("p3", "Apple", {}, "ios")});
        QTest::newRow("platforms are compared exactly")
            << platforms << onlineHost()
            << QStringList{"host:h1 | 电脑 | laptopcomputer | 在线+",
                           "host:h2 | 电脑 | laptopcomputer | 状态未知", "phone:p1 | 安卓手机 | iphone | -",
                           "phone:p2 | 手机 | iphone | -", "phone:p3 | iPhone | iphone | -"};

        AccountSnapshot shared;
        // The identity carries a "host:" or "phone:" prefix, so the same id under both kinds
        // yields two distinct rows rather than one.
        shared.devices =
            devices({device("same", "Host", true, "macos")}, {device("same", "Phone", {}, "ios")});
        QTest::newRow("a host and a phone sharing an id are two rows")
            << shared << onlineHost()
            << QStringList{"host:same | Mac | laptopcomputer | 在线+", "phone:same | iPhone | iphone | -"};

        // Under a refresh error, win-1's badge becomes "状态未知" even though the service said online.
        // This Mac still shows online because its badge comes from the host snapshot.
        AccountSnapshot refreshFailed = accountWithDevices();
        refreshFailed.deviceRefreshError = QStringLiteral("暂时无法获取设备状态。");
        refreshFailed.currentPhone.reset(); // the controller reports none while the error stands
        QTest::newRow("badges under a refresh error")
            << refreshFailed << onlineHost()
            << QStringList{"host:mac-1 | 此电脑 · Mac | laptopcomputer | 在线+",
                           "host:win-1 | Windows 电脑 | desktopcomputer | 状态未知",
                           "phone:phone-1 | iPhone | iphone | -", "phone:phone-2 | 安卓手机 | iphone | -"};

        // Here currentPhone is kPhone, whose id matches phone-1, so only phone-1's subtitle gains
        // " · 已连接此电脑".
        QTest::newRow("the controlling phone carries the suffix")
            << accountWithDevices() << onlineHost()
            << QStringList{"host:mac-1 | 此电脑 · Mac | laptopcomputer | 在线+",
                           "host:win-1 | Windows 电脑 | desktopcomputer | 在线+",
                           "phone:phone-1 | iPhone · 已连接此电脑 | iphone | -",
                           "phone:phone-2 | 安卓手机 | iphone | -"};

        // currentPhone is still set, but a paused host with online false drops the connected
        // suffix and shows this Mac as "离线".
        HostSnapshot paused = onlineHost();
        paused.isPaused = true;
        paused.online = false;
        QTest::newRow("paused: no connected phone, this Mac offline")
            << accountWithDevices() << paused
            << QStringList{"host:mac-1 | 此电脑 · Mac | laptopcomputer | 离线",
                           "host:win-1 | Windows 电脑 | desktopcomputer | 在线+",
                           "phone:phone-1 | iPhone | iphone | -", "phone:phone-2 | 安卓手机 | iphone | -"};

        // A pending logout also suppresses the connected phone, while both host badges are
        // unchanged.
        AccountSnapshot loggingOut = accountWithDevices();
        loggingOut.logoutPending = true;
        QTest::newRow("logout pending: no connected phone")
            << loggingOut << onlineHost()
            << QStringList{"host:mac-1 | 此电脑 · Mac | laptopcomputer | 在线+",
                           "host:win-1 | Windows 电脑 | desktopcomputer | 在线+",
                           "phone:phone-1 | iPhone | iphone | -", "phone:phone-2 | 安卓手机 | iphone | -"};
    }
    void rows()
    {
        QFETCH(AccountSnapshot, account);
        QFETCH(HostSnapshot, host);
        const DevicesPageViewState state = DevicesPageViewState::of(account, host);
        // Every case in this table has a device list, so the directory must be in its rows state.
        QCOMPARE(state.directory, DevicesPageViewState::Directory::rows);
        QCOMPARE(describe(state), fetched<QStringList>("rows"));
        // These two checks hold for every row: connectedPhone is set exactly when the subtitle
        // ends in the suffix, and the unbind accessible name is "解绑 " followed by the device's own
        // name, not its subtitle.
        for (const DeviceRowState &row : state.rows) {
            QCOMPARE(row.connectedPhone.has_value(),
                     row.subtitle.endsWith(QStringLiteral(" · 已连接此电脑")));
            QCOMPARE(row.unbindAccessibleName, QStringLiteral("解绑 ") + row.row.device.name);
        }
    }

    void controlsFollowTheOperationState_data()
    {
        // Within an operation, isWorking and logoutPending are read into the account snapshot; the
        // expected list holds one unbindEnabled value per row.
        QTest::addColumn<bool>("isWorking");
        QTest::addColumn<bool>("logoutPending");
        QTest::addColumn<QList<bool>>("unbind"); // local host, other host, phone, phone
        QTest::newRow("idle") << false << false << QList<bool>{true, true, true, true};
        // While an operation runs, every unbind is disabled. With a logout pending only this Mac's
        // row stays enabled, and working overrides that as well.
        QTest::newRow("working") << true << false << QList<bool>{false, false, false, false};
        QTest::newRow("logout pending: only this Mac")
            << false << true << QList<bool>{true, false, false, false};
        QTest::newRow("logout pending while working")
            << true << true << QList<bool>{false, false, false, false};
    }
    void controlsFollowTheOperationState()
    {
        AccountSnapshot account = accountWithDevices();
        // The fixture is accountWithDevices with only these two flags changed, so the rows are
        // always the four listed in the column comment.
        account.isWorking = fetched<bool>("isWorking");
        account.logoutPending = fetched<bool>("logoutPending");
        const DevicesPageViewState state = DevicesPageViewState::of(account, onlineHost());
        QList<bool> unbind;
        for (const DeviceRowState &row : state.rows)
            unbind.append(row.unbindEnabled);
        QCOMPARE(unbind, fetched<QList<bool>>("unbind"));
        // rows[2] is phone-1, the controlling phone. Its disconnect follows isWorking alone, so a
        // pending logout without work leaves it enabled.
        QCOMPARE(state.rows[2].disconnectEnabled, !account.isWorking);
    }

    void directory_data()
    {
        // Each case gives an account with no device list, or an empty one, and the directory state
        // it should map to, as an int, plus its message.
        QTest::addColumn<AccountSnapshot>("account");
        QTest::addColumn<int>("directory");
        QTest::addColumn<QString>("message");
        // A default snapshot has no devices at all, which reads as not loaded yet rather than as
        // an empty list.
        AccountSnapshot neverLoaded;
        QTest::newRow("never loaded, nothing known")
            << neverLoaded << int(DevicesPageViewState::Directory::loading)
            << QStringLiteral("正在载入设备…");
        AccountSnapshot failed;
        failed.deviceRefreshError = QStringLiteral("暂时无法获取设备状态。");
        // A refresh error and an account error both map to unavailable when nothing was ever
        // loaded.
        QTest::newRow("never loaded, refresh failed")
            << failed << int(DevicesPageViewState::Directory::unavailable) << QStringLiteral("设备暂不可用");
        AccountSnapshot accountError;
        accountError.error = QStringLiteral("请先登录 Veltrano。");
        QTest::newRow("never loaded, account error")
            << accountError << int(DevicesPageViewState::Directory::unavailable)
            << QStringLiteral("设备暂不可用");
        // The same failure with isWorking set goes back to loading, so a retry in flight shows
        // progress instead of the error.
        AccountSnapshot retrying = failed;
        retrying.isWorking = true;
        QTest::newRow("never loaded, failed but working")
            << retrying << int(DevicesPageViewState::Directory::loading) << QStringLiteral("正在载入设备…");
        // An empty but present list is the only case here that yields the empty state.
        AccountSnapshot empty;
        empty.devices = devices({}, {});
        QTest::newRow("empty list") << empty << int(DevicesPageViewState::Directory::empty)
                                    << QStringLiteral("暂无已授权的设备");
    }
    void directory()
    {
        QFETCH(AccountSnapshot, account);
        // Every case uses the online host, so only the account decides the directory here.
        const DevicesPageViewState state = DevicesPageViewState::of(account, onlineHost());
        QCOMPARE(int(state.directory), fetched<int>("directory"));
        QCOMPARE(state.directoryMessage, fetched<QString>("message"));
        // In every non-rows directory state the row list must be empty.
        QVERIFY(state.rows.isEmpty());
    }

    // The status line and the button choose their cases independently.
    void serviceSection_data()
    {
        // logoutPending and isWorking go into the account snapshot, which only serviceButton
        // receives. The status line is computed from the host alone.
        QTest::addColumn<bool>("logoutPending");
        QTest::addColumn<bool>("isWorking");
        QTest::addColumn<HostSnapshot>("host");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("prominent");
        QTest::addColumn<bool>("enabled");

        HostSnapshot online = onlineHost();
        // Online: a plain, enabled pause button. A pending logout relabels it to a retry of the
        // unbind, and work in progress then disables it.
        QTest::newRow("online") << false << false << online << "同账号手机可选择此电脑"
                                << "暂停服务" << false << true;
        QTest::newRow("online while a logout is pending")
            << true << false << online << "同账号手机可选择此电脑"
            << "重试解绑" << false << true;
        QTest::newRow("logout pending while working") << true << true << online << "同账号手机可选择此电脑"
                                                      << "重试解绑" << false << false;

        // Paused without online: the status says phones cannot connect, and resume is the
        // prominent action.
        HostSnapshot paused;
        paused.isPaused = true;
        paused.isAccountConnected = true;
        QTest::newRow("paused") << false << false << paused << "手机暂时无法连接此电脑"
                                << "恢复服务" << true << true;
        // The online and hasService flags win over isPaused for the status line, while the button
        // still offers resume.
        HostSnapshot pausedOnline = paused;
        pausedOnline.online = true;
        pausedOnline.hasService = true;
        QTest::newRow("paused, still reported online")
            << false << false << pausedOnline << "同账号手机可选择此电脑"
            << "恢复服务" << true << true;

        // Stopping shows its own status line and disables the pause button without changing its
        // label.
        HostSnapshot stopping;
        stopping.isStopping = true;
        stopping.hasService = true;
        stopping.isAccountConnected = true;
        QTest::newRow("stopping") << false << false << stopping << "正在停止连接服务…"
                                  << "暂停服务" << false << false;

        // Not yet online, but the service has supplied statusMessage, and the line shows that
        // message verbatim.
        HostSnapshot starting;
        starting.hasService = true;
        starting.isAccountConnected = true;
        starting.statusMessage = QStringLiteral("正在连接中继…");
        QTest::newRow("the service's own message") << false << false << starting << "正在连接中继…"
                                                   << "暂停服务" << false << true;
        // A problem suppresses the service's message, and the line falls back to the generic text.
        HostSnapshot troubled = starting;
        troubled.problem = QStringLiteral("服务已退出。");
        QTest::newRow("a problem hides the service's message")
            << false << false << troubled << "服务在线后，同账号手机可以连接此电脑"
            << "暂停服务" << false << true;
        // An empty message counts as no message and gives the same fallback.
        HostSnapshot emptyMessage = starting;
        emptyMessage.statusMessage = QString();
        QTest::newRow("an empty message")
            << false << false << emptyMessage << "服务在线后，同账号手机可以连接此电脑"
            << "暂停服务" << false << true;

        // No service but account connected: start is offered prominently. While stopping, it keeps
        // the label but is disabled.
        HostSnapshot stopped;
        stopped.isAccountConnected = true;
        QTest::newRow("stopped") << false << false << stopped << "服务在线后，同账号手机可以连接此电脑"
                                 << "启动服务" << true << true;
        HostSnapshot stoppedStopping = stopped;
        stoppedStopping.isStopping = true;
        QTest::newRow("start disabled while stopping")
            << false << false << stoppedStopping << "正在停止连接服务…"
            << "启动服务" << true << false;

        // A default host is not account-connected, so the button offers to register again. The
        // account's isWorking disables it.
        HostSnapshot unregistered;
        QTest::newRow("not registered")
            << false << false << unregistered << "登录后，Veltrano 会自动注册此电脑"
            << "重新注册电脑" << false << true;
        QTest::newRow("register disabled while working")
            << false << true << unregistered << "登录后，Veltrano 会自动注册此电脑"
            << "重新注册电脑" << false << false;
    }
    void serviceSection()
    {
        AccountSnapshot account;
        // Only these two fields of the account are set; the rest of the snapshot stays default.
        account.logoutPending = fetched<bool>("logoutPending");
        account.isWorking = fetched<bool>("isWorking");
        QFETCH(HostSnapshot, host);
        // serviceStatusLine takes the host alone, which is why the table can vary the account
        // without touching the status column.
        QCOMPARE(serviceStatusLine(host), fetched<QString>("status"));
        const ServiceButtonState button = serviceButton(account, host);
        QCOMPARE(button.label, fetched<QString>("button"));
        QCOMPARE(button.prominent, fetched<bool>("prominent"));
        QCOMPARE(button.enabled, fetched<bool>("enabled"));
    }

    void confirmationTexts()
    {
        // Passing "mac-1" as the local id puts this Mac at index 0 and win-1 at index 1, the order
        // the four assertions below rely on.
        const QList<DeviceRow> rows = deviceRows(accountWithDevices().devices, QStringLiteral("mac-1"));
        const ConfirmationTexts local = unbindConfirmation(rows[0]);
        QCOMPARE(local.title, QStringLiteral("解绑「这台 MacBook」？"));
        // This Mac's unbind message describes signing out and stopping the service, and it carries
        // the laptop symbol. Another device's message describes removal from the list, with the
        // action "解绑设备".
        QCOMPARE(local.message, QStringLiteral("这台 Mac 将退出 Veltrano 账号并停止服务。"));
        QCOMPARE(local.symbol, std::optional<QString>(QStringLiteral("laptopcomputer")));
        const ConfirmationTexts other = unbindConfirmation(rows[1]);
        QCOMPARE(other.message, QStringLiteral("「办公室 PC」将从此账号的设备列表移除，现有连接会断开。"));
        QCOMPARE(other.action, QStringLiteral("解绑设备"));
        // The disconnect confirmation is built from the controller and names the phone by its
        // controller name; it has no symbol.
        const ConfirmationTexts phone = disconnectConfirmation(kPhone);
        QCOMPARE(phone.title, QStringLiteral("断开与 小王的 iPhone 的连接？"));
        QVERIFY(!phone.symbol);
    }

    // A render that changes nothing touches no widget; a changed flag updates the row in place; a
    // row that goes takes only its own widget with it.
    void rowsAreBuiltOnlyWhenTheListChanges()
    {
        // rowsCreated counts row widgets the page has built, so it staying at 4 after every render
        // proves that no row is rebuilt.
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        account.state = accountWithDevices();
        host.state = onlineHost();
        MacDevicesPage page(account, host);
        page.resize(620, 600);
        page.show();
        QCOMPARE(page.rowsCreated(), 4);
        QList<DeviceRowWidget *> rows = rowWidgets(page);
        QCOMPARE(rows.size(), 4);
        // rows[1] is win-1, the second row on screen. Its unbind button is focused so each later
        // render can be checked for keeping that focus.
        QPushButton *unbind = childButton(rows[1], QStringLiteral("unbind"));
        QApplication::setActiveWindow(&page);
        QVERIFY(QTest::qWaitForWindowActive(&page));
        unbind->setFocus();
        QVERIFY(unbind->hasFocus());

        // Re-sending identical snapshots and rendering must neither rebuild a row nor move the
        // focus.
        host.set(host.state);
        account.set(account.state);
        page.renderNow();
        QCOMPARE(page.rowsCreated(), 4);
        QVERIFY(unbind->hasFocus());

        // hosts[0] in the service list is win-1, shown as rows[1] because this Mac sorts first.
        // The same widget must update its badge to "离线" in place.
        AccountSnapshot changed = account.state;
        changed.devices->hosts[0].online = false;
        account.set(changed);
        page.renderNow();
        QCOMPARE(page.rowsCreated(), 4);
        QCOMPARE(rowWidgets(page), rows);
        QCOMPARE(rows[1]->findChild<StatusBadge *>()->badge().text, QStringLiteral("离线"));

        // Dropping phone-2 removes only the last widget. The first three are the same pointers as
        // before, and the focused button keeps its focus.
        changed.devices->phones.removeLast();
        account.set(changed);
        page.renderNow();
        QCOMPARE(page.rowsCreated(), 4);
        QCOMPARE(rowWidgets(page), rows.mid(0, 3));
        QVERIFY(unbind->hasFocus());
    }

    // Rows are kept by identity and occurrence (the directory may name one computer twice): a
    // focused button stays the same object and keeps its focus whatever happens to the other rows.
    void rowsAreKeptByIdentityAndOccurrence_data()
    {
        // focused is the row index in before, and kept is the index where that same widget must
        // appear in after. With two "win-a" rows, matching is by the nth occurrence of an id. In
        // "twice, a row joins between", the second win-a (index 1) ends up at index 2 after win-b
        // is inserted.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("focused");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("kept");
        QTest::newRow("another row goes")
            << QStringList{"win-a", "win-b", "win-c"} << 1 << QStringList{"win-a", "win-b"} << 1;
        QTest::newRow("a row joins above")
            << QStringList{"win-a", "win-b"} << 1 << QStringList{"win-c", "win-a", "win-b"} << 2;
        QTest::newRow("twice, a row after them goes")
            << QStringList{"win-a", "win-a", "win-b"} << 1 << QStringList{"win-a", "win-a"} << 1;
        QTest::newRow("twice, the second goes")
            << QStringList{"win-a", "win-a", "win-b"} << 0 << QStringList{"win-a", "win-b"} << 0;
        QTest::newRow("twice, a row joins between")
            << QStringList{"win-a", "win-a"} << 1 << QStringList{"win-a", "win-b", "win-a"} << 2;
    }
    void rowsAreKeptByIdentityAndOccurrence()
    {
        QFETCH(QStringList, before);
        QFETCH(int, focused);
        QFETCH(QStringList, after);
        QFETCH(int, kept);
        // Every host is an online Windows machine named after its id. This keeps the unbind
        // buttons enabled and the identities predictable.
        const auto hosts = [](const QStringList &ids) {
            QList<Device> result;
            for (const QString &id : ids)
                result.append(device(id, "电脑 " + id, true, "windows"));
            return result;
        };
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        account.state.devices = devices(hosts(before), {});
        host.state = onlineHost();
        MacDevicesPage page(account, host);
        page.resize(620, 600);
        page.show();
        QApplication::setActiveWindow(&page);
        QVERIFY(QTest::qWaitForWindowActive(&page));
        const QList<DeviceRowWidget *> rows = page.rows();
        QCOMPARE(rows.size(), before.size());
        // A QPointer goes null if the button is deleted, so the later QVERIFY(unbind) proves the
        // button object survived the render.
        const QPointer<QPushButton> unbind = childButton(rows[focused], QStringLiteral("unbind"));
        QVERIFY(unbind && unbind->isEnabled());
        unbind->setFocus();
        QVERIFY(unbind->hasFocus());

        AccountSnapshot changed = account.state;
        changed.devices = devices(hosts(after), {});
        account.set(changed);
        page.renderNow();
        QCOMPARE(page.rows().size(), after.size());
        for (qsizetype i = 0; i < after.size(); ++i)
            QCOMPARE(page.rows()[i]->shown()->row.identity(), "host:" + after[i]);
        QVERIFY(unbind);
        // The widget that held the focus must be the same object, now at index kept, and it must
        // still hold the focus.
        QCOMPARE(page.rows()[kept], rows[focused]);
        QVERIFY(unbind->hasFocus());
    }

    // A device that leaves the account while its "解绑" has the keyboard focus hands the focus on to
    // the next row's "解绑", ring and all; the last row hands it to the list, and the next Tab goes
    // on from there rather than from the top of the window.
    void focusMovesOnWhenItsDeviceGoes_data()
    {
        // heir is the index in after of the row whose unbind should receive the focus. -1 means
        // the widget named "directory" should receive it.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("focused");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("heir"); // the row that takes the focus, -1 for the list
        QTest::newRow("the next row")
            << QStringList{"win-a", "win-b", "win-c"} << 1 << QStringList{"win-a", "win-c"} << 1;
        // In "the first row", win-b moves up to index 0 and inherits the focus. In "the last row",
        // no row follows, so the list takes it.
        QTest::newRow("the first row") << QStringList{"win-a", "win-b"} << 0 << QStringList{"win-b"} << 0;
        QTest::newRow("the last row") << QStringList{"win-a", "win-b"} << 1 << QStringList{"win-a"} << -1;
    }
    void focusMovesOnWhenItsDeviceGoes()
    {
        QFETCH(QStringList, before);
        QFETCH(int, focused);
        QFETCH(QStringList, after);
        QFETCH(int, heir);
        const auto hosts = [](const QStringList &ids) {
            QList<Device> result;
            for (const QString &id : ids)
                result.append(device(id, "电脑 " + id, true, "windows"));
            return result;
        };
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        account.state.devices = devices(hosts(before), {});
        host.state = onlineHost();
        // The page sits inside a plain window so the final Tab has somewhere outside the page to
        // go.
        QWidget window;
        auto *page = new MacDevicesPage(account, host, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(page);
        window.resize(620, 600);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QPushButton *unbind = childButton(page->rows()[focused], QStringLiteral("unbind"));
        // The button is reached through test::tabTo rather than setFocus, and the focus ring is
        // then required to be shown on it.
        QVERIFY(test::tabTo(&window, unbind));
        QVERIFY(ui::focusRingShown(unbind));

        AccountSnapshot changed = account.state;
        changed.devices = devices(hosts(after), {});
        account.set(changed);
        page->renderNow();

        // After the focused row's device is gone, the focus must have been handed on somewhere
        // rather than lost.
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now);
        if (heir >= 0) {
            QCOMPARE(now, childButton(page->rows()[heir], QStringLiteral("unbind")));
            QVERIFY(ui::focusRingShown(now));
        } else {
            QCOMPARE(now, page->findChild<QWidget *>(QStringLiteral("directory")));
        }
        // One more Tab from the heir must still land inside the page, so traversal continues from
        // where the focus was handed rather than restarting elsewhere in the window.
        QTest::keyClick(now, Qt::Key_Tab);
        QVERIFY(page->isAncestorOf(QApplication::focusWidget()));
    }

    // Device tiles take the system blue of the page's appearance; a Mac's laptop and a Windows
    // computer are drawn as two different symbols.
    void deviceTiles_data()
    {
        // Each case renders the same fixture under one standard palette.
        QTest::addColumn<ui::Appearance>("appearance");
        QTest::newRow("light") << ui::Appearance::light;
        QTest::newRow("dark") << ui::Appearance::dark;
    }
    void deviceTiles()
    {
        QFETCH(ui::Appearance, appearance);
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        account.state = accountWithDevices();
        host.state = onlineHost();
        MacDevicesPage page(account, host);
        // The page uses the palette for this appearance, and each tile's colour must equal the
        // system blue for that same appearance.
        page.setPalette(ui::standardPalette(appearance));
        page.resize(620, 600);
        page.show();
        const QList<DeviceRowWidget *> rows = rowWidgets(page);
        QCOMPARE(rows.size(), 4);
        QHash<QString, ui::IconTile *> tiles;
        for (DeviceRowWidget *row : rows) {
            auto *tile = row->findChild<ui::IconTile *>();
            QVERIFY(tile);
            QCOMPARE(tile->color(), ui::systemColor(ui::SystemColor::blue, appearance));
            // Tiles are keyed by symbol. The fixture yields desktopcomputer for win-1 and
            // laptopcomputer for both Macs' rows, so two keys are expected.
            tiles.insert(tile->symbol(), tile);
        }
        QVERIFY(tiles.contains(QStringLiteral("desktopcomputer"))); // the Windows PC
        QVERIFY(tiles.contains(QStringLiteral("laptopcomputer")));  // this Mac
        // The two symbols must also render to different pixels, not just carry different names.
        QVERIFY(tiles.value(QStringLiteral("desktopcomputer"))->grab().toImage() !=
                tiles.value(QStringLiteral("laptopcomputer"))->grab().toImage());
        // The laptop: its base is wider than its screen.
        const QImage laptop = ui::Icons::pixmap(QStringLiteral("laptopcomputer"), 32, Qt::black).toImage();
        // Measures, on pixel row y, the distance from the leftmost to the rightmost pixel with
        // alpha above 128. A row with no ink returns a negative value.
        const auto inkWidth = [&laptop](int y) {
            int left = laptop.width(), right = -1;
            for (int x = 0; x < laptop.width(); ++x) {
                if (qAlpha(laptop.pixel(x, y)) > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            return right - left;
        };
        // At 32 px these are rows 27 and 14. The base row must be more than 4 px wider than the
        // screen row, which is the laptop shape described above.
        QVERIFY(inkWidth(int(32 * 0.85)) > inkWidth(int(32 * 0.45)) + 4);
    }

    void twoRowsWithOneIdAreBothShown()
    {
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        // Three devices share the id "same": two hosts and one phone. The hosts differ only by
        // name and online flag.
        account.state.devices = devices({device("same", "Host A", true), device("same", "Host B", false)},
                                        {device("same", "Phone")});
        // With no host id, neither "same" host counts as this Mac, so the service order is kept.
        host.state = onlineHost(std::nullopt);
        MacDevicesPage page(account, host);
        page.show();
        const QList<DeviceRowWidget *> rows = rowWidgets(page);
        QCOMPARE(rows.size(), 3);
        QStringList names;
        for (DeviceRowWidget *row : rows)
            names.append(row->findChild<ui::MiddleElidedLabel *>(QStringLiteral("name"))->fullText());
        QCOMPARE(names, (QStringList{"Host A", "Host B", "Phone"}));
    }

    void unbindSheetWorksOnTheRowItWasOpenedFor()
    {
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        account.state = accountWithDevices();
        host.state = onlineHost();
        QWidget window;
        auto *page = new MacDevicesPage(account, host, &window);
        window.resize(620, 600);
        window.show();
        // rowWidgets(*page)[1] is win-1, "办公室 PC". An unbind sheet is not compact, unlike the
        // disconnect sheet.
        QTest::mouseClick(childButton(rowWidgets(*page)[1], QStringLiteral("unbind")), Qt::LeftButton);
        QPointer<ui::MacConfirmationSheet> sheet = page->unbinding();
        QVERIFY(sheet);
        QVERIFY(!sheet->isCompact());
        QCOMPARE(sheet->windowTitle(), QStringLiteral("解绑「办公室 PC」？"));

        // The list changes under the open sheet: the confirmation still names its own row.
        AccountSnapshot changed = account.state;
        // hosts.removeFirst() removes win-1 itself, the row whose sheet is open.
        changed.devices->hosts.removeFirst();
        account.set(changed);
        page->renderNow();
        // Confirming after the list changed must still revoke by the identity captured when the
        // sheet opened.
        sheet->confirmButton()->click();
        QCOMPARE(account.calls, QStringList{"revokeDevice host:win-1"});
        // This is polled with QTRY because the page's reference to the sheet need not clear at the
        // moment of the click.
        QTRY_VERIFY(!page->unbinding());
    }

    void disconnectSheetIsCompactAndCancelCallsNothing()
    {
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        account.state = accountWithDevices();
        host.state = onlineHost();
        QWidget window;
        auto *page = new MacDevicesPage(account, host, &window);
        window.resize(620, 600);
        window.show();
        // Index 2 is phone-1, the controlling phone, which is the only row whose disconnect button
        // is visible. Phone-2 at index 3 keeps a hidden one.
        DeviceRowWidget *phoneRow = rowWidgets(*page)[2];
        QPushButton *disconnect = childButton(phoneRow, QStringLiteral("disconnect"));
        QVERIFY(disconnect->isVisibleTo(phoneRow));
        QVERIFY(!childButton(rowWidgets(*page)[3], QStringLiteral("disconnect"))
                     ->isVisibleTo(rowWidgets(*page)[3]));
        // "断开连接" stands before "解绑".
        QVERIFY(disconnect->x() < childButton(phoneRow, QStringLiteral("unbind"))->x());

        QTest::mouseClick(disconnect, Qt::LeftButton);
        QPointer<ui::MacConfirmationSheet> sheet = page->disconnecting();
        QVERIFY(sheet && sheet->isCompact());
        // Cancelling must close the sheet, which the QPointer observes as null, and must record no
        // account call.
        sheet->cancelButton()->click();
        QTRY_VERIFY(!sheet);
        QVERIFY(account.calls.isEmpty());

        // A second open starts a fresh sheet. Its confirm passes the phone's plain id, not a
        // "phone:" identity.
        QTest::mouseClick(disconnect, Qt::LeftButton);
        sheet = page->disconnecting();
        QVERIFY(sheet);
        sheet->confirmButton()->click();
        QCOMPARE(account.calls, QStringList{"disconnectPhone phone-1"});
    }

    void serviceButtonCallsItsOperation_data()
    {
        // An empty accountCall or hostCall means no call is expected on that source; each case
        // expects exactly one call in total.
        QTest::addColumn<bool>("logoutPending");
        QTest::addColumn<HostSnapshot>("host");
        QTest::addColumn<QString>("accountCall");
        QTest::addColumn<QString>("hostCall");
        HostSnapshot paused;
        paused.isPaused = true;
        paused.isAccountConnected = true;
        // With a logout pending, the button retries the sign-out on the account. Otherwise it
        // pauses or resumes on the host.
        QTest::newRow("retry unbind") << true << onlineHost() << "signOut"
                                      << "";
        QTest::newRow("pause") << false << onlineHost() << ""
                               << "pause";
        QTest::newRow("resume") << false << paused << ""
                                << "resume";
        // A default HostSnapshot is unregistered, and that button calls retryRegistration on the
        // account source, not the host.
        QTest::newRow("register") << false << HostSnapshot() << "retryRegistration"
                                  << "";
    }
    void serviceButtonCallsItsOperation()
    {
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        account.state = accountWithDevices();
        account.state.logoutPending = fetched<bool>("logoutPending");
        host.state = fetched<HostSnapshot>("host");
        MacDevicesPage page(account, host);
        page.show();
        // There is one service button whose operation depends on state; it must be visible before
        // it is clicked.
        QPushButton *button = page.serviceButton();
        QVERIFY(button->isVisibleTo(&page));
        QTest::mouseClick(button, Qt::LeftButton);
        const QString accountCall = fetched<QString>("accountCall");
        const QString hostCall = fetched<QString>("hostCall");
        QCOMPARE(account.calls, accountCall.isEmpty() ? QStringList() : QStringList{accountCall});
        QCOMPARE(host.calls, hostCall.isEmpty() ? QStringList() : QStringList{hostCall});
    }

    void menuOffersTheLogOnlyWhenOneExists()
    {
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        host.state = onlineHost();
        host.logExists = false;
        MacDevicesPage page(account, host);
        page.show();
        // "more" is the service panel's menu button; its accessible name is checked because the
        // button itself has no text.
        auto *more = page.findChild<QWidget *>(QStringLiteral("more"));
        QCOMPARE(more->accessibleName(), QStringLiteral("连接服务更多操作"));
        auto *menu = page.findChild<QMenu *>(QStringLiteral("moreMenu"));
        // Emitting aboutToShow directly fills the menu without opening it, so the log's existence
        // is read at that moment.
        Q_EMIT menu->aboutToShow();
        // The log action is present even when no log exists, only disabled.
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("查看日志"));
        QVERIFY(!menu->actions().first()->isEnabled());

        host.logExists = true;
        // A second aboutToShow rebuilds the menu rather than adding to it: one action, now
        // enabled.
        Q_EMIT menu->aboutToShow();
        QCOMPARE(menu->actions().size(), 1);
        QVERIFY(menu->actions().first()->isEnabled());
        // Triggering the action asks the host to open the log, and it records no account call.
        menu->actions().first()->trigger();
        QCOMPARE(host.calls, QStringList{"openLog"});
    }

    // The service panel's menu button shows one whole ring on keyboard focus, at least 3:1
    // against the panel, and nothing of the style's own focus frame inside it.
    void menuButtonFocusRing()
    {
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        host.state = onlineHost();
        // The frame fills its background from the light palette, so the ring is measured against a
        // known panel colour.
        QWidget frame;
        frame.setPalette(ui::standardPalette(ui::Appearance::light));
        frame.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(new MacDevicesPage(account, host, &frame));
        frame.resize(600, 420);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        auto *more = frame.findChild<QWidget *>(QStringLiteral("more"));
        // plain is grabbed before focus. After focus the button's own grab must match it pixel for
        // pixel, so nothing focus-related is painted inside the button.
        const QImage plain = more->grab().toImage();
        // Qt::TabFocusReason is passed so the focus is treated as keyboard focus; the ring is
        // expected in that case.
        more->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(more->hasFocus());
        const double ring = test::ringContrast(more);
        // The ring must reach at least 3:1 contrast; on failure the measured value goes into the
        // message.
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
        QCOMPARE(test::differingPixels(more->grab().toImage(), plain), 0);
    }

    void refreshErrorShowsUnderThePanel()
    {
        FakeAccountPageSource account;
        FakeDevicesHostSource host;
        account.state = accountWithDevices();
        host.state = onlineHost();
        MacDevicesPage page(account, host);
        page.show();
        auto *error = page.findChild<QWidget *>(QStringLiteral("refreshError"));
        // The error label exists from the start but is hidden while no refresh error is set.
        QVERIFY(!error->isVisibleTo(&page));
        AccountSnapshot interim = account.state;
        // Any deviceRefreshError text shows the label, including a progress message like this one.
        interim.deviceRefreshError = QStringLiteral("正在更新设备状态…");
        // Clearing currentPhone alongside the error removes phone-1's connected state, so its
        // disconnect button must disappear.
        interim.currentPhone.reset();
        account.set(interim);
        page.renderNow();
        QVERIFY(error->isVisibleTo(&page));
        QVERIFY(!childButton(rowWidgets(page)[2], QStringLiteral("disconnect"))->isVisibleTo(&page));
    }

    void screenshots()
    {
        // The seven states cover every directory state plus the rows variants the earlier tables
        // check.
        AccountSnapshot loading;
        AccountSnapshot unavailable;
        unavailable.deviceRefreshError = QStringLiteral("暂时无法获取设备状态。");
        AccountSnapshot empty;
        empty.devices = devices({}, {});
        AccountSnapshot refreshFailed = accountWithDevices();
        refreshFailed.deviceRefreshError = QStringLiteral("暂时无法获取设备状态。");
        refreshFailed.currentPhone.reset();
        AccountSnapshot loggingOut = accountWithDevices();
        loggingOut.logoutPending = true;
        // Unlike the paused host in the rows table, this one also clears hasService, as a fully
        // paused service would report.
        HostSnapshot paused = onlineHost();
        paused.online = false;
        paused.hasService = false;
        paused.isPaused = true;
        const QList<std::tuple<const char *, AccountSnapshot, HostSnapshot>> states{
            {"devices-loading", loading, HostSnapshot()},
            {"devices-unavailable", unavailable, HostSnapshot()},
            {"devices-empty", empty, onlineHost()},
            {"devices-connected-phone", accountWithDevices(), onlineHost()},
            {"devices-refresh-error", refreshFailed, onlineHost()},
            {"devices-logout-pending", loggingOut, onlineHost()},
            {"devices-paused", accountWithDevices(), paused},
        };
        // Each state gets fresh fakes and a fresh frame, destroyed at the end of the iteration, so
        // no state leaks into the next.
        for (const auto &[name, accountState, hostState] : states) {
            FakeAccountPageSource account;
            FakeDevicesHostSource host;
            account.state = accountState;
            host.state = hostState;
            QWidget frame;
            auto *layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(24, 24, 24, 24);
            auto *page = new MacDevicesPage(account, host, &frame);
            layout->addWidget(page);
            // Width is fixed and height follows sizeHint, so each image fits its content without
            // trailing empty space.
            frame.resize(640, frame.sizeHint().height());
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            // saveScreenshots must return four saved images per state, using the state's name as
            // their base.
            QCOMPARE(ui::saveScreenshots(&frame, QString::fromLatin1(name)).size(), 4);
        }
    }
};

// QTEST_MAIN supplies main with a QApplication, which the widget tests need. The moc include is
// required because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(DevicesPageTest)
#include "tst_devices_page.moc"

// The devices page re-renders on every change of either controller, the host controller's 0.65 s
// status poll included. With 50 devices and nothing changed, one render must stay well under 1 ms:
// it derives the page state, finds it equal to the shown one and touches no widget.
//   build/bench/veltrano_bench_account_pages
#include "FakeAccountSources.h"

#include "app/account-pages/views/MacDevicesPage.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace veltrano;

namespace {

test::FakeAccountPageSource::Snapshot fiftyDevices()
{
    test::FakeAccountPageSource::Snapshot account;
    MacAccountDevices devices;
    for (int i = 0; i < 25; ++i) {
        devices.hosts.append({QStringLiteral("host-%1").arg(i), QStringLiteral("电脑 %1").arg(i), i % 2 == 0,
                              QStringLiteral("macos"), std::nullopt});
        devices.phones.append({QStringLiteral("phone-%1").arg(i), QStringLiteral("手机 %1").arg(i),
                               std::nullopt, QStringLiteral("ios"), std::nullopt});
    }
    account.devices = devices;
    account.currentPhone =
        MacAccountDevices::Controller{QStringLiteral("phone-3"), QStringLiteral("手机 3"), {}};
    return account;
}

void unchangedRender(benchmark::State &state)
{
    test::FakeAccountPageSource account;
    test::FakeDevicesHostSource host;
    account.state = fiftyDevices();
    host.state.online = true;
    host.state.hasService = true;
    host.state.isAccountConnected = true;
    host.state.hostId = QStringLiteral("host-7");
    MacDevicesPage page(account, host);
    page.resize(640, 3000);
    page.show();
    const int created = page.rowsCreated();
    for (auto _ : state) {
        // What the status poll does: a change notification with equal values, then the render.
        Q_EMIT host.changed();
        page.renderNow();
    }
    if (page.rowsCreated() != created)
        state.SkipWithError("rows were made again");
}
BENCHMARK(unchangedRender)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

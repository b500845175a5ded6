// Cost of one render of the main window's root when a status poll changed nothing: the sign-in
// screen and the workspace are kept, no widget is created and no page is built again.
#include "app/updates/views/UpdatePanelSource.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/WorkspaceSource.h"
#include "app/window/root/MainWindowView.h"
#include "tests/app/account-pages/FakeSignInAccount.h"
#include "tests/app/window/FakeAgentsPageSource.h"
#include "tests/app/window/FakeMainWindowSource.h"

#include <QApplication>
#include <QLabel>

#include <benchmark/benchmark.h>

using namespace veltrano;

namespace {

// Returns fixed values with no banners, so successive renders see no change from the workspace.
class StillWorkspace final : public WorkspaceSource {
public:
    BannerInputs banners() const override { return {}; }
    bool updateUnread() const override { return false; }
    QString version() const override { return QStringLiteral("1.4"); }
    QString deviceName() const override { return QStringLiteral("工作站"); }
};

// Always idle; check and download do nothing, so the update panel never changes.
class StillUpdates final : public UpdatePanelSource {
public:
    Snapshot snapshot() const override
    {
        return {MacUpdateController::State::idle(), std::nullopt, std::nullopt, QStringLiteral("1.4")};
    }
    void check(bool) override {}
    void download(const MacRelease &) override {}
};

struct Window {
    test::FakeMainWindowSource source;
    test::FakeWindowEnvironment environment;
    MainWindowNavigation navigation;
    AgentWindowState agentWindow;
    test::FakeAgentsPageSource agents;
    test::FakeSignInAccount signIn;
    StillUpdates updates;
    StillWorkspace workspace;
    int pagesBuilt = 0;
    // Declared last, so it is destroyed before the sources and fakes it was built from.
    std::unique_ptr<MainWindowView> view;

    explicit Window(WindowPage page)
    {
        source.account = QStringLiteral("a1");
        source.message = QStringLiteral("连接服务未运行。");
        navigation.setPage(page);
        // The page builder counts each call in pagesBuilt. That count lets the benchmark detect a
        // page being built again.
        view = std::make_unique<MainWindowView>(
            MainWindowView::Parts{source, environment, navigation, agentWindow, agents, signIn, updates,
                                  workspace, [](const AgentSetupPresentation::Action &) {}, [] {}},
            [this](WindowPage shown) -> QWidget * {
                ++pagesBuilt;
                return new QLabel(title(shown));
            });
        // Gives the window a fixed size, shows it and renders once, so later renders start from a
        // fully built window.
        view->resize(750, 573);
        view->show();
        QCoreApplication::processEvents();
        view->renderNow();
    }
};

void renderUnchanged(benchmark::State &state)
{
    // Argument 0 shows the connection page behind the sign-in screen; argument 1 shows the agents
    // page in the workspace.
    Window window(state.range(0) ? WindowPage::agents : WindowPage::connection);
    if (!state.range(0))
        window.view->state().startSwitchingAccount(); // the sign-in screen
    // Renders again after switching to the sign-in screen, so the baselines below already include
    // its widgets.
    window.view->renderNow();
    const qsizetype widgets = window.view->findChildren<QWidget *>().size();
    const int pages = window.pagesBuilt;
    for (auto _ : state) {
        // Simulates a status poll that changed nothing: the source signals, but the values it
        // reports stay the same.
        Q_EMIT window.source.changed();
        window.view->renderNow();
    }
    // Any widget or page created during the timed renders marks the run as failed, not merely
    // slow.
    if (window.view->findChildren<QWidget *>().size() != widgets || window.pagesBuilt != pages)
        state.SkipWithError("a render created widgets");
    state.SetLabel(state.range(0) ? "workspace" : "sign-in screen");
}
BENCHMARK(renderUnchanged)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is created so that no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

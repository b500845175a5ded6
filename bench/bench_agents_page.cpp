// Cost of one render of the agents page: when a status poll changed nothing (no widget is created
// or touched) and when one agent's state changed (its row is updated in place).
#include "app/window/core/AgentSetupDispatcher.h"
#include "app/window/core/AgentWindowState.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/views/AgentsPage.h"
#include "tests/app/window/FakeAgentsPageSource.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace veltrano;
using State = AgentSetupPresentation::State;
using Action = AgentSetupPresentation::Action;

namespace {

DesktopAgent agent(const QString &id, const QString &name, State state, std::optional<Action> action = {})
{
    DesktopAgent result;
    result.id = id;
    result.name = name;
    result.symbol = QStringLiteral("terminal");
    result.targets = {
        {id + QStringLiteral(".terminal"), QStringLiteral("打开 ") + name, QStringLiteral("终端版"), true}};
    result.presentation =
        AgentSetupPresentation(state, name + QStringLiteral(" 可以在手机上使用"), std::move(action));
    result.connections = {{QStringLiteral("终端版"), AgentConnectionEntry::State::ready, std::nullopt}};
    return result;
}

struct Page {
    test::FakeAgentsPageSource source;
    AgentWindowState window;
    MainWindowNavigation navigation;
    AgentSetupDispatcher dispatcher{source, window, navigation};
    std::unique_ptr<AgentsPage> page;

    Page()
    {
        source.agentList = {
            agent("codex", "Codex", State::ready), agent("claude", "Claude Code", State::ready),
            agent("deepseek", "DeepSeek", State::ready), agent("antigravity", "Antigravity", State::ready),
            agent("workbuddy", "WorkBuddy", State::missing,
                  Action::installOptional(AutomaticAgent::workbuddy))};
        page = std::make_unique<AgentsPage>(
            source, window, navigation, dispatcher,
            [this](const DesktopAgent &shown, AgentSetupButton::Perform perform) {
                return new AgentCard(
                    source, navigation, perform, [](const DesktopAgent &) {}, shown);
            });
        page->resize(640, 600);
        page->show();
        QCoreApplication::processEvents();
    }
};

void renderUnchanged(benchmark::State &state)
{
    Page fixture;
    for (auto _ : state)
        fixture.page->render();
    if (fixture.page->rowsCreated() != 5)
        state.SkipWithError("a render created rows");
}
BENCHMARK(renderUnchanged)->Unit(benchmark::kMicrosecond);

void renderOneAgentChanged(benchmark::State &state)
{
    Page fixture;
    const DesktopAgent ready = fixture.source.agentList[1];
    const DesktopAgent failing =
        agent("claude", "Claude Code", State::failed, Action(Action::Kind::configureClaude));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        fixture.source.agentList[1] = flip ? failing : ready;
        fixture.page->render();
    }
    if (fixture.page->rowsCreated() != 5)
        state.SkipWithError("a render created rows");
}
BENCHMARK(renderOneAgentChanged)->Unit(benchmark::kMicrosecond);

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

/*
 * Pure functions that decide what the DeepSeek card's menu and its connection sheet show: the menu
 * items with their enabled state, each sheet page's heading, height and button titles, and small
 * derived values such as the directory to act on or a path with the home folder shortened. None of
 * them keeps state or calls out, so the view can recompute any of them from its arguments whenever
 * the sources change.
 */
#include "app/window/core/DeepSeekRules.h"

#include <QDir>

namespace veltrano {

// Items keep a fixed order: desktop, terminal, more connections, preferred, disable. An optional
// item is left out when its condition fails, so with desktop guidance pending and DeepSeek off,
// only the terminal item (if the target exists), more connections and possibly preferred remain.
QList<DeepSeekMenuItem> deepSeekMenuItems(const DesktopAgent &agent, const DeepSeekMenuContext &context)
{
    using Kind = DeepSeekMenuItem::Kind;
    QList<DeepSeekMenuItem> items;
    // Launching and stopping both disable the launch items, but only stopping disables the disable
    // item.
    const bool busy = context.isLaunching || context.isStopping;
    // The desktop item needs both no pending guidance and an available target; otherwise it is
    // absent, not just disabled.
    if (!context.desktopGuidancePending) {
        for (const AgentLaunchTarget &target : agent.targets) {
            if (target.id == QLatin1String("deepseek.desktop") && target.isAvailable) {
                items.append({Kind::openDesktop, QStringLiteral("打开 DeepSeek"), !busy, target});
                break;
            }
        }
    }
    // Unlike the desktop item, the terminal item appears even when its target is unavailable, only
    // disabled; the first target with this id wins.
    for (const AgentLaunchTarget &target : agent.targets) {
        if (target.id == QLatin1String("deepseek.terminal")) {
            items.append(
                {Kind::openTerminal, QStringLiteral("打开共享终端"), target.isAvailable && !busy, target});
            break;
        }
    }
    // More connections has no target and stays enabled even while busy.
    items.append({Kind::moreConnections, QStringLiteral("更多连接方式…"), true, std::nullopt});
    // Shown only when the agent has a primary target. Once this agent is the preferred one, the
    // item stays but is disabled; an absent preferredAgentID never equals the id, so it reads as
    // not preferred.
    if (agent.primaryTarget()) {
        const bool preferred = context.preferredAgentID == agent.id;
        items.append({Kind::preferred,
                      preferred ? QStringLiteral("已设为常用 Agent") : QStringLiteral("设为常用 Agent"),
                      !preferred, std::nullopt});
    }
    // The disable item is separated and destructive, so a separator precedes it.
    if (context.deepseekEnabled)
        items.append(
            {Kind::disable, QStringLiteral("停用 DeepSeek"), !context.isStopping, std::nullopt, true, true});
    return items;
}

// Only the desktop page's detail depends on whether the plug-in path was copied.
DeepSeekHeading deepSeekHeading(DeepSeekConnectionPage page, bool pathCopied)
{
    switch (page) {
    case DeepSeekConnectionPage::desktop:
        return {QStringLiteral("link"), QStringLiteral("在 DeepSeek 中启用连接"),
                pathCopied ? QStringLiteral("插件路径已复制，完成后会自动连接。")
                           : QStringLiteral("在 DeepSeek 中启用 Veltrano 插件后会自动连接。")};
    case DeepSeekConnectionPage::more:
        return {QStringLiteral("rectangle.split.2x1"), QStringLiteral("DeepSeek 连接详情"),
                QStringLiteral("更多连接方式")};
    case DeepSeekConnectionPage::editor:
        return {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("从编辑器使用"),
                QStringLiteral("适用于支持 ACP 的编辑器。")};
    case DeepSeekConnectionPage::sdk:
        return {QStringLiteral("curlybraces"), QStringLiteral("从自己的程序使用"),
                QStringLiteral("让手机可以查看程序发起的 DeepSeek 任务。")};
    case DeepSeekConnectionPage::advanced:
        return {QStringLiteral("slider.horizontal.3"), QStringLiteral("高级设置"),
                QStringLiteral("DeepSeek")};
    }
    // Reached only for a value outside the enumerators, giving an empty heading.
    return {};
}

int deepSeekSheetHeight(DeepSeekConnectionPage page)
{
    switch (page) {
    case DeepSeekConnectionPage::desktop: return 316;
    case DeepSeekConnectionPage::more: return 400;
    case DeepSeekConnectionPage::editor: return 430;
    case DeepSeekConnectionPage::sdk: return 400;
    case DeepSeekConnectionPage::advanced: return 425;
    }
    // The same fallback for a value outside the enumerators.
    return 400;
}

DeepSeekActions deepSeekActions(DeepSeekConnectionPage page)
{
    switch (page) {
    case DeepSeekConnectionPage::desktop:
        return {QStringLiteral("稍后"), QStringLiteral("再次打开 DeepSeek")};
    // The more page offers a single button, with no secondary action.
    case DeepSeekConnectionPage::more: return {std::nullopt, QStringLiteral("完成")};
    case DeepSeekConnectionPage::editor: return {QStringLiteral("返回"), QStringLiteral("完成")};
    case DeepSeekConnectionPage::sdk: return {QStringLiteral("返回"), QStringLiteral("准备连接")};
    case DeepSeekConnectionPage::advanced: return {QStringLiteral("返回"), QStringLiteral("完成")};
    }
    return {};
}

// All four must hold; for example a startable service with DeepSeek on and no stop still gives
// false while a plug-in operation runs.
bool canChangeDeepSeekPlugin(bool canStart, bool deepseekEnabled, bool isStopping, bool pluginBusy)
{
    return canStart && deepseekEnabled && !isStopping && !pluginBusy;
}

QString selectedDeepSeekHome(const std::optional<QString> &home, const QStringList &approved)
{
    // A picked home that was removed from the approved list falls back to the first approved one;
    // with an empty list the result is an empty string.
    if (home && approved.contains(*home))
        return *home;
    return approved.isEmpty() ? QString() : approved.first();
}

std::optional<QString> deepSeekDirectoryNote(const std::optional<QString> &guidanceHome,
                                             const QString &defaultHome)
{
    // The comparison is on the exact strings, so the same folder spelled differently still gets a
    // note.
    if (!guidanceHome || *guidanceHome == defaultHome)
        return std::nullopt;
    return QStringLiteral("在使用该目录的 DeepSeek 中操作\n") + *guidanceHome;
}

QStringList deepSeekDesktopSteps(bool replacingPlugin)
{
    // Always three steps; only the first differs when an old plug-in is being replaced.
    return {replacingPlugin ? QStringLiteral("在 DeepSeek 打开「插件」并卸载旧版 Veltrano 插件。")
                            : QStringLiteral("在 DeepSeek 中打开「插件」"),
            QStringLiteral("点「添加插件」，粘贴路径"), QStringLiteral("点「立即启用」")};
}

bool isDeepSeekEditorConnected(const std::optional<AgentStatus> &status)
{
    // No status, or a status without a profile list, reads as not connected.
    if (!status || !status->profiles)
        return false;
    for (const DeepSeekProfileStatus &profile : *status->profiles) {
        if (profile.id == QLatin1String("acp") && profile.status == QLatin1String("ready"))
            return true;
    }
    return false;
}

QString deepSeekSdkHint(DeepSeekProfile runtime)
{
    // Any runtime other than sdkMinimal gets the second hint.
    return runtime == DeepSeekProfile::sdkMinimal
               ? QStringLiteral("请选择 SDK Minimal 程序实际使用的独立目录。")
               : QStringLiteral("与 SDK 初始化时指定的目录保持一致。");
}

QString abbreviateHome(const QString &path, const QString &home)
{
    // Only the home is cleaned; the path is compared as given.
    const QString cleanHome = QDir::cleanPath(home);
    // An empty or root home is never abbreviated, since every absolute path would start with it.
    if (!cleanHome.isEmpty() && cleanHome != QLatin1String("/")) {
        if (path == cleanHome)
            return QStringLiteral("~");
        // The slash keeps a sibling folder from matching: with home /home/u, /home/u/code becomes
        // ~/code, but /home/u2 stays as it is.
        if (path.startsWith(cleanHome + QLatin1Char('/')))
            return QStringLiteral("~") + path.mid(cleanHome.size());
    }
    return path;
}

} // namespace veltrano

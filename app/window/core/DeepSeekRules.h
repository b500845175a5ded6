#pragma once

#include "app/shell/types/DesktopAgent.h"
#include "shared/DeepSeekProfile.h"
#include "shared/HostStatus.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// --- The DeepSeek card's menu ---

struct DeepSeekMenuContext {
    bool desktopGuidancePending = false;
    bool isLaunching = false;
    bool isStopping = false;
    std::optional<QString> preferredAgentID;
    bool deepseekEnabled = false;
};

struct DeepSeekMenuItem {
    enum class Kind { openDesktop, openTerminal, moreConnections, preferred, disable };
    Kind kind = Kind::moreConnections;
    QString title;
    bool enabled = true;
    std::optional<AgentLaunchTarget> target;
    // A separator stands before the item.
    bool separated = false;
    bool destructive = false;

    bool operator==(const DeepSeekMenuItem &) const = default;
};

QList<DeepSeekMenuItem> deepSeekMenuItems(const DesktopAgent &agent, const DeepSeekMenuContext &context);

// --- The connection sheet ---

enum class DeepSeekConnectionPage { desktop, more, editor, sdk, advanced };

struct DeepSeekHeading {
    QString symbol;
    QString title;
    QString detail;

    bool operator==(const DeepSeekHeading &) const = default;
};

DeepSeekHeading deepSeekHeading(DeepSeekConnectionPage page, bool pathCopied);
// The sheet's ideal and largest height on each page.
int deepSeekSheetHeight(DeepSeekConnectionPage page);

struct DeepSeekActions {
    std::optional<QString> secondary;
    QString primary;

    bool operator==(const DeepSeekActions &) const = default;
};

DeepSeekActions deepSeekActions(DeepSeekConnectionPage page);

// "准备连接" and "复制启动命令" need a service that may start, DeepSeek on, no stop and no running
// plug-in operation.
bool canChangeDeepSeekPlugin(bool canStart, bool deepseekEnabled, bool isStopping, bool pluginBusy);

// The directory the pages act on: the picked one while it is still approved, else the first.
QString selectedDeepSeekHome(const std::optional<QString> &home, const QStringList &approved);

// The desktop page's note naming a directory other than the default one; none for the default.
std::optional<QString> deepSeekDirectoryNote(const std::optional<QString> &guidanceHome,
                                             const QString &defaultHome);
QStringList deepSeekDesktopSteps(bool replacingPlugin);

// True only for an "acp" profile reported exactly "ready".
bool isDeepSeekEditorConnected(const std::optional<AgentStatus> &status);

QString deepSeekSdkHint(DeepSeekProfile runtime);

// `path` with the user's home folder written as "~".
QString abbreviateHome(const QString &path, const QString &home);

} // namespace veltrano

#include "launcher/LauncherLocation.h"

#include "platform/Bundle.h"
#include "platform/Errors.h"
#include "platform/SingleInstance.h"

#include <QFileInfo>

#include <csignal>
#include <syslog.h>

using namespace veltrano;

namespace {

void log(const QString &text)
{
    syslog(LOG_NOTICE, "%s", text.toUtf8().constData());
}

} // namespace

// Makes the Veltrano bundle that holds this launcher open its launch URL, then quits.
int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    openlog("VeltranoLauncher", LOG_PID, LOG_USER);
    // The running executable's path has every symbolic link resolved.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const auto launcher = Bundle::containingBundlePath(executable);
    const auto application = launcher ? mainApplicationOf(*launcher) : std::nullopt;
    if (!application) {
        log(QStringLiteral("请使用 Veltrano 应用包内的启动器。"));
        return 0;
    }
    try {
        SingleInstance::openUrl(*application, kLaunchUrl);
    } catch (const SystemError &error) {
        log(QStringLiteral("无法打开 Veltrano：") + error.description());
    } catch (const std::exception &) {
        log(QStringLiteral("无法打开 Veltrano：") + QStringLiteral("未知错误。"));
    }
    return 0;
}

#include "app/shell/views/Application.h"
#include "platform/Bundle.h"
#include "platform/Errors.h"
#include "platform/LoginItem.h"
#include "ui/BrandIcon.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

using namespace veltrano;

namespace {

int fail(const SystemError &error)
{
    std::fprintf(stderr, "%s\n", error.description().toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString bundlePath = Bundle::main().path();
    // A later launch hands its arguments over before it opens a display.
    try {
        if (LaunchEvents::handOver(bundlePath, arguments))
            return 0;
    } catch (const SystemError &error) {
        return fail(error);
    }

    QApplication app(argc, argv);
    Application::prepareProcess();
    auto launchEvents = std::make_unique<LaunchEvents>(bundlePath, QLatin1String(LoginItem::kLoginSwitch));
    try {
        if (!launchEvents->becomeInstance(arguments))
            return 0; // another instance started meanwhile and took the arguments
    } catch (const SystemError &error) {
        return fail(error);
    }
    // The tray icon needs the brand artwork: its copy is made while the controllers are being made,
    // once this process is the instance. Not before the application object: it sets up Qt's
    // plug-in and library paths that reading uses.
    ui::BrandIcon::prepareMenuBarImage(qGuiApp->devicePixelRatio());
    Application application(std::move(launchEvents));
    application.start(LaunchEvents::parse(arguments, QLatin1String(LoginItem::kLoginSwitch)));
    return QApplication::exec();
}

// Downloads the release that the update server at argv[1] announces into the folder argv[2],
// printing "progress <fraction>" for every report; the download test kills it mid-download.
#include "app/updates/core/ReleaseClient.h"

#include <QCoreApplication>

#include <cstdio>

using namespace veltrano;

namespace {

QCoro::Task<void> run(QString relay, QString folder)
{
    int status = 0;
    ReleaseClient client;
    try {
        const auto release = co_await client.fetch(relay);
        if (release) {
            co_await client.download(*release, folder, [](double fraction) {
                std::printf("progress %f\n", fraction);
                std::fflush(stdout);
            });
        } else {
            status = 2;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 64;
    // The fetch always waits for the network, so the task cannot end before the loop runs.
    const auto task = run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    return application.exec();
}

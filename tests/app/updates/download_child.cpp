// Downloads the release that the update server at argv[1] announces into the folder argv[2]
// (through a hidden file when argv[3] is "hidden"), printing "progress <fraction>" for every
// report; the download tests kill it mid-download.
#include "app/updates/core/ReleaseClient.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

using namespace veltrano;

namespace {

QCoro::Task<void> run(QString relay, QString folder, PackageFile::Mode mode)
{
    int status = 0;
    ReleaseClient client({}, mode);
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
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "hidden") == 0))
        return 64;
    const auto mode = argc == 4 ? PackageFile::Mode::hiddenName : PackageFile::Mode::anonymous;
    // The fetch always waits for the network, so the task cannot end before the loop runs.
    const auto task = run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), mode);
    return application.exec();
}

#include "CodeSignature.h"

#include "Bundle.h"
#include "ProcessInspection.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace veltrano {

namespace {

class OwnershipSignature final : public CodeSignature {
public:
    bool staticCheck(const QString &bundlePath, const QString &identifier) const override
    {
        const Bundle bundle(bundlePath);
        if (bundle.identifier() != identifier)
            return false;
        const auto executable = bundle.executablePath();
        if (!executable)
            return false;
        struct stat info {};
        if (::stat(QFile::encodeName(*executable).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        if (info.st_uid != 0 && info.st_uid != ::getuid())
            return false;
        return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    bool guestCheck(pid_t pid, const QString &bundlePath, const QString &identifier) const override
    {
        const auto main = Bundle(bundlePath).executablePath();
        const auto running = ProcessInspection::system().executablePath(pid);
        if (!main || !running || *running != resolvedPath(*main))
            return false;
        return staticCheck(bundlePath, identifier);
    }
};

} // namespace

const CodeSignature &CodeSignature::system()
{
    static const OwnershipSignature signature;
    return signature;
}

} // namespace veltrano

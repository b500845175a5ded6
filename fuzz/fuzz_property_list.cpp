// Info.plist files of our bundles and of the Codex desktop application.
#include "FuzzSupport.h"

#include "platform/PropertyList.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        (void)readPropertyList(fuzz::input(data, size));
    } catch (const std::exception &) {
    }
    return 0;
}

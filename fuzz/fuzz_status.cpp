// status.json as the host service writes it.
#include "FuzzSupport.h"

#include "shared/HostStatus.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        (void)HostStatus::decode(fuzz::input(data, size));
    } catch (const std::exception &) {
    }
    return 0;
}

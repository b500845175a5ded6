// The body of a message a later launch hands to the running instance.
#include "FuzzSupport.h"

#include "platform/SingleInstance.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    (void)SingleInstance::decodeArguments(fuzz::input(data, size));
    return 0;
}

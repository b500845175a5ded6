// The capture tool's one request line.
#include "FuzzSupport.h"

#include "task-frame/CaptureRequest.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    (void)decodeCaptureRequest(fuzz::input(data, size));
    return 0;
}

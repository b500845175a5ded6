#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every harness shares: the input as bytes, and a failed expectation that ends the run the
// way a crash does, so that the fuzzer keeps the input.
namespace veltrano::fuzz {

inline QByteArray input(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "fuzz expectation failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

} // namespace veltrano::fuzz

#define FUZZ_EXPECT(condition)                                                                               \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::veltrano::fuzz::fail(#condition, __FILE__, __LINE__);                                          \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

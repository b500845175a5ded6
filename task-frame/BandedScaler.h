#pragma once

#include "task-frame/FrameEncoding.h"

namespace veltrano {

// The area average split into bands of target rows, each scaled on a thread of its own while the
// calling thread waits for the source's rows and hands them on: the same pixels as one pass, in
// a fraction of the time where the scale, not the encoder, is the slower of the two.
class BandedScaler {
public:
    // Scales all of `target` in `bands` bands (at least one); `arrival` is asked on the calling
    // thread only, and `rowsDone` is told the rows finished from the top, in order, from any of
    // the threads. False when the read or a band failed; every thread has ended on return.
    static bool scale(const PixelView &source, const PixelTarget &target, const RowWait &arrival, int bands,
                      const RowsDone &rowsDone = {});
};

} // namespace veltrano

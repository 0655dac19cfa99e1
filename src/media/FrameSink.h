#pragma once
#include <boost/shared_ptr.hpp>

#include "Frame.h"

// Where a stream buffer hands every frame it cuts. Called on the thread that
// feeds the buffer, one frame at a time, in stream order. A negative answer
// refuses the frame: the buffer hands that answer back to its own caller, who
// may offer the same bytes again.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual int PushFrame(FramePtr& frame) = 0;
};

typedef boost::shared_ptr<FrameSink> FrameSinkPtr;

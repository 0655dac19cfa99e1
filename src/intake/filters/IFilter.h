#pragma once
#include <sys/time.h>

#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "Codes.h"
#include "Frame.h"

// Progress bits of a filter's flag word. All five set: the call returned a
// frame. START and END alone: drop the consumed bytes. START alone: a frame has
// begun and more bytes are needed. Only the buffer clears them.
enum FilterProgress : int {
    PROGRESS_START = 1,
    PROGRESS_END = 2,
    PROGRESS_DELIVERED = 4,
    PROGRESS_ALLOCATED = 8,
    PROGRESS_HEADER = 16,
    PROGRESS_FRAME = 31,
};

// Cuts at most one Frame per call out of the bytes a buffer has stored but not
// yet consumed.
class IFilter {
public:
    explicit IFilter(int flags = 0) : flags_(flags) {}
    virtual ~IFilter() = default;

    // States of the MPEG-4 filter's parser: after a visual object sequence,
    // visual object, video object and video object layer start code, an I-VOP
    // and a P-VOP.
    enum MPEG4ParserState { UNKNOWN = 0, VIOSS = 1, VIOS = 2, VDOS = 3, VDOLS = 4, VOP_I = 5, VOP_P = 6 };

    virtual boost::shared_ptr<Frame> process(const char* bytes, int count, int& consumed, timeval time) = 0;
    virtual void setSpropParameterSets(const char* text);
    // Audio filters: the next block offered is the stream's decoder
    // configuration, not a payload. Others ignore it.
    virtual void expectAudioConfiguration() {}
    virtual int type();
    // While a frame is begun but incomplete (START without END): the number of
    // bytes, from the first offered byte, that the frame needs in all, when the
    // filter already knows it; -1 otherwise.
    virtual long long pendingLength() const { return -1; }
    // True when a frame may come out of a later call than the units it is
    // made of (the H.264 filter hands a slice on when the next unit arrives):
    // the buffer then gives the filter the caller's own time of each chunk
    // and leaves every frame the time of its own units, rather than stamping
    // it with the time of the chunk that brought it out.
    virtual bool keepsUnitTimes() const { return false; }

    int& flags() { return flags_; }
    int flags() const { return flags_; }

protected:
    int flags_;
    log4cplus::Logger logger_;
};

typedef boost::shared_ptr<IFilter> FilterPtr;

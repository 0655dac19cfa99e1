#pragma once
#include "IFilter.h"
#include "JpegPictureSearch.h"

// Cuts streams that carry single JPEG pictures: each picture (FF D8 ... FF D9)
// becomes a Frame of kind 2 and type 2, timed by the capture time of the chunk
// that completed it; the bytes before it are consumed with it. "--myEndOfFile"
// before any picture is skipped.
//
// Called only from the add-data operation of the buffer that holds it, on the
// one thread that feeds that buffer; no lock.
class CJPEGPlaybackFilter : public IFilter {
public:
    CJPEGPlaybackFilter();

    boost::shared_ptr<Frame> process(const char* bytes, int count, int& consumed, timeval time) override;
    int type() override;
    // While a picture is incomplete: the bytes its part's Content-Length
    // declares, from the first offered byte (see JpegPictureSearch).
    long long pendingLength() const override;

private:
    JpegPictureSearch search_;
};

#pragma once
#include <string>

#include "IFilter.h"
#include "JpegPictureSearch.h"

// Cuts a camera's multipart MJPEG stream into pictures: each JPEG picture
// (FF D8 ... FF D9) becomes a Frame of kind 2 and type 2, timed by the capture
// time of the chunk that completed it. The part boundary and headers before a
// picture are consumed with it, and so are the bytes after it up to the length
// of the part terminator. "--myEndOfFile" before any picture is skipped.
//
// Called only from the add-data operation of the buffer that holds it, on the
// one thread that feeds that buffer; no lock.
class CMJPEGFilter : public IFilter {
public:
    // terminator: the part terminator ("\r\n\r\n" or "\n\n"); copied, so the
    // filter does not depend on its source.
    explicit CMJPEGFilter(const char* terminator);

    boost::shared_ptr<Frame> process(const char* bytes, int count, int& consumed, timeval time) override;
    int type() override;
    // While a picture is incomplete: the bytes its part's Content-Length
    // declares, from the first offered byte (see JpegPictureSearch).
    long long pendingLength() const override;

private:
    std::string terminator_;
    JpegPictureSearch search_;
};

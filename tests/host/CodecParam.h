#pragma once
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Recordings.h"

// The video codecs a page plays, each with its time-coded recording, as a
// test parameter.
struct Codec {
    const char* name;  // the page's "codec"
    Recordings::Kind kind;
    // The environment variable that chooses the display back-end; null: the default.
    const char* display = nullptr;
};

inline std::ostream& operator<<(std::ostream& out, const Codec& codec)
{
    return out << codec.name << (codec.display ? std::string(" ") + codec.display : std::string());
}

// H.264, MPEG-4 and MJPEG, named after the codec.
#define LUMORRA_INSTANTIATE_FOR_CODECS(Suite)                                                                \
    INSTANTIATE_TEST_SUITE_P(Codecs, Suite,                                                                 \
                             ::testing::Values(Codec{"H264", Recordings::H264}, Codec{"MPEG4", Recordings::MPEG4}, \
                                               Codec{"MJPEG", Recordings::MJPEG}),                          \
                             [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); })

#pragma once
#include <string>
#include <vector>

// One row of the camera catalogue's table: a holder as a page describes it
// (camera type, codec name, SRC resolution text, channel, frames per second,
// audio, stream-server names) and everything the make must write into it.
// The rows of each make family live in their own file.
enum class FilterKind { None, JpegPlayback, Mjpeg, Mpeg4, H264 };

struct CatalogueRow {
    // The ports every row's holder is given, so a row can name the one the
    // make must leave as the video port.
    static constexpr int kAdminPort = 8080;
    static constexpr int kVideoPort = 8081;
    static constexpr int kAudioPort = 554;
    static constexpr int kRestreamPort = 9003;

    // What the page gives.
    int id = 0;
    std::string codec;
    std::string resolution = "704x480";
    int channel = 1;
    int fps = 25;
    int audio = 0;
    std::string appName;
    std::string streamName;

    // What the holder holds after the make configured it. A row whose id
    // builds nothing expects no make, no filter, empty requests and no
    // commands; every other row expects the five session commands.
    bool builds = true;
    // The class of the make built, when the row names one.
    std::string make;
    std::string protocol;
    std::string transport;
    std::string delimiter;
    FilterKind filter = FilterKind::None;
    bool audioFilter = false;
    std::string setup;
    std::string stream;
    std::string close;
    int videoPort = kVideoPort;
    // The frames per second of the holder's record afterwards: kSameFps
    // for the given fps unchanged.
    int fpsAfter = kSameFps;
    static constexpr int kSameFps = -1000;
};

// The rows of the HTTP makes (Axis, Pixord, Zavio, Foscam, Linudix,
// Panasonic, Sony, Sercomm) and the ids that build nothing.
std::vector<CatalogueRow> httpMakeRows();
// The rows of the RTSP makes, encoders and the stream server.
std::vector<CatalogueRow> rtspMakeRows();

// The catalogue rows of the RTSP makes, encoders and the stream server.
#include "CatalogueRow.h"

namespace {

using F = FilterKind;
constexpr int kAdmin = CatalogueRow::kAdminPort;
constexpr int kVideo = CatalogueRow::kVideoPort;
constexpr int kRestream = CatalogueRow::kRestreamPort;

// Codec 0 is a name the codec table does not know.
const char* const kCodecs[] = {"UNKNOWN", "JPEG", "MJPEG", "MPEG4", "H264"};

struct Expect {
    const char* protocol;
    F filter;
    std::string stream;
    int videoPort;
};

CatalogueRow rowOf(int id, const char* codec, int channel, int audio, const char* transport, const Expect& e)
{
    CatalogueRow row;
    row.id = id;
    row.codec = codec;
    row.channel = channel;
    row.audio = audio;
    row.protocol = e.protocol;
    row.transport = transport;
    row.delimiter = "\r\n\r\n";
    row.filter = e.filter;
    row.stream = e.stream;
    row.videoPort = e.videoPort;
    return row;
}

// One row per codec 0 to 4, in kCodecs' order.
void addCodecs(std::vector<CatalogueRow>& rows, int id, int channel, int audio, const char* transport,
               const Expect (&byCodec)[5])
{
    for (int codec = 0; codec < 5; ++codec)
        rows.push_back(rowOf(id, kCodecs[codec], channel, audio, transport, byCodec[codec]));
}

// Pelco and Speco: the same path for every codec, RTSP even for pictures.
void addChannelCameras(std::vector<CatalogueRow>& rows)
{
    struct Make {
        int id;
        const char* transport;
        const char* prefix;
    };
    for (const Make& m : {Make{10001, "UDP", "stream"}, Make{8001, "TCP", "Ch"}})
        for (int channel : {1, 2, 3}) {
            const std::string path = m.prefix + std::to_string(channel);
            addCodecs(rows, m.id, channel, 0, m.transport,
                      {{"RTSP", F::None, path, kVideo},
                       {"RTSP", F::JpegPlayback, path, kAdmin},
                       {"RTSP", F::Mjpeg, path, kVideo},
                       {"RTSP", F::Mpeg4, path, kVideo},
                       {"RTSP", F::H264, path, kVideo}});
        }
    // The codec name is compared exactly: "h264" is codec 0.
    rows.push_back(rowOf(10001, "h264", 1, 0, "UDP", {"RTSP", F::None, "stream1", kVideo}));
    // The page's picture size and rate play no part in the path.
    CatalogueRow sized = rowOf(8001, "H264", 3, 1, "TCP", {"RTSP", F::H264, "Ch3", kVideo});
    sized.resolution = "high";
    sized.fps = 5;
    rows.push_back(sized);
}

void addSamsung(std::vector<CatalogueRow>& rows)
{
    for (int id : {9001, 9002})
        for (int channel : {1, 2, 3})
            addCodecs(rows, id, channel, 0, "UDP",
                      {{"HTTP", F::None, "", kVideo},
                       {"HTTP", F::JpegPlayback, "", kAdmin},
                       // The page's holder has no protocol yet: the make's "HTTP", so no "jpeg".
                       {"HTTP", F::Mjpeg, "", kVideo},
                       {"RTSP", F::Mpeg4, "mpeg4", kVideo},
                       {"RTSP", F::H264, channel == 2 ? "h264_2" : "h264", kVideo}});
    rows.push_back(rowOf(9001, "h264", 2, 0, "UDP", {"HTTP", F::None, "", kVideo}));
}

void addCamtron(std::vector<CatalogueRow>& rows)
{
    for (int id : {100011, 100012})
        for (int channel : {1, 2, 3})
            for (int audio : {0, 1}) {
                const char* h264 = channel == 2 ? "video0s" : channel == 1 && audio ? "video0+audio1" : "video0";
                addCodecs(rows, id, channel, audio, "UDP",
                          {{"HTTP", F::None, "", kVideo},
                           {"HTTP", F::JpegPlayback, "", kAdmin},
                           {"HTTP", F::Mjpeg, "", kVideo},
                           {"RTSP", F::Mpeg4, "", kVideo},
                           {"RTSP", F::H264, h264, kVideo}});
            }
}

void addGeoVision(std::vector<CatalogueRow>& rows)
{
    for (int channel : {1, 2})
        addCodecs(rows, 100021, channel, 0, "UDP",
                  {{"HTTP", F::None, "", kVideo},
                   {"HTTP", F::JpegPlayback, "PictureCatch.cgi?channel=0", kAdmin},
                   {"HTTP", F::Mjpeg, "PictureCatch.cgi?channel=0", kVideo},
                   {"RTSP", F::Mpeg4, "", kVideo},
                   {"RTSP", F::H264, "CH000.sdp", kVideo}});
}

// The stream server: the path for every codec, always on the restream port.
void addStreamServer(std::vector<CatalogueRow>& rows)
{
    struct Names {
        const char* app;
        const char* stream;
        const char* path;
    };
    const Names names[] = {
        {"live", "1.stream", "live/1.stream"},
        {"", "cam1", "/cam1"},
        {"live", "", "live"},
        {"", "", ""},
        // A name's own "/" separates; whatever could end or change the path is encoded.
        {"my app/sub", "cam 1?x#y%", "my%20app/sub/cam%201%3Fx%23y%25"},
        {"..", "a+b/.", "%2E%2E/a%2Bb/%2E"},
    };
    for (const Names& n : names) {
        const std::vector<CatalogueRow>::size_type first = rows.size();
        addCodecs(rows, 101001, 1, 0, "TCP",
                  {{"HTTP", F::None, n.path, kRestream},
                   {"HTTP", F::JpegPlayback, n.path, kRestream},
                   {"HTTP", F::Mjpeg, n.path, kRestream},
                   {"RTSP", F::Mpeg4, n.path, kRestream},
                   {"RTSP", F::H264, n.path, kRestream}});
        for (auto row = rows.begin() + first; row != rows.end(); ++row) {
            row->appName = n.app;
            row->streamName = n.stream;
        }
    }
}

}  // namespace

std::vector<CatalogueRow> rtspMakeRows()
{
    std::vector<CatalogueRow> rows;
    addChannelCameras(rows);
    addSamsung(rows);
    addCamtron(rows);
    addGeoVision(rows);
    addStreamServer(rows);
    return rows;
}

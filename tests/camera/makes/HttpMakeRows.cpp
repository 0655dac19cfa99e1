// The catalogue rows of the makes whose cameras serve pictures and streams
// from their web server (Zavio, Foscam, Linudix, Panasonic, Sony, Axis,
// Pixord, Sercomm), and of the ids that build nothing. Every make meets every
// codec, quality word, channel, frame rate and audio setting below; the
// expected values are written out from the makes' tables, then the literal
// cases follow.
#include <functional>
#include <map>

#include "CatalogueRow.h"

namespace {

// Header delimiters the makes expect: a blank line as CR LF CR LF, or as two bare LFs.
const char* const kCrLf = "\r\n\r\n";
const char* const kLf = "\n\n";
// "UNKNOWN" is handled by no make, so its rows keep no filter and empty requests but still get the
// make, protocol and commands.
const std::string kCodecs[] = {"UNKNOWN", "JPEG", "MJPEG", "MPEG4", "H264"};
// The quality words, the SRC default and a word in the wrong case.
const std::string kTexts[] = {"low", "medium", "high", "mega", "704x480", "Low"};
// Both channel numbers appear in the channel-bearing requests, e.g. "camera=2".
const int kChannels[] = {1, 2};
// The P4000's MJPEG delay for each frame rate: a rate below 1 is taken as 1,
// above 100 the delay is 0.
const std::map<int, int> kP4000Delays = {{30, 3}, {6, 16}, {0, 100}, {-5, 100}, {150, 0}};
// Audio 1 changes only the Sercomm rows: their stream page, and for H.264 an audio filter.
const int kAudio[] = {0, 1};

// The words for low, medium, high, mega and anything else.
struct Words {
    // The makes' words for each quality, in the order low, medium, high, mega, other.
    std::string low, medium, high, mega, other;
    // Compares exactly, so "704x480" and the wrong-case "Low" both fall to other, e.g. Zavio's
    // "320x240".
    std::string of(const std::string& text) const
    {
        if (text == "low")
            return low;
        if (text == "medium")
            return medium;
        if (text == "high")
            return high;
        if (text == "mega")
            return mega;
        return other;
    }
};

// Only the exact names "MPEG4" and "H264" go by RTSP. "UNKNOWN", "JPEG", "MJPEG" and "h264" go by
// HTTP.
std::string byCodec(const std::string& codec)
{
    return codec == "MPEG4" || codec == "H264" ? "RTSP" : "HTTP";
}

// The push cameras' protocol, split the same way as byCodec.
std::string pushByCodec(const std::string& codec)
{
    return codec == "MPEG4" || codec == "H264" ? "RTSP_PUSH" : "HTTP_PUSH";
}

// Codecs outside the four names, such as "UNKNOWN", map to no filter.
FilterKind filterOf(const std::string& codec)
{
    const std::map<std::string, FilterKind> kinds = {{"JPEG", FilterKind::JpegPlayback},
                                                     {"MJPEG", FilterKind::Mjpeg},
                                                     {"MPEG4", FilterKind::Mpeg4},
                                                     {"H264", FilterKind::H264}};
    auto found = kinds.find(codec);
    return found == kinds.end() ? FilterKind::None : found->second;
}

// Fills the expected filter and requests of a row whose protocol, transport
// and delimiter are set; codecs the make does not name keep no filter and
// empty requests.
typedef std::function<void(CatalogueRow&)> Expect;

// One make's table entry: every id listed builds the same class, the protocol may depend on the
// codec, and expect fills in the filter and requests.
struct Make {
    std::vector<int> ids;
    std::string className;
    std::string delimiter;
    std::function<std::string(const std::string&)> protocol;
    std::string transport;
    Expect expect;
};

// Sets filter and requests for a handled codec; JPEG comes from the admin port.
void handled(CatalogueRow& row, const std::string& setup, const std::string& stream)
{
    // The filter follows the codec name alone, so a make that streams MPEG-4 with empty requests
    // still expects the MPEG-4 filter.
    row.filter = filterOf(row.codec);
    row.setup = setup;
    row.stream = stream;
    // Every other handled codec keeps the row's default video port 8081.
    if (row.codec == "JPEG")
        row.videoPort = CatalogueRow::kAdminPort;
}

std::string text(int value)
{
    return std::to_string(value);
}

Expect zavio(const std::string& mjpegRtsp)
{
    // mjpegRtsp is the RTSP-enabled value written for MJPEG: "0" for ZavioCamera and "1" for
    // ZavioF51XX. MPEG-4 and H.264 always write "1".
    return [mjpegRtsp](CatalogueRow& row) {
        // E.g. "high" gives 640x480 and "mega" 1280x960, while "704x480" and "Low" give 320x240.
        const std::string size = Words{"160x120", "320x240", "640x480", "1280x960", "320x240"}.of(row.resolution);
        const std::string fps = text(row.fps);
        const std::string rtspOn = "cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=";
        const std::string params = "cgi-bin/operator/param?action=update";
        // The RTSP switch and the image parameters are joined by ';' into one setup text. JPEG
        // sets only the picture resolution. UNKNOWN matches no branch and stays unhandled.
        if (row.codec == "JPEG")
            handled(row, params + "&Image.I0.MJPEG.Resolution=" + size, "jpg/image.jpg");
        else if (row.codec == "MJPEG")
            handled(row, rtspOn + mjpegRtsp + ";" + params + "&Image.I0.MJPEG.FPS=" + fps +
                             "&Image.I0.MJPEG.Resolution=" + size,
                    "video.mjpg");
        else if (row.codec == "MPEG4")
            handled(row, rtspOn + "1;" + params + "&Image.I0.MPEG4.FPS=" + fps + "&Image.I0.MPEG4.Resolution=" + size,
                    "video.mp4");
        else if (row.codec == "H264")
            handled(row, rtspOn + "1;" + params + "&Image.I0.H264.FPS=" + fps + "&Image.I0.H264.Resolution=" + size,
                    "video.h264");
    };
}

// The HTTP picture cameras: a stream request for JPEG and MJPEG, MPEG-4 by
// its filter alone, no H.264.
Expect pictures(std::function<std::string(const CatalogueRow&)> jpeg,
                std::function<std::string(const CatalogueRow&)> mjpeg)
{
    // JPEG and MJPEG get only a stream request; MPEG-4 gets its filter with empty requests. H.264
    // and UNKNOWN rows stay unhandled.
    return [jpeg, mjpeg](CatalogueRow& row) {
        if (row.codec == "JPEG")
            handled(row, "", jpeg(row));
        else if (row.codec == "MJPEG")
            handled(row, "", mjpeg(row));
        else if (row.codec == "MPEG4")
            handled(row, "", "");
    };
}

// Only "high" gives 640x480; every other word, "mega" included, gives 320x240.
const Words kPictureSizes = {"320x240", "320x240", "640x480", "320x240", "320x240"};

// Panasonic's pictures and streams come from the same page.
std::string motionJpegPage(const CatalogueRow& row)
{
    return "nphMotionJpeg?Resolution=" + kPictureSizes.of(row.resolution);
}

enum class Axis { Four, Five, Server };

Expect axis(Axis model)
{
    // Builds the Axis expectations. "Four", "Five" and "Server" select the word table and which
    // codecs get requests.
    return [model](CatalogueRow& row) {
        // The server's words differ in every case, e.g. its "mega" gives 352x288, and Five's
        // medium is the word "CIF".
        const Words words = model == Axis::Four   ? Words{"160x120", "320x240", "640x480", "1280x960", "320x240"}
                            : model == Axis::Five ? Words{"160x120", "CIF", "640x480", "1280x1024", "320x240"}
                                                  : Words{"176x112", "352x288", "704x480", "352x288", "352x288"};
        const std::string size = words.of(row.resolution);
        const std::string channel = text(row.channel);
        const std::string fps = text(row.fps);
        // Only the server with the exact word "low" switches the channel to half size by setup and
        // leaves the resolution out of the stream request.
        const bool serverLow = model == Axis::Server && row.resolution == "low";
        const std::string halfSize = "this_server/ServerManager.srv?servermanager_do=set_variables&conf_Image" +
                                     channel + "_Resolution=halfsize";
        const std::string mpeg4 =
            "mpeg4/media.amp?videocodec=mpeg4&camera=" + channel + "&resolution=" + size + "&fps=" + fps;
        // MPEG-4 sets the resolution by an admin request on Four only, streams with no setup on
        // Five, and gets just its filter on the server. H.264 is handled on Five alone.
        if (row.codec == "JPEG")
            handled(row, serverLow ? halfSize : "",
                    "axis-cgi/jpg/image.cgi?camera=" + channel + (serverLow ? "" : "&resolution=" + size));
        else if (row.codec == "MJPEG")
            handled(row, serverLow ? halfSize : "",
                    "axis-cgi/mjpg/video.cgi?camera=" + channel + "&fps=" + fps +
                        (serverLow ? "" : "&resolution=" + size));
        else if (row.codec == "MPEG4" && model == Axis::Four)
            handled(row, "axis-cgi/admin/param.cgi?action=update&root.Image.I0.Appearance.Resolution=" + size, mpeg4);
        else if (row.codec == "MPEG4" && model == Axis::Five)
            handled(row, "", mpeg4);
        else if (row.codec == "MPEG4")
            handled(row, "", "");
        else if (row.codec == "H264" && model == Axis::Five)
            handled(row, "",
                    "axis-media/media.amp?videocodec=h264&camera=" + channel + "&resolution=" + size + "&fps=" + fps);
    };
}

void p4000(CatalogueRow& row)
{
    // E.g. "low" gives qsif and "high" full; medium, mega and any other text give sif.
    const std::string format = Words{"qsif", "sif", "full", "sif", "sif"}.of(row.resolution);
    const std::string channel = text(row.channel);
    if (row.codec == "JPEG") {
        handled(row, "", "images" + channel + format);
    } else if (row.codec == "MJPEG") {
        // at() needs the fps to be a key of kP4000Delays, which holds for every combination row.
        // E.g. channel 2, fps 30, "low" gives "getimage?camera=2&delay=3&fmt=qsif".
        handled(row, "", "getimage?camera=" + channel + "&delay=" + text(kP4000Delays.at(row.fps)) + "&fmt=" + format);
        // The rate is raised to 1 when below it but not lowered from above 100: -5 and 0 become 1,
        // and 150 stays 150.
        row.fpsAfter = row.fps < 1 ? 1 : row.fps;
    } else if (row.codec == "MPEG4") {
        handled(row, "", "");
    }
}

Expect p41x(const Words& words)
{
    // P415 and P416 differ only in their size words. JPEG needs no setup, while MJPEG and MPEG-4
    // share the stream page and differ in their setup's mode.
    return [words](CatalogueRow& row) {
        const std::string set = "SetMultimedia.cgi?CH=" + text(row.channel) + "&Resolution=" + words.of(row.resolution);
        const std::string stream = "GetStream.cgi?Video=" + text(row.channel);
        if (row.codec == "JPEG")
            handled(row, "", "GetImage.cgi?CH=" + text(row.channel));
        else if (row.codec == "MJPEG")
            handled(row, set + "&Mode=mjpeg&Fps=" + text(row.fps), stream);
        else if (row.codec == "MPEG4")
            handled(row, set + "&Mode=mpeg4&Fps=" + text(row.fps), stream);
    };
}

void sercomm(CatalogueRow& row)
{
    // With audio on, MPEG-4 and H.264 come from media.sav, otherwise from video.sav.
    const std::string sav = row.audio == 1 ? "img/media.sav?channel=" : "img/video.sav?channel=";
    if (row.codec == "JPEG")
        handled(row, "", "img/snapshot.cgi?size=" + Words{"1", "2", "3", "2", "2"}.of(row.resolution) + "&quality=3");
    else if (row.codec == "MJPEG")
        handled(row, "", "img/video.mjpeg");
    else if (row.codec == "MPEG4" || row.codec == "H264")
        handled(row, "", sav + text(row.channel));
    // The audio filter is expected only for H.264 with audio on. MPEG-4 with audio uses media.sav
    // but gets no audio filter.
    row.audioFilter = row.codec == "H264" && row.audio == 1;
}

std::vector<Make> makes()
{
    // Makes a protocol function that ignores the codec and always returns the given name.
    const auto only = [](const char* name) { return [name](const std::string&) { return std::string(name); }; };
    // Nineteen ids in all; the RC8020 class alone covers four of them.
    return {
        {{3001}, "ZavioCamera", kCrLf, byCodec, "UDP", zavio("0")},
        {{3002}, "ZavioF51XX", kCrLf, only("RTSP"), "UDP", zavio("1")},
        {{4001}, "FoscamCamera", kCrLf, only("HTTP"), "TCP",
         pictures([](const CatalogueRow&) { return std::string("snapshot.cgi"); },
                  [](const CatalogueRow& row) {
                      return "videostream.cgi?resolution=" + Words{"8", "8", "32", "8", "8"}.of(row.resolution);
                  })},
        {{5001}, "LinudixCamera", kLf, only("HTTP"), "TCP",
         pictures([](const CatalogueRow& row) { return "cgi-bin/image_up.cgi?camera=" + text(row.channel); },
                  [](const CatalogueRow& row) {
                      return "cgi-bin/videostream.cgi?video=" + text(row.channel) +
                             "&resolution=" + kPictureSizes.of(row.resolution);
                  })},
        {{6001}, "PanasonicCamera", kLf, only("HTTP"), "TCP",
         pictures(motionJpegPage, motionJpegPage)},
        {{7001}, "SonyCamera", kLf, byCodec, "UDP",
         pictures([](const CatalogueRow&) { return std::string("oneshotimage.jpg"); },
                  [](const CatalogueRow&) { return std::string("image"); })},
        {{1001}, "Axis4Camera", kCrLf, byCodec, "UDP", axis(Axis::Four)},
        {{1002}, "Axis5Camera", kCrLf, byCodec, "UDP", axis(Axis::Five)},
        {{1003}, "AxisServer", kCrLf, byCodec, "UDP", axis(Axis::Server)},
        {{2001}, "PixordCameraP4000", kLf, only("HTTP"), "TCP", p4000},
        {{2002}, "PixordCameraP415", kLf, only("HTTP"), "TCP", p41x({"qqvga", "qvga", "vga", "sxga", "qvga"})},
        {{2003}, "PixordCameraP416", kLf, only("HTTP"), "TCP", p41x({"qcif", "cif", "vga", "cif", "cif"})},
        {{20001, 20002, 20003, 20005}, "SercommCameraRC8020", kCrLf, byCodec, "TCP", sercomm},
        {{20004}, "SercommEncoderNV842", kCrLf, byCodec, "TCP", sercomm},
        {{90001}, "SercommNV842PushCamera", kCrLf, pushByCodec, "TCP", sercomm},
        {{90002}, "SercommOC810PushCamera", kCrLf, pushByCodec, "TCP", sercomm},
    };
}

// Copies the given values and the make's fixed columns, then lets the make's expect fill the
// filter, requests, port and, for the P4000, fpsAfter. builds stays true and the audio filter
// stays off unless expect sets them.
CatalogueRow expected(const Make& make, int id, const std::string& codec, const std::string& resolution, int channel,
                      int fps, int audio)
{
    CatalogueRow row;
    row.id = id;
    row.codec = codec;
    row.resolution = resolution;
    row.channel = channel;
    row.fps = fps;
    row.audio = audio;
    row.make = make.className;
    row.protocol = make.protocol(codec);
    row.transport = make.transport;
    row.delimiter = make.delimiter;
    make.expect(row);
    return row;
}

// Each id gets 5 codecs × 6 texts × 2 channels × 5 rates × 2 audio settings = 600 rows, so 19 ids
// give 11,400. The delay is unused here.
void addEveryCombination(std::vector<CatalogueRow>& rows)
{
    for (const Make& make : makes())
        for (int id : make.ids)
            for (const std::string& codec : kCodecs)
                for (const std::string& resolution : kTexts)
                    for (int channel : kChannels)
                        for (const auto& [fps, delay] : kP4000Delays)
                            for (int audio : kAudio)
                                rows.push_back(expected(make, id, codec, resolution, channel, fps, audio));
}

// The ids between the catalogue's ranges build no make, whatever the codec.
void addBoundaryRows(std::vector<CatalogueRow>& rows)
{
    // Ids on either side of the catalogue's ranges, each tried with H.264 only. The default row
    // expects no filter, empty requests and the video port 8081.
    for (int id : {999, 90000, 100000, 101000}) {
        CatalogueRow row;
        row.id = id;
        row.codec = "H264";
        row.builds = false;
        rows.push_back(row);
    }
}

// The cases the makes' tables single out, written out in full.
void addLiteralRows(std::vector<CatalogueRow>& rows)
{
    // Builds a row with every column written out. The video port defaults to 8081, and the JPEG
    // rows pass the admin port.
    auto row = [](int id, const char* make, const char* codec, const char* resolution, int channel, int fps,
                  int audio, const char* protocol, const char* transport, const char* delimiter, FilterKind filter,
                  const char* setup, const char* stream, int videoPort = CatalogueRow::kVideoPort) {
        CatalogueRow r;
        r.id = id;
        r.make = make;
        r.codec = codec;
        r.resolution = resolution;
        r.channel = channel;
        r.fps = fps;
        r.audio = audio;
        r.protocol = protocol;
        r.transport = transport;
        r.delimiter = delimiter;
        r.filter = filter;
        r.setup = setup;
        r.stream = stream;
        r.videoPort = videoPort;
        return r;
    };
    const int admin = CatalogueRow::kAdminPort;
    // The Zavio pair differ only in their MJPEG RTSP value and protocol: "0" with HTTP for
    // ZavioCamera, "1" with RTSP for ZavioF51XX.
    rows.push_back(row(3001, "ZavioCamera", "MJPEG", "high", 1, 30, 0, "HTTP", "UDP", kCrLf, FilterKind::Mjpeg,
                       "cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=0;cgi-bin/operator/"
                       "param?action=update&Image.I0.MJPEG.FPS=30&Image.I0.MJPEG.Resolution=640x480",
                       "video.mjpg"));
    rows.push_back(row(3002, "ZavioF51XX", "MJPEG", "high", 1, 30, 0, "RTSP", "UDP", kCrLf, FilterKind::Mjpeg,
                       "cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=1;cgi-bin/operator/"
                       "param?action=update&Image.I0.MJPEG.FPS=30&Image.I0.MJPEG.Resolution=640x480",
                       "video.mjpg"));
    // "704x480" is no quality word, so it gives Zavio's other size, 320x240.
    rows.push_back(row(3001, "ZavioCamera", "H264", "704x480", 1, 15, 0, "RTSP", "UDP", kCrLf, FilterKind::H264,
                       "cgi-bin/admin/param?action=update&General.Network.RTSP.Enabled=1;cgi-bin/operator/"
                       "param?action=update&Image.I0.H264.FPS=15&Image.I0.H264.Resolution=320x240",
                       "video.h264"));
    // JPEG on "mega" sets only the picture resolution, 1280x960, and is fetched from the admin
    // port.
    rows.push_back(row(3001, "ZavioCamera", "JPEG", "mega", 1, 15, 0, "HTTP", "UDP", kCrLf, FilterKind::JpegPlayback,
                       "cgi-bin/operator/param?action=update&Image.I0.MJPEG.Resolution=1280x960", "jpg/image.jpg",
                       admin));
    // The codec names are compared exactly: "h264" is no codec and goes by HTTP.
    rows.push_back(row(3001, "ZavioCamera", "h264", "high", 1, 15, 0, "HTTP", "UDP", kCrLf, FilterKind::None, "", ""));
    rows.push_back(row(4001, "FoscamCamera", "MJPEG", "high", 1, 25, 0, "HTTP", "TCP", kCrLf, FilterKind::Mjpeg, "",
                       "videostream.cgi?resolution=32"));
    rows.push_back(row(5001, "LinudixCamera", "MJPEG", "high", 2, 25, 0, "HTTP", "TCP", kLf, FilterKind::Mjpeg, "",
                       "cgi-bin/videostream.cgi?video=2&resolution=640x480"));
    rows.push_back(row(5001, "LinudixCamera", "JPEG", "high", 2, 25, 0, "HTTP", "TCP", kLf, FilterKind::JpegPlayback,
                       "", "cgi-bin/image_up.cgi?camera=2", admin));
    rows.push_back(row(6001, "PanasonicCamera", "JPEG", "medium", 1, 25, 0, "HTTP", "TCP", kLf,
                       FilterKind::JpegPlayback, "", "nphMotionJpeg?Resolution=320x240", admin));
    rows.push_back(row(7001, "SonyCamera", "MPEG4", "high", 1, 25, 0, "RTSP", "UDP", kLf, FilterKind::Mpeg4, "", ""));
    rows.push_back(row(7001, "SonyCamera", "MJPEG", "high", 1, 25, 0, "HTTP", "UDP", kLf, FilterKind::Mjpeg, "",
                       "image"));
    rows.push_back(row(1001, "Axis4Camera", "MJPEG", "704x480", 1, 30, 0, "HTTP", "UDP", kCrLf, FilterKind::Mjpeg, "",
                       "axis-cgi/mjpg/video.cgi?camera=1&fps=30&resolution=320x240"));
    rows.push_back(row(1002, "Axis5Camera", "H264", "high", 2, 15, 0, "RTSP", "UDP", kCrLf, FilterKind::H264, "",
                       "axis-media/media.amp?videocodec=h264&camera=2&resolution=640x480&fps=15"));
    rows.push_back(row(1003, "AxisServer", "JPEG", "low", 1, 25, 0, "HTTP", "UDP", kCrLf, FilterKind::JpegPlayback,
                       "this_server/ServerManager.srv?servermanager_do=set_variables&conf_Image1_Resolution=halfsize",
                       "axis-cgi/jpg/image.cgi?camera=1", admin));
    // fps 30 gives delay 100 / 30 = 3, and "low" gives qsif.
    rows.push_back(row(2001, "PixordCameraP4000", "MJPEG", "low", 2, 30, 0, "HTTP", "TCP", kLf, FilterKind::Mjpeg, "",
                       "getimage?camera=2&delay=3&fmt=qsif"));
    // fps 1 gives delay 100 and is left unchanged, so fpsAfter keeps its default.
    rows.push_back(row(2001, "PixordCameraP4000", "MJPEG", "high", 1, 1, 0, "HTTP", "TCP", kLf, FilterKind::Mjpeg, "",
                       "getimage?camera=1&delay=100&fmt=full"));
    rows.push_back(row(2002, "PixordCameraP415", "MPEG4", "high", 1, 10, 0, "HTTP", "TCP", kLf, FilterKind::Mpeg4,
                       "SetMultimedia.cgi?CH=1&Resolution=vga&Mode=mpeg4&Fps=10", "GetStream.cgi?Video=1"));
    // Sercomm H.264 with audio expects both the audio filter and the media.sav page.
    CatalogueRow withAudio = row(20001, "SercommCameraRC8020", "H264", "high", 1, 25, 1, "RTSP", "TCP", kCrLf,
                                 FilterKind::H264, "", "img/media.sav?channel=1");
    withAudio.audioFilter = true;
    rows.push_back(withAudio);
    // The same expectations are reused for push id 90001, which differs only in class name and the
    // RTSP_PUSH protocol.
    withAudio.id = 90001;
    withAudio.make = "SercommNV842PushCamera";
    withAudio.protocol = "RTSP_PUSH";
    rows.push_back(withAudio);
    rows.push_back(row(20004, "SercommEncoderNV842", "MPEG4", "high", 1, 25, 1, "RTSP", "TCP", kCrLf,
                       FilterKind::Mpeg4, "", "img/media.sav?channel=1"));
}

}  // namespace

// Combination rows come first, then the literal cases and the ids that build nothing. Each row is
// checked on its own, so the order only changes the order of trace output.
std::vector<CatalogueRow> httpMakeRows()
{
    std::vector<CatalogueRow> rows;
    addEveryCombination(rows);
    addLiteralRows(rows);
    addBoundaryRows(rows);
    return rows;
}

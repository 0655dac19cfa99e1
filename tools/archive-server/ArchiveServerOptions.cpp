/*
 * Turns command-line words into ArchiveServerOptions. parse walks the arguments once, and each
 * option takes its value through a lambda that also advances the index. Numbers are checked by
 * toInt and times by parseTime. After the loop, parse reads the credentials file and checks the
 * options that must go together. Every bad input throws std::invalid_argument with a message
 * naming the option or rule, and usage supplies the help text to show with it.
 */
#include "ArchiveServerOptions.h"

#include <fstream>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "IsoTimeText.h"

namespace {

// Accepts text only when all of it is an int within [low, high]. For "12x", stoi stops after 2
// characters, so used is 2, not 3, and the call throws. stoi skips leading whitespace and counts
// it in used, so " 5" is accepted as 5.
int toInt(const std::string& text, const std::string& option, int low, int high)
{
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        // stoi throws on text with no digits or an int overflow. Zeroing used makes the check
        // below reject those cases too.
        used = 0;
    }
    if (used != text.size() || text.empty() || value < low || value > high)
        throw std::invalid_argument(option + " wants a number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    return value;
}

}  // namespace

// Returns a string literal, so the pointer stays valid for the life of the program.
const char* ArchiveServerOptions::usage()
{
    return "usage: lumorra-archive-server --port P --recordings DIR [options]\n"
           "  --port P                 port to listen on; 0 picks a free one\n"
           "  --recordings DIR         recordings made by ffmpeg; camname or compname\n"
           "                           selects DIR/<name>.<ext>, or the only file\n"
           "  --bind ADDR              address to listen on (127.0.0.1)\n"
           "  --log FILE               append every request line to FILE\n"
           "  --quiet                  do not echo request lines on standard output\n"
           "  --auth basic|digest      require HTTP authentication\n"
           "  --credentials-file FILE  first line user:password\n"
           "  --user NAME --password P credentials on the command line\n"
           "  --tls-cert FILE --tls-key FILE   serve HTTPS (PEM files)\n"
           "  --pace realtime|fast     stream at the recording's rate (default) or\n"
           "                           as fast as the client reads\n"
           "  --recording-start ISO    the recordings start at this time; by default\n"
           "                           at the start time of each open request\n"
           "  --fault refuse|silent|stall|close-mid-part|garbage|noise-part|refuse-after-open|pause|\n"
           "          clip-error|clip-cut|clip-not-avi|clip-endless|clip-trickle\n"
           "                           refuse connections, accept and never answer,\n"
           "                           stall / close in the middle of a part, go on\n"
           "                           with a frame stream of garbage, then close, send\n"
           "                           one part whose payload is noise past its first\n"
           "                           bytes, stop listening once a session opened, or\n"
           "                           send nothing for a while between parts, then go on;\n"
           "                           video_file answers 500, closes half-way, answers\n"
           "                           a web page, sends the clip then noise without end,\n"
           "                           or sends the clip one byte each 100 ms\n"
           "  --fault-after N          whole parts sent before the stream's fault (3)\n"
           "  --pause-ms MS            how long a pausing stream sends nothing (7000)\n"
           "  --fault-streams N        only the first N frame streams to reach the fault get it\n"
           "  --ipcamera               frame stream parts start with --ipcamera\n"
           "  --open-answer empty|crlf|status:CODE\n"
           "                           answer session opens with an empty body, an\n"
           "                           id followed by CR LF, or an error status\n"
           "  --delay PATH:MS          answer requests for PATH (camera_V2, camera_play,\n"
           "                           ...) only after MS milliseconds\n";
}

// Yields milliseconds since 1970-01-01 00:00 for texts like 2012-03-04T05:06:07. The text needs at
// least 19 characters and a 'T' at index 10, and IsoTimeText::plausible must pass before boost
// parses it. For example, 1970-01-01T00:00:01 gives 1000, and earlier times give negative counts.
std::optional<std::int64_t> ArchiveServerOptions::parseTime(const std::string& text)
{
    if (text.size() < 19 || !IsoTimeText::plausible(text) || text[10] != 'T')
        return std::nullopt;
    try {
        // Boost throws on text it cannot read; the catch below turns that into nullopt.
        const boost::posix_time::ptime t = boost::posix_time::from_iso_extended_string(text);
        // Special values such as not-a-date-time have no distance from the epoch, so they are
        // refused.
        if (t.is_special())
            return std::nullopt;
        const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
        return (t - epoch).total_milliseconds();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Options may come in any order. Repeating a single-valued option keeps its last value, and
// --delay entries for the same path overwrite each other.
ArchiveServerOptions ArchiveServerOptions::parse(const std::vector<std::string>& args)
{
    ArchiveServerOptions o;
    bool havePort = false;
    std::string credentialsFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i past the value so the loop does not read the value as an option. It throws when
        // the option is the last word.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + " wants a value");
            return args[++i];
        };
        if (a == "--port") {
            // 0 is allowed; per usage, it asks for any free port.
            o.port = static_cast<unsigned short>(toInt(value(), a, 0, 65535));
            havePort = true;
        } else if (a == "--recordings")
            o.recordings = value();
        else if (a == "--bind")
            o.bind = value();
        else if (a == "--log")
            o.log = value();
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--auth") {
            const std::string& v = value();
            if (v == "basic")
                o.auth = HttpAuthenticator::Scheme::Basic;
            else if (v == "digest")
                o.auth = HttpAuthenticator::Scheme::Digest;
            else
                throw std::invalid_argument("--auth wants basic or digest");
        } else if (a == "--credentials-file")
            credentialsFile = value();
        else if (a == "--user")
            o.user = value();
        else if (a == "--password")
            o.password = value();
        else if (a == "--tls-cert")
            o.tlsCert = value();
        else if (a == "--tls-key")
            o.tlsKey = value();
        else if (a == "--pace") {
            const std::string& v = value();
            if (v != "realtime" && v != "fast")
                throw std::invalid_argument("--pace wants realtime or fast");
            // --pace only sets realtime; "fast" clears it.
            o.realtime = v == "realtime";
        } else if (a == "--recording-start") {
            o.recordingStartMs = parseTime(value());
            if (!o.recordingStartMs)
                throw std::invalid_argument("--recording-start wants a time like 2012-03-04T05:06:07");
        } else if (a == "--fault") {
            const std::string& v = value();
            if (v == "refuse")
                o.fault = Fault::Refuse;
            else if (v == "silent")
                o.fault = Fault::Silent;
            else if (v == "stall")
                o.fault = Fault::Stall;
            else if (v == "close-mid-part")
                o.fault = Fault::CloseMidPart;
            else if (v == "garbage")
                o.fault = Fault::Garbage;
            else if (v == "noise-part")
                o.fault = Fault::NoisePart;
            else if (v == "refuse-after-open")
                o.fault = Fault::RefuseAfterOpen;
            else if (v == "pause")
                o.fault = Fault::Pause;
            else if (v == "clip-error")
                o.fault = Fault::ClipError;
            else if (v == "clip-cut")
                o.fault = Fault::ClipCut;
            else if (v == "clip-not-avi")
                o.fault = Fault::ClipNotAvi;
            else if (v == "clip-endless")
                o.fault = Fault::ClipEndless;
            else if (v == "clip-trickle")
                o.fault = Fault::ClipTrickle;
            else if (v != "none")
                throw std::invalid_argument("--fault wants refuse, silent, stall, close-mid-part, garbage, noise-part, "
                                            "refuse-after-open, pause, clip-error, clip-cut, clip-not-avi, "
                                            "clip-endless or clip-trickle");
        } else if (a == "--fault-after")
            o.faultAfter = toInt(value(), a, 0, 1000000);
        else if (a == "--pause-ms")
            o.pauseMs = toInt(value(), a, 0, 600000);
        else if (a == "--fault-streams")
            o.faultStreams = toInt(value(), a, 0, 1000000);
        else if (a == "--ipcamera")
            o.ipcamera = true;
        else if (a == "--open-answer") {
            const std::string& v = value();
            if (v == "empty")
                o.openAnswer = OpenAnswer::Empty;
            else if (v == "crlf")
                o.openAnswer = OpenAnswer::CrLf;
            else if (v.rfind("status:", 0) == 0) {
                o.openAnswer = OpenAnswer::Status;
                o.openStatus = toInt(v.substr(7), a, 400, 599);
            } else if (v != "normal")
                throw std::invalid_argument("--open-answer wants empty, crlf or status:CODE");
        } else if (a == "--delay") {
            const std::string& v = value();
            // Splitting at the last colon lets the path itself contain colons. "camera_play:250"
            // stores 250 under "camera_play". A leading colon (empty path) is refused here, and an
            // empty MS such as "x:" fails in toInt.
            const std::size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0)
                throw std::invalid_argument("--delay wants PATH:MS");
            o.delays[v.substr(0, colon)] = toInt(v.substr(colon + 1), a, 0, 600000);
        } else
            throw std::invalid_argument("unknown option " + a);
    }
    // Required options are checked only after the loop, so their position on the command line does
    // not matter.
    if (!havePort)
        throw std::invalid_argument("--port is required");
    if (o.recordings.empty())
        throw std::invalid_argument("--recordings is required");
    // The file is read after every argument, so its credentials replace --user and --password
    // wherever those appeared.
    if (!credentialsFile.empty()) {
        std::ifstream in(credentialsFile);
        std::string line;
        if (!in || !std::getline(in, line))
            throw std::invalid_argument("cannot read the credentials file");
        // Drops the CR that a CRLF line ending leaves after getline.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Splitting at the first colon lets the password contain colons, but not the user name.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("the credentials file wants user:password on its first line");
        o.user = line.substr(0, colon);
        o.password = line.substr(colon + 1);
    }
    // Authentication needs a non-empty user; the password may be empty.
    if (o.auth != HttpAuthenticator::Scheme::None && o.user.empty())
        throw std::invalid_argument("--auth wants a user (--credentials-file or --user and --password)");
    // TLS needs both the certificate and the key, or neither.
    if (o.tlsCert.empty() != o.tlsKey.empty())
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    return o;
}

// The stand-in archive server against libcurl on loopback: sessions, frame
// streams cut by the archive filter, pause and stop, live sessions, clips,
// query decoding, faults, authentication, HTTPS and hostile requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/filesystem.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "ArchiveRecording.h"
#include "ArchiveServerProcess.h"
#include "CArchiveFilter_V2.h"
#include "FilterFeeder.h"
#include "OneRecording.h"
#include "Recordings.h"
#include "TimeCodedRecording.h"

namespace {

// Frame times are compared as kEpoch plus kStartMs plus a part's own offset.
const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// 2012-03-04T05:06:07.250 in milliseconds since 1970.
const std::int64_t kStartMs = 1330837567250LL;
// The same start instant as kStartMs, as text in the session's query.
const char kStart[] = "2012-03-04T05:06:07.250000";
const char kStop[] = "2012-03-04T06:00:00";

// Runs libcurl's global setup once for the whole test binary, before main, and tears it down at
// exit.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};
const CurlGlobal curlGlobal;

struct Fetch {
    // code is the libcurl result. status is the HTTP status, or 0 when no response came. body is
    // filled only when no sink takes the data.
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

struct FetchOptions {
    std::string user;
    std::string password;
    std::string caFile;
    // A whole-transfer limit, so a server that hangs fails the test instead of blocking it.
    long timeoutMs = 20000;
    // Called with every received chunk; false aborts the transfer.
    std::function<bool(const char*, std::size_t)> sink;
};

// libcurl write callback. Returning a count other than n makes libcurl abort with
// CURLE_WRITE_ERROR, which is how a sink ends an endless stream.
std::size_t onData(char* data, std::size_t size, std::size_t count, void* user)
{
    // The pair points at locals of get(), which live only while curl_easy_perform runs.
    auto* state = static_cast<std::pair<Fetch*, const FetchOptions*>*>(user);
    const std::size_t n = size * count;
    if (state->second->sink)
        return state->second->sink(data, n) ? n : 0;
    state->first->body.append(data, n);
    return n;
}

Fetch get(const std::string& url, const FetchOptions& options = FetchOptions())
{
    Fetch fetch;
    std::pair<Fetch*, const FetchOptions*> state(&fetch, &options);
    // A fresh easy handle per call, so every request goes on a new connection.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // No signals for time-outs, since get() also runs on StreamReader's threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or more ends with CURLE_HTTP_RETURNED_ERROR and no body. The status is still
    // read below, which is what the 401, 404 and 503 checks use.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    if (!options.user.empty()) {
        // CURLAUTH_ANY lets libcurl answer whichever challenge the server sends, so the same
        // options serve the basic and the digest runs. An empty user sends no credentials at all.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl, CURLOPT_USERNAME, options.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, options.password.c_str());
    }
    if (!options.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
        // Both the chain and the host name are verified. This is why the wronghost certificate and
        // the foreign authority fail with CURLE_PEER_FAILED_VERIFICATION.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    fetch.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetch.status);
    curl_easy_cleanup(curl);
    return fetch;
}

std::string escape(const std::string& text)
{
    // Encodes every byte except unreserved characters; a space becomes "%20", not "+". The
    // query-decoding test sends "+" separately by hand.
    char* e = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string out(e);
    curl_free(e);
    return out;
}

// Expected request lines are built from this same function, so any change here changes those
// expectations with it.
std::string openPath(const std::string& camname, const std::string& compname = "site one")
{
    return "camera_V2?create=1&compname=" + escape(compname) + "&camsite=north&camname=" + escape(camname) +
           "&codec=H264&start=" + kStart + "&stop=" + kStop;
}

const char* stemOf(Recordings::Kind kind)
{
    // The array is indexed by the kind's value, so its order has to follow Recordings::Kind.
    static const char* names[] = {"h264", "mpeg4", "mjpeg", "g711", "g726"};
    return names[kind];
}

std::string recordingsFolder()
{
    // Every kind's path is asked for, and the results are thrown away, before the folder of the
    // H264 recording is returned for the server to serve.
    for (Recordings::Kind k : {Recordings::H264, Recordings::MPEG4, Recordings::MJPEG, Recordings::G711, Recordings::G726})
        Recordings::path(k);
    return boost::filesystem::path(Recordings::path(Recordings::H264)).parent_path().string();
}

// A temporary folder, removed however the test ends.
struct TempFolder {
    // The folder is made when the object is built and removed in the destructor, even when an
    // ASSERT leaves the test early.
    const std::string path = ArchiveServerProcess::temporaryFolder();
    ~TempFolder() { boost::filesystem::remove_all(path); }
};

// A frame stream cut by the archive filter as it arrives.
struct FrameStream {
    // The filter cuts the byte stream into frames at each header end, and the feeder keeps what it
    // cut.
    CArchiveFilter_V2 filter{"\r\n\r\n"};
    FilterFeeder feed{filter};
    // The sink runs on the transfer's thread while the test reads count. The atomic count lets
    // waitFor poll without taking the mutex.
    std::mutex mutex;
    std::atomic<std::size_t> count{0};
    std::size_t abortAfter = 0;  // frames; 0 reads to the end

    FetchOptions options()
    {
        FetchOptions o;
        o.sink = [this](const char* data, std::size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            feed.add(data, n);
            count = feed.frames.size();
            // Returning false aborts the transfer. With abortAfter 5, the chunk that completes the
            // fifth frame ends it, though that chunk may also bring more frames.
            return abortAfter == 0 || feed.frames.size() < abortAfter;
        };
        return o;
    }
};

// A frame stream read on its own thread.
struct StreamReader {
    // stream and result are declared before thread, so they are built before the thread starts
    // using them.
    FrameStream stream;
    Fetch result;
    std::thread thread;

    explicit StreamReader(const std::string& url) : thread([this, url] { result = get(url, stream.options()); }) {}
    // Joined here because a std::thread destroyed while joinable ends the program, and the thread
    // uses stream and result.
    ~StreamReader()
    {
        if (thread.joinable())
            thread.join();
    }
    // Waits (30 s at most) until n frames have arrived.
    bool waitFor(std::size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 5 ms until n frames have arrived or 30 s have passed.
        while (stream.count < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return stream.count >= n;
    }
};

// Frames equal the parts from index first on, with the session's times.
void expectParts(const std::vector<FramePtr>& frames, const std::vector<ArchivePart>& parts, std::size_t first,
                 std::int64_t offsetMs)
{
    // Stops at the shorter of the frames and the remaining parts. With 100 parts, first 30 and 71
    // frames, frames 0 to 69 are compared and the final end frame is not.
    for (std::size_t i = 0; i < frames.size() && first + i < parts.size(); ++i) {
        const ArchivePart& p = parts[first + i];
        ASSERT_EQ(frames[i]->length(), static_cast<int>(p.payload.size())) << i;
        ASSERT_EQ(std::memcmp(frames[i]->data(), p.payload.data(), p.payload.size()), 0) << i;
        // For example, a part at 1500 ms into the session expects 05:06:08.750 on 2012-03-04.
        ASSERT_EQ(frames[i]->time(), kEpoch + boost::posix_time::milliseconds(offsetMs + p.timeMs)) << i;
    }
}

// The open answer is the 32-character session id. EXPECT lets the test go on, so a failed open
// hands back whatever body came.
std::string openSession(ArchiveServerProcess& server, const std::string& camname)
{
    const Fetch open = get(server.url(openPath(camname)));
    EXPECT_EQ(open.code, CURLE_OK);
    EXPECT_EQ(open.body.size(), 32u);
    return open.body;
}

// Sends raw bytes on a new connection and returns what comes back until the
// server closes, a second passes without data, or the answer holds until.
std::string raw(int port, const std::string& bytes, bool closeEarly = false, const std::string& until = std::string())
{
    // Uses a plain socket instead of libcurl, so malformed or partial bytes reach the server
    // exactly as written.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // After one second without data, recv fails and the read loop ends.
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (std::size_t sent = 0; sent < bytes.size();) {
            // MSG_NOSIGNAL turns a server that closes early into a send error instead of a SIGPIPE
            // that would kill the test process.
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        if (!closeEarly) {
            char buf[4096];
            ssize_t n;
            // until is tested before each recv, so a reply whose headers have arrived returns
            // without waiting for a stream body that may never end.
            while ((until.empty() || answer.find(until) == std::string::npos) &&
                   (n = recv(fd, buf, sizeof buf, 0)) > 0)
                answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The socket is closed on every path, including a failed connect.
    close(fd);
    return answer;
}

}  // namespace

// The same playback test runs once for each recording kind.
class ArchiveServerPlayback : public ::testing::TestWithParam<Recordings::Kind> {};

TEST_P(ArchiveServerPlayback, SeekPlayAndFramesGiveTheRecordingExactly)
{
    const Recordings::Kind kind = GetParam();
    const std::vector<ArchivePart> parts = ArchiveRecording::load(Recordings::path(kind), 0);
    ArchiveServerProcess server(recordingsFolder(), {"--pace", "fast"});

    const std::string id = openSession(server, stemOf(kind));
    // 1.5 s into the recording: the stream starts at the last key part at or
    // before that time.
    const std::string next = "2012-03-04T05:06:08.750000";
    EXPECT_EQ(get(server.url("camera_seek?id=" + id + "&next=" + next)).status, 200);
    EXPECT_EQ(get(server.url("camera_play?id=" + id)).status, 200);
    // Picks the part the server should start from: the last key part at or before 1500 ms. The
    // ASSERT makes sure the seek really skips parts.
    std::size_t first = 0;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].key && parts[i].timeMs <= 1500)
            first = i;
    ASSERT_GT(first, 0u);

    FrameStream stream;
    const Fetch frames = get(server.url("camera_getFrames?id=" + id), stream.options());
    EXPECT_EQ(frames.code, CURLE_OK);
    // One more frame than parts: the stream ends with a frame of kind 6, checked two lines below
    // and left out by expectParts.
    ASSERT_EQ(stream.feed.frames.size(), parts.size() - first + 1);
    expectParts(stream.feed.frames, parts, first, kStartMs);
    EXPECT_EQ(stream.feed.frames.back()->kind(), 6);
    // No half-cut bytes remain in the feeder after the end frame.
    EXPECT_EQ(stream.feed.waiting(), 0u);

    const std::vector<std::string> expected = {
        "GET /" + openPath(stemOf(kind)) + " HTTP/1.1",
        "GET /camera_seek?id=" + id + "&next=" + next + " HTTP/1.1",
        "GET /camera_play?id=" + id + " HTTP/1.1",
        "GET /camera_getFrames?id=" + id + " HTTP/1.1",
    };
    // The server logs each request line exactly as sent. Equality also shows that no extra or
    // repeated requests reached it.
    EXPECT_EQ(server.requestLines(), expected);
    EXPECT_EQ(server.stop(), 0);
}

// The suffix names follow the same kind order as stemOf.
std::string kindName(const ::testing::TestParamInfo<Recordings::Kind>& info)
{
    static const char* names[] = {"H264", "MPEG4", "MJPEG", "G711", "G726"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Recordings, ArchiveServerPlayback,
                         ::testing::Values(Recordings::H264, Recordings::MPEG4, Recordings::MJPEG, Recordings::G711,
                                           Recordings::G726),
                         kindName);

// Pictures with sound: a seek lands on the key picture, never on the sound
// block beside it; with --ipcamera every part starts with that boundary.
TEST(ArchiveServer, SoundBlocksNeverStartASeekAndIpcameraMarksEveryPart)
{
    TimeCodedRecording::Shape shape;
    shape.seconds = 2;
    shape.audio = true;
    const std::string file = TimeCodedRecording::path(shape);
    const std::vector<ArchivePart> parts = ArchiveRecording::load(file, 0);
    const OneRecording recording(file);
    // The same recording is served twice, once with the default boundary and once with --ipcamera.
    for (const bool ipcamera : {false, true}) {
        std::vector<std::string> options = {"--pace", "fast"};
        if (ipcamera)
            options.push_back("--ipcamera");
        ArchiveServerProcess server(recording.folder(), options);
        const std::string id = openSession(server, "any");
        EXPECT_EQ(get(server.url("camera_seek?id=" + id + "&next=" + kStart)).status, 200);
        get(server.url("camera_play?id=" + id));
        const Fetch frames = get(server.url("camera_getFrames?id=" + id));
        EXPECT_EQ(frames.code, CURLE_OK);
        const std::string boundary = ipcamera ? "--ipcamera\r\n" : "--myboundary\r\n";
        // rfind at position 0 tests for a prefix: the body must open with the boundary and the
        // time of the very first part, so the seek to kStart landed on it.
        EXPECT_EQ(frames.body.rfind(boundary + "Content-Time: " + std::to_string(kStartMs) + "\r\n", 0), 0u);
        EXPECT_NE(frames.body.find("Content-Type: image/h264\r\n"), std::string::npos);
        EXPECT_LT(frames.body.find("Content-Type: image/h264\r\n"), frames.body.find("Content-Type: audio/G711\r\n"))
            << "the key picture comes first";
        std::size_t count = 0;
        // at + 1 keeps the next search from finding the same boundary again.
        for (std::size_t at = frames.body.find(boundary); at != std::string::npos; at = frames.body.find(boundary, at + 1))
            ++count;
        EXPECT_EQ(count, parts.size()) << "every part once";
    }
}

TEST(ArchiveServer, PauseHoldsTheStreamAndPlayResumesItWithoutLoss)
{
    const std::vector<ArchivePart> parts = ArchiveRecording::load(Recordings::path(Recordings::H264), 0);
    ArchiveServerProcess server(recordingsFolder());  // paced at the recording's rate
    const std::string id = openSession(server, "h264");
    get(server.url("camera_play?id=" + id));

    StreamReader reader(server.url("camera_getFrames?id=" + id));
    FrameStream& stream = reader.stream;
    // Ten frames arrive before the pause, so it lands mid-stream.
    ASSERT_TRUE(reader.waitFor(10));
    EXPECT_EQ(get(server.url("camera_pause?id=" + id)).status, 200);
    const std::size_t atPause = stream.count;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // At most the parts on their way when the pause arrived.
    EXPECT_LE(stream.count, atPause + 2);
    // At the recording's own pace the pause lands well before half the parts are sent.
    EXPECT_LT(stream.count, parts.size() / 2);
    EXPECT_EQ(get(server.url("camera_play?id=" + id)).status, 200);
    // Play resumes the stream, and the thread ends when the whole recording plus its end frame has
    // come.
    reader.thread.join();

    EXPECT_EQ(reader.result.code, CURLE_OK);
    // Every part exactly once plus the end frame, so nothing was lost or repeated across the
    // pause.
    ASSERT_EQ(stream.feed.frames.size(), parts.size() + 1);
    expectParts(stream.feed.frames, parts, 0, kStartMs);
    EXPECT_EQ(stream.feed.frames.back()->kind(), 6);
}

TEST(ArchiveServer, StopEndsARunningStreamAndForgetsTheSession)
{
    const std::vector<ArchivePart> parts = ArchiveRecording::load(Recordings::path(Recordings::H264), 0);
    ArchiveServerProcess server(recordingsFolder());
    const std::string id = openSession(server, "h264");
    get(server.url("camera_play?id=" + id));
    StreamReader reader(server.url("camera_getFrames?id=" + id));
    FrameStream& stream = reader.stream;
    ASSERT_TRUE(reader.waitFor(5));
    EXPECT_EQ(get(server.url("camera_stop?id=" + id)).status, 200);
    reader.thread.join();
    // A stopped stream still ends its body cleanly instead of breaking the connection.
    EXPECT_EQ(reader.result.code, CURLE_OK);  // the body ends properly
    EXPECT_LT(stream.feed.frames.size(), parts.size());
    // A stopped stream carries no end frame of kind 6.
    for (const FramePtr& f : stream.feed.frames)
        EXPECT_NE(f->kind(), 6);
    expectParts(stream.feed.frames, parts, 0, kStartMs);
    // After stop, the id is unknown to the server.
    EXPECT_EQ(get(server.url("camera_play?id=" + id)).status, 404);
    EXPECT_EQ(server.stop(), 0);
}

TEST(ArchiveServer, LiveSessionRepeatsTheRecordingWithRisingTimes)
{
    const std::vector<ArchivePart> parts = ArchiveRecording::load(Recordings::path(Recordings::H264), 0);
    ArchiveServerProcess server(recordingsFolder(), {"--pace", "fast"});
    // The client chooses this id, and the server answers with its own 32-character session id.
    const std::string uuid = "0123abcd-0000-4000-8000-00000000cafe";
    const Fetch open = get(server.url("live_connect?create=1&id=" + uuid + "&compname=site&camsite=north&camname=h264&codec=H264"));
    ASSERT_EQ(open.code, CURLE_OK);
    ASSERT_EQ(open.body.size(), 32u);
    const std::string id = open.body;
    EXPECT_EQ(get(server.url("camera_play?id=" + id)).status, 404);  // not an archive session
    EXPECT_EQ(get(server.url("live_play?id=" + id)).status, 200);

    FrameStream stream;
    // The live stream never ends on its own, so the sink cuts it after two full loops plus five
    // frames.
    stream.abortAfter = parts.size() * 2 + 5;
    const Fetch frames = get(server.url("live_getFrames?id=" + id), stream.options());
    EXPECT_EQ(frames.code, CURLE_WRITE_ERROR);  // we ended an endless stream
    ASSERT_GE(stream.feed.frames.size(), stream.abortAfter);
    // base is the wall time of the first loop: the first frame's time minus its part's offset.
    const std::int64_t base = (stream.feed.frames[0]->time() - kEpoch).total_milliseconds() - parts[0].timeMs;
    // Frame parts.size() is the first frame of the second loop, so the difference is the length of
    // one loop.
    const std::int64_t period = (stream.feed.frames[parts.size()]->time() - stream.feed.frames[0]->time()).total_milliseconds();
    EXPECT_GT(period, 3900);  // a four-second recording
    for (std::size_t i = 0; i < stream.abortAfter; ++i) {
        const FramePtr& f = stream.feed.frames[i];
        const ArchivePart& p = parts[i % parts.size()];
        ASSERT_EQ(f->length(), static_cast<int>(p.payload.size())) << i;
        ASSERT_EQ(std::memcmp(f->data(), p.payload.data(), p.payload.size()), 0) << i;
        const std::int64_t loop = static_cast<std::int64_t>(i / parts.size());
        // Frame i belongs to loop i / parts.size() and to part i % parts.size(). For example, i =
        // parts.size() + 3 expects base + period + the time of part 3.
        ASSERT_EQ((f->time() - kEpoch).total_milliseconds(), base + loop * period + p.timeMs) << i;
        ASSERT_NE(f->kind(), 6);
    }
    EXPECT_EQ(stream.feed.frames[0]->kind(), 2);
    EXPECT_EQ(get(server.url("live_stop?id=" + id)).status, 200);
    // live_stop forgets the live session just as camera_stop forgets an archive one.
    EXPECT_EQ(get(server.url("live_play?id=" + id)).status, 404);
}

TEST(ArchiveServer, ClipIsAnAviOfTheAskedRange)
{
    ArchiveServerProcess server(recordingsFolder());
    // A two-second range at 25 frames a second.
    const Fetch clip = get(server.url("video_file?&compname=site&camsite=north&camname=h264&codec=H264&fps=25"
                                      "&gopsize=25&start=2012-03-04T05:06:07&stop=2012-03-04T05:06:09"));
    ASSERT_EQ(clip.code, CURLE_OK);
    ASSERT_GT(clip.body.size(), 12u);
    // The size check keeps both substr calls inside the body. An AVI file starts with "RIFF", four
    // size bytes and then "AVI ".
    EXPECT_EQ(clip.body.substr(0, 4), "RIFF");
    EXPECT_EQ(clip.body.substr(8, 4), "AVI ");
    const std::string file = server.folder() + "/clip.avi";
    std::ofstream(file, std::ios::binary) << clip.body;
    int status = -1;
    // ffprobe decodes the stream and counts the frames it reads, so the clip must be playable, not
    // only well framed. ffprobe has to be on the path.
    const std::string out = Recordings::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                             "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", file},
                                            status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "h264,50\n");  // two seconds at 25 pictures a second, all decodable
}

// The clip faults: a web page for the clip, the clip then noise without end,
// the clip a byte at a time.
TEST(ArchiveServer, ClipFaultsBehaveAsAsked)
{
    const std::string clipPath = "video_file?&compname=site&camsite=north&camname=h264&codec=H264&fps=25"
                                 "&gopsize=25&start=2012-03-04T05:06:07&stop=2012-03-04T05:06:09";
    const std::string folder = recordingsFolder();
    // A reference clip from an unfaulted server, compared against the faulted answers below.
    std::string whole;
    {
        ArchiveServerProcess server(folder);
        // Each block's server ends with its scope before the next one starts.
        whole = get(server.url(clipPath)).body;
        ASSERT_GT(whole.size(), 1000u);
    }
    {
        ArchiveServerProcess server(folder, {"--fault", "clip-not-avi"});
        const Fetch page = get(server.url(clipPath));
        EXPECT_EQ(page.code, CURLE_OK);
        EXPECT_EQ(page.status, 200);
        // A 200 status with an HTML body: only the content shows that this is not a clip.
        EXPECT_EQ(page.body.rfind("<html>", 0), 0u) << page.body;
    }
    {
        // Goes on past ten clips' worth; the client ends it.
        ArchiveServerProcess server(folder, {"--fault", "clip-endless"});
        const std::size_t enough = 10 * whole.size();
        std::string head;
        std::size_t total = 0;
        FetchOptions options;
        // The sink keeps the first whole.size() bytes for comparison and counts everything; once
        // the total reaches enough it returns false and aborts.
        options.sink = [&](const char* data, std::size_t size) {
            if (head.size() < whole.size())
                head.append(data, std::min(size, whole.size() - head.size()));
            total += size;
            return total < enough;
        };
        EXPECT_EQ(get(server.url(clipPath), options).code, CURLE_WRITE_ERROR);
        EXPECT_GE(total, enough);
        EXPECT_EQ(head, whole) << "the clip comes first";
    }
    {
        // A byte each 100 ms: two seconds bring at most about twenty.
        ArchiveServerProcess server(folder, {"--fault", "clip-trickle"});
        FetchOptions options;
        // Within a 2-second limit at one byte per 100 ms, the upper bound of 22 leaves room for
        // timing around 20, and the lower bound of 3 shows that bytes did flow.
        options.timeoutMs = 2000;
        const Fetch trickle = get(server.url(clipPath), options);
        EXPECT_EQ(trickle.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_GE(trickle.body.size(), 3u);
        EXPECT_LE(trickle.body.size(), 22u);
        // The bytes that did come are the start of the clip.
        EXPECT_EQ(trickle.body, whole.substr(0, trickle.body.size()));
    }
}

TEST(ArchiveServer, QueryValuesArriveDecodedToTheOriginalText)
{
    ArchiveServerProcess server(recordingsFolder(), {"--pace", "fast"});
    // Names with a space, a plus, a hash, a percent sign, a slash, a UTF-8 byte pair and the query
    // separators. Each must be escaped by openPath and read back as the same text.
    const std::vector<std::string> names = {"a b", "a+b", "a#b", "100%", "a/b", "Kamera S\xC3\xBC" "d", "&=?;"};
    for (const std::string& name : names) {
        const Fetch open = get(server.url(openPath("h264", name)));
        EXPECT_EQ(open.code, CURLE_OK) << name;
    }
    // A space sent as "+" reads as a space.
    get(server.url("camera_V2?create=1&compname=a+b&camsite=north&camname=h264&codec=H264"));
    const std::vector<ArchiveServerProcess::Request> requests = server.requests();
    // One recorded request per open plus the "+" request, whatever the answers were.
    ASSERT_EQ(requests.size(), names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(requests[i].line, "GET /" + openPath("h264", names[i]) + " HTTP/1.1");
        ASSERT_GE(requests[i].query.size(), 2u);
        // query[1] is compname, because openPath puts create first.
        EXPECT_EQ(requests[i].query[1], std::make_pair(std::string("compname"), names[i]));
    }
    EXPECT_EQ(requests.back().query[1].second, "a b");
}

struct FaultCase {
    const char* name;
    std::vector<std::string> options;
};

TEST(ArchiveServer, FaultsBehaveAsAsked)
{
    const std::vector<ArchivePart> parts = ArchiveRecording::load(Recordings::path(Recordings::H264), 0);
    const std::string folder = recordingsFolder();
    {
        // With refuse no connection is taken at all, yet the server still exits with 0.
        ArchiveServerProcess server(folder, {"--fault", "refuse"});
        EXPECT_EQ(get(server.url(openPath("h264"))).code, CURLE_COULDNT_CONNECT);
        EXPECT_EQ(server.stop(), 0);
    }
    {
        ArchiveServerProcess server(folder, {"--fault", "silent"});
        FetchOptions quick;
        quick.timeoutMs = 1000;
        // silent takes the request and never answers, so only the 1-second limit ends the call.
        EXPECT_EQ(get(server.url(openPath("h264")), quick).code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(server.requestLines().size(), 1u);  // it did arrive
        EXPECT_EQ(server.stop(), 0);
    }
    for (const char* fault : {"stall", "close-mid-part"}) {
        // Both faults strike after four whole parts.
        ArchiveServerProcess server(folder, {"--pace", "fast", "--fault", fault, "--fault-after", "4"});
        const std::string id = openSession(server, "h264");
        get(server.url("camera_play?id=" + id));
        FrameStream stream;
        FetchOptions options = stream.options();
        options.timeoutMs = 1500;
        const Fetch frames = get(server.url("camera_getFrames?id=" + id), options);
        // stall keeps the connection open and silent until the time-out. close-mid-part closes it,
        // and libcurl reports the body as cut short.
        if (std::string(fault) == "stall")
            EXPECT_EQ(frames.code, CURLE_OPERATION_TIMEDOUT);
        else
            EXPECT_EQ(frames.code, CURLE_PARTIAL_FILE);
        ASSERT_EQ(stream.feed.frames.size(), 4u) << fault;
        expectParts(stream.feed.frames, parts, 0, kStartMs);
        // More than half of the fifth part reached the feeder before the break, so the cut falls
        // inside a part, not between parts.
        EXPECT_GT(stream.feed.waiting(), parts[4].payload.size() / 2) << fault;  // half a part
        EXPECT_EQ(server.stop(), 0) << fault;
    }
    {
        // Whole parts first, then bytes that are not the recording's, and the
        // server ends the stream by itself.
        ArchiveServerProcess server(folder, {"--pace", "fast", "--fault", "garbage", "--fault-after", "4"});
        const std::string id = openSession(server, "h264");
        get(server.url("camera_play?id=" + id));
        FrameStream stream;
        const Fetch frames = get(server.url("camera_getFrames?id=" + id), stream.options());
        // The server ends the stream itself, so it is not a time-out, but the ending is not clean
        // either.
        EXPECT_NE(frames.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_NE(frames.code, CURLE_OK);
        ASSERT_GE(stream.feed.frames.size(), 5u);
        expectParts({stream.feed.frames.begin(), stream.feed.frames.begin() + 4}, parts, 0, kStartMs);
        const FramePtr& noise = stream.feed.frames[4];
        // The noise frame has the fifth part's length but not its bytes.
        ASSERT_EQ(noise->length(), static_cast<int>(parts[4].payload.size()));
        EXPECT_NE(std::memcmp(noise->data(), parts[4].payload.data(), parts[4].payload.size()), 0);
        EXPECT_EQ(server.stop(), 0);
    }
    {
        // One part of noise past its first bytes, in its own slot; the rest whole.
        ArchiveServerProcess server(folder, {"--pace", "fast", "--fault", "noise-part", "--fault-after", "4"});
        const std::string id = openSession(server, "h264");
        get(server.url("camera_play?id=" + id));
        FrameStream stream;
        EXPECT_EQ(get(server.url("camera_getFrames?id=" + id), stream.options()).code, CURLE_OK);
        ASSERT_EQ(stream.feed.frames.size(), parts.size() + 1);
        expectParts({stream.feed.frames.begin(), stream.feed.frames.begin() + 4}, parts, 0, kStartMs);
        // Parts after the noisy one arrive whole and in their own slots: frame 5 onward matches
        // part 5 onward.
        expectParts({stream.feed.frames.begin() + 5, stream.feed.frames.end()}, parts, 5, kStartMs);
        const FramePtr& noisy = stream.feed.frames[4];
        ASSERT_EQ(noisy->length(), static_cast<int>(parts[4].payload.size()));
        // The first 16 bytes are the part's own; only the rest is noise.
        EXPECT_EQ(std::memcmp(noisy->data(), parts[4].payload.data(), 16), 0);
        EXPECT_NE(std::memcmp(noisy->data(), parts[4].payload.data(), parts[4].payload.size()), 0);
    }
    {
        // Nothing for a while after four parts, then the rest whole, in order.
        ArchiveServerProcess server(folder, {"--pace", "fast", "--fault", "pause", "--pause-ms", "1500",
                                             "--fault-after", "4"});
        const std::string id = openSession(server, "h264");
        get(server.url("camera_play?id=" + id));
        FrameStream stream;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(get(server.url("camera_getFrames?id=" + id), stream.options()).code, CURLE_OK);
        // The pause of 1500 ms shows in the duration of the whole transfer.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        ASSERT_EQ(stream.feed.frames.size(), parts.size() + 1);
        // Every frame except the end frame is compared.
        expectParts({stream.feed.frames.begin(), stream.feed.frames.end() - 1}, parts, 0, kStartMs);
    }
    {
        // Only the first stream breaks off.
        ArchiveServerProcess server(folder, {"--pace", "fast", "--fault", "close-mid-part", "--fault-after", "4",
                                             "--fault-streams", "1"});
        const std::string id = openSession(server, "h264");
        get(server.url("camera_play?id=" + id));
        // The first stream breaks after four parts.
        EXPECT_EQ(get(server.url("camera_getFrames?id=" + id)).code, CURLE_PARTIAL_FILE);
        FrameStream stream;
        // A second getFrames on the same session carries on from part 4 to the end, plus the end
        // frame.
        EXPECT_EQ(get(server.url("camera_getFrames?id=" + id), stream.options()).code, CURLE_OK);
        EXPECT_EQ(stream.feed.frames.size(), parts.size() - 4 + 1);
        expectParts(stream.feed.frames, parts, 4, kStartMs);
    }
    {
        // A stream that ends before the fault point leaves the fault to the
        // next stream that reaches it.
        std::size_t first = 0;
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (parts[i].key && parts[i].timeMs <= 1500)
                first = i;
        ASSERT_GT(first, 1u);
        // The tail from first to the end, plus the end frame. With 100 parts and first at 30 this
        // is 71, so the fault lies beyond anything a stream starting at first can send.
        const std::size_t beyondTheTail = parts.size() - first + 1;
        ArchiveServerProcess server(folder, {"--pace", "fast", "--fault", "close-mid-part", "--fault-after",
                                             std::to_string(beyondTheTail), "--fault-streams", "1"});
        const std::string id = openSession(server, "h264");
        EXPECT_EQ(get(server.url("camera_seek?id=" + id + "&next=2012-03-04T05:06:08.750000")).status, 200);
        get(server.url("camera_play?id=" + id));
        // The short stream ends cleanly without using up the one faulty stream.
        EXPECT_EQ(get(server.url("camera_getFrames?id=" + id)).code, CURLE_OK);
        EXPECT_EQ(get(server.url("camera_seek?id=" + id + "&next=" + kStart)).status, 200);
        get(server.url("camera_play?id=" + id));
        // Starting from the beginning, the next stream reaches the fault point and breaks.
        EXPECT_EQ(get(server.url("camera_getFrames?id=" + id)).code, CURLE_PARTIAL_FILE);
    }
    {
        // A session opens; the next connection is refused.
        ArchiveServerProcess server(folder, {"--fault", "refuse-after-open"});
        const std::string id = openSession(server, "h264");
        EXPECT_EQ(id.size(), 32u);
        // Only the opening connection is served; play cannot connect.
        EXPECT_EQ(get(server.url("camera_play?id=" + id)).code, CURLE_COULDNT_CONNECT);
        EXPECT_EQ(server.stop(), 0);
    }
    {
        ArchiveServerProcess server(folder, {"--open-answer", "empty"});
        const Fetch open = get(server.url(openPath("h264")));
        EXPECT_EQ(open.code, CURLE_OK);
        EXPECT_EQ(open.status, 200);
        // An empty body with status 200; the client has to notice that no id came.
        EXPECT_EQ(open.body, "");
    }
    {
        ArchiveServerProcess server(folder, {"--open-answer", "crlf"});
        const Fetch open = get(server.url(openPath("h264")));
        // The 32-character id followed by CRLF. The trimmed id works, while the untrimmed text,
        // escaped, is unknown to the server.
        ASSERT_EQ(open.body.size(), 34u);
        EXPECT_EQ(open.body.substr(32), "\r\n");
        EXPECT_EQ(get(server.url("camera_play?id=" + open.body.substr(0, 32))).status, 200);
        EXPECT_EQ(get(server.url("camera_play?id=" + escape(open.body))).status, 404);
    }
    {
        ArchiveServerProcess server(folder, {"--open-answer", "status:503"});
        const Fetch open = get(server.url(openPath("h264")));
        EXPECT_EQ(open.code, CURLE_HTTP_RETURNED_ERROR);
        EXPECT_EQ(open.status, 503);
        // The status fault also applies to opening a live session.
        const Fetch live = get(server.url("live_connect?create=1&id=x&compname=c&camsite=s&camname=h264&codec=H264"));
        EXPECT_EQ(live.status, 503);
    }
}

TEST(ArchiveServer, BasicAndDigestAcceptOnlyTheRightPassword)
{
    const std::string folder = recordingsFolder();
    const TempFolder secretsFolder;
    const std::string& secrets = secretsFolder.path;
    // The password holds a space, a colon and UTF-8 bytes, so encoding and splitting of
    // credentials are both exercised.
    const std::string password = "pa55 w:rd\xC3\xA9";
    // The credentials file lives in the temporary folder and is removed with it.
    const std::string credentials = ArchiveServerProcess::credentialsFile(secrets, "operator", password);
    for (const char* scheme : {"basic", "digest"}) {
        ArchiveServerProcess server(folder, {"--auth", scheme, "--credentials-file", credentials});
        struct Case {
            std::string user, password;
            long status;
        };
        const Case cases[] = {{"operator", password, 200},
                              {"operator", "wrong", 401},
                              {"intruder", password, 401},
                              {"", "", 401}};
        for (const Case& c : cases) {
            FetchOptions o;
            o.user = c.user;
            o.password = c.password;
            const Fetch open = get(server.url(openPath("h264")), o);
            EXPECT_EQ(open.status, c.status) << scheme << " " << c.user << ":" << c.password;
            if (c.status == 200) {
                EXPECT_EQ(open.body.size(), 32u);
            }
        }
        // Malformed credentials are refused like wrong ones.
        // (27 characters: a partial last group that once overran the decoder's output.)
        const std::string hostile[] = {"Basic dXNlcjpzZWNyZX", "Basic " + std::string(27, 'A'), "Basic ====", "Basic",
                                       "Digest username=\"operator",
                                       "Digest " + std::string(3000, ','), "Digest a=b, a=c, =d",
                                       "Digest username=operator, realm=x, uri=/, response=" + std::string(500, 'f')};
        for (const std::string& header : hostile) {
            // Sent raw with Connection: close, so the server closes after its reply and raw()
            // returns at once.
            const std::string answer = raw(server.port(), "GET /" + openPath("h264") +
                                                              " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " +
                                                              header + "\r\n\r\n");
            EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << header;
        }
        // Every request is logged by its request line only.
        for (const std::string& line : server.requestLines())
            EXPECT_EQ(line, "GET /" + openPath("h264") + " HTTP/1.1");
        // Both the process output and requests.log are searched. "uthorization" matches the header
        // name whether it starts with a capital or a small letter.
        const std::string log = server.output() + [&] {
            std::ifstream in(server.folder() + "/requests.log");
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }();
        EXPECT_EQ(log.find(password), std::string::npos);
        EXPECT_EQ(log.find("wrong"), std::string::npos);
        EXPECT_EQ(log.find("uthorization"), std::string::npos);
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST(ArchiveServer, HttpsWithTheTestAuthority)
{
    const std::vector<ArchivePart> parts = ArchiveRecording::load(Recordings::path(Recordings::H264), 0);
    // Two separate authorities: certificates made by the second must not be trusted under the
    // first.
    const TempFolder certsFolder;
    const TempFolder otherCertsFolder;
    const std::string& certs = certsFolder.path;
    const std::string& otherCerts = otherCertsFolder.path;
    ArchiveServerProcess::makeCertificates(certs);
    ArchiveServerProcess::makeCertificates(otherCerts);
    {
        ArchiveServerProcess server(recordingsFolder(), {"--pace", "fast", "--tls-cert", certs + "/server.crt",
                                                         "--tls-key", certs + "/server.key"});
        ASSERT_EQ(server.url().substr(0, 8), "https://");
        FetchOptions trusted;
        trusted.caFile = certs + "/ca-bundle.crt";
        const Fetch open = get(server.url(openPath("h264")), trusted);
        ASSERT_EQ(open.code, CURLE_OK);
        const std::string id = open.body;
        // The name localhost must verify too, not only the address in server.url().
        const std::string local = "https://localhost:" + std::to_string(server.port()) + "/";
        EXPECT_EQ(get(local + "camera_play?id=" + id, trusted).code, CURLE_OK);

        FrameStream stream;
        FetchOptions o = stream.options();
        o.caFile = trusted.caFile;
        EXPECT_EQ(get(server.url("camera_getFrames?id=" + id), o).code, CURLE_OK);
        ASSERT_EQ(stream.feed.frames.size(), parts.size() + 1);
        expectParts(stream.feed.frames, parts, 0, kStartMs);

        FetchOptions unknown;
        unknown.caFile = otherCerts + "/ca-bundle.crt";
        EXPECT_EQ(get(server.url(openPath("h264")), unknown).code, CURLE_PEER_FAILED_VERIFICATION);
        // Plain HTTP sent to the TLS port must not succeed.
        EXPECT_NE(get("http://127.0.0.1:" + std::to_string(server.port()) + "/" + openPath("h264")).code, CURLE_OK);
        EXPECT_EQ(server.stop(), 0);
    }
    {
        // Signed by the trusted authority but for another host name, so host verification fails.
        ArchiveServerProcess server(recordingsFolder(), {"--tls-cert", certs + "/wronghost.crt", "--tls-key",
                                                         certs + "/wronghost.key"});
        FetchOptions trusted;
        trusted.caFile = certs + "/ca-bundle.crt";
        EXPECT_EQ(get(server.url(openPath("h264")), trusted).code, CURLE_PEER_FAILED_VERIFICATION);
    }
}


TEST(ArchiveServer, HostileRequestsLeaveItServing)
{
    ArchiveServerProcess server(recordingsFolder(), {"--pace", "fast"});
    const std::string id = openSession(server, "h264");
    // Covers a garbage line, control bytes in the query, a 20000-byte path, a 100000-byte header,
    // a POST announcing far more body than it sends, invalid dates, bad percent escapes, path
    // traversal in a camera name, and eleven raw binary bytes.
    const std::string badRequests[] = {
        "GARBAGE\r\n\r\n",
        std::string("GET /camera_play?id=\x01\x02 HTTP/1.1\r\n\r\n"),
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n",
        "POST /camera_play?id=" + id + " HTTP/1.1\r\nContent-Length: 99999999\r\n\r\nabc",
        "GET /camera_seek?id=" + id + "&next=2012-99-99T99:99:99 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /camera_seek?id=" + id + "&next=%ZZ%00 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /camera_seek?id=" + id + "&next=2012-03-04T05:%9000000:07 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /video_file?&camname=..%2F..%2Fetc%2Fpasswd HTTP/1.1\r\nHost: x\r\n\r\n",
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
    };
    for (const std::string& bad : badRequests) {
        const std::string answer = raw(server.port(), bad);
        // Each answer may be nothing, when the server just closes, or a 4xx status, but never a
        // success.
        EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer.substr(0, 40);
    }
    // Half a request, then the connection closes without reading.
    raw(server.port(), "GET /camera_getFrames?id=" + id + " HTTP/1.1\r\nHost: x\r\n", true);  // half a request
    std::vector<std::thread> crowd;
    // Forty concurrent plays on one session, each on its own connection.
    for (int i = 0; i < 40; ++i)
        crowd.emplace_back([&] { raw(server.port(), "GET /camera_play?id=" + id + " HTTP/1.1\r\nHost: x\r\n\r\n"); });
    for (std::thread& t : crowd)
        t.join();
    // Clients that leave waiting streams do not use up the server's connections.
    const std::string waiting = openSession(server, "h264");
    // The waiting session was never played, so each stream sends its headers and then nothing.
    // raw() stops at the header end and closes; all 300 must still get a 200.
    for (int i = 0; i < 300; ++i) {
        const std::string head = raw(server.port(), "GET /camera_getFrames?id=" + waiting + " HTTP/1.1\r\nHost: x\r\n\r\n",
                                     false, "\r\n\r\n");
        ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << i;
    }
    // After all of this, the first session still answers a seek.
    const std::string seekLine = raw(server.port(), "GET /camera_seek?id=" + id + "&next=2012-03-04T05:06:08 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(seekLine.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(get(server.url("camera_play?id=" + id)).status, 200);
    // An open stream does not hold up the end of the server.
    get(server.url("camera_pause?id=" + id));
    StreamReader reader(server.url("camera_getFrames?id=" + id));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The server must still exit with 0 while a client is holding a stream open.
    EXPECT_EQ(server.stop(), 0);
    reader.thread.join();
    // The reader's transfer ends with an error, since the server went away mid-stream.
    EXPECT_NE(reader.result.code, CURLE_OK);
}

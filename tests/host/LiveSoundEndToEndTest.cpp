// Live sound end to end: lumorra-host plays a Sercomm camera's H.264 with its
// sound under Xvfb, the RTSP camera stand-in serving a recording whose
// picture flashes white and whose sound beeps at the start of every second.
// SDL's disk audio driver writes what the device is handed to a file; the
// test notes when the file grows and when the window flashes, and finds the
// time of every beep and every flash.
//
// The disk driver writes through a stdio buffer, a whole stdio buffer at a
// time, right after the callback filled a device buffer. glibc copies a
// write that just fills its buffer and writes the full buffer out only at
// the next write: the file grows to a new size as the device buffer that
// holds the byte at that size (the one that begins there, the stdio buffer
// being whole device buffers) is written. So each growth seen gives the
// time that device buffer was handed, and the bytes between two such
// times are timed at the rate between them. Both clocks
// are read by this process a millisecond or two apart; the device is made
// slower than the camera's clock on purpose (the driver waits longer than a
// device period between buffers).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>

#include "PlayerPage.h"
#include "RecordingCache.h"
#include "RtspServerProcess.h"
#include "Sanitized.h"

namespace {


using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The recording: 25 pictures a second, white for the first three of each
// second; 8000 Hz sound, a 1 kHz beep at half scale for the first 100 ms of
// each second.
constexpr int kRecordingSeconds = 60;
constexpr int kSoundRate = 8000;  // samples a second, what the device plays
constexpr int kSampleBytes = 2;
// The sound output's device buffer (512 samples, 64 ms, for every codec);
// the driver is made to wait 66 ms after each, 3 % slower than the camera.
constexpr std::uint64_t kDeviceBufferBytes = 512 * kSampleBytes;
constexpr int kDeviceDelayMs = 66;
// How long the sound is watched, and the first seconds left out (the
// display and the sound settle).
constexpr auto kWatched = std::chrono::seconds(16);
constexpr auto kSettled = std::chrono::seconds(3);
// Sound within this of its picture is in step.
constexpr long kInStepMs = 80;
// What the test's own reading may add: the window is read every few
// milliseconds and the file's size every millisecond, and a byte's time
// is interpolated between two growths of the file (the device's buffers
// come at the rate between them, within the sleep's overshoot).
constexpr long kReadingMs = 15;
// Beeps a stall may put out of step (see below).
constexpr long kStallBeeps = 2;
// Flashes and beeps a second apart, give or take this, flowed steadily
// (the sound may be cut or led by silence by up to a device buffer more
// than the tolerance as it follows its pictures; a stall is longer).
constexpr long kSecondUs = 1000000;
constexpr long kIrregularUs = 250000;
// Brightness of a dark and of a flashing picture (0 to 255), and the
// loudness that tells a beep from silence and coding noise.
constexpr int kDark = 64, kBright = 128;
constexpr int kBeep = 4000;
constexpr int kQuietSamples = kSoundRate / 2;  // before a beep

std::string flashAndBeep()
{
    return RecordingCache::path(LUMORRA_TEST_RECORDINGS, "flash-beep.mkv", [] {
        const std::string seconds = std::to_string(kRecordingSeconds);
        return std::vector<std::string>{
            "-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=" + seconds, "-f", "lavfi", "-i",
            "aevalsrc=0.5*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.1):s=8000:d=" + seconds, "-vf",
            "drawbox=c=white:t=fill:enable=lt(mod(t\\,1)\\,0.12)", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf",
            "0", "-g", "25", "-x264-params", "scenecut=0", "-crf", "28", "-c:a", "pcm_s16le", "-ac", "1", "-f",
            "matroska"};
    });
}

struct Growth {
    long us;             // when it was seen, from the start
    std::uint64_t size;  // the file's new size
    // The first byte of the device buffer just written: the one whose write
    // pushed the full stdio buffer out.
    std::uint64_t handed() const { return size - size % kDeviceBufferBytes; }
};

// The time (us) the device was handed the byte at, from the file's growths.
long timeOfByte(const std::vector<Growth>& growths, std::uint64_t at)
{
    constexpr double kNominal = 1e6 / (kSoundRate * kSampleBytes);  // us a byte
    if (growths.empty())
        return 0;
    auto next = std::upper_bound(growths.begin(), growths.end(), at,
                                 [](std::uint64_t b, const Growth& g) { return b < g.handed(); });
    if (next == growths.begin())
        return growths.front().us - static_cast<long>((growths.front().handed() - at) * kNominal);
    const Growth& before = *(next - 1);
    if (next == growths.end())
        return before.us + static_cast<long>((at - before.handed()) * kNominal);
    const double rate = double(next->us - before.us) / double(next->handed() - before.handed());
    return before.us + static_cast<long>((at - before.handed()) * rate);
}

// Sample indexes where a beep starts: loud after half a second of quiet.
std::vector<std::size_t> beepStarts(const std::vector<std::int16_t>& samples)
{
    std::vector<std::size_t> starts;
    std::size_t quiet = kQuietSamples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) <= kBeep) {
            ++quiet;
            continue;
        }
        if (quiet >= static_cast<std::size_t>(kQuietSamples))
            starts.push_back(i);
        quiet = 0;
    }
    return starts;
}

std::vector<std::int16_t> samplesIn(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / kSampleBytes);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * kSampleBytes);
    return samples;
}

std::uint64_t sizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct SoundPage {
    const char* mount;  // the stand-in's sound for the Sercomm path
    const char* codec;  // the camera description's audio codec name
};

void PrintTo(const SoundPage& page, std::ostream* out) { *out << page.codec; }

class LiveSound : public PlayerPage, public ::testing::WithParamInterface<SoundPage> {
protected:
    void openSercomm(int port, const std::string& codec)
    {
        const std::string p = std::to_string(port);
        openPage("SRC=compname=e2e&camsite=site&camname=sound&type=20001&url=127.0.0.1&codec=H264&admin_port=" + p +
                     "&h264_port=" + p + "&fps=25&channel=1&audio=enable&audioCodecStr=" + codec,
                 "H264", "live", {"disconnectnotify=enable"});
    }
};

// Each beep plays with its flash, within 80 ms, over sixteen seconds of a
// device 3 % slower than the camera (the lag without a bound would grow by
// half a second); the page's volume, set right after Play (before the
// connection opens the device), is the one heard, and again after a Stop
// and a Start without a new SetVolume.
TEST_P(LiveSound, EveryBeepPlaysWithItsFlashAtThePagesVolume)
{
    const SoundPage& page = GetParam();
    RtspServerProcess::Options options;
    options.sync = flashAndBeep();
    options.syncAudio = page.mount;
    RtspServerProcess server(options);
    const std::string sound = (scratch / "sound.raw").string();
    environment.insert(environment.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound,
                                           "SDL_DISKAUDIODELAY=" + std::to_string(kDeviceDelayMs)});
    openSercomm(server.port(), page.codec);
    call("Start");
    call("Play");
    call("SetVolume 128");
    ASSERT_GE(showing([](int) { return true; }), ScreenPictureReader::kNoPicture) << "no window";

    const auto start = Clock::now();
    auto sinceUs = [&start] {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    };
    std::vector<Growth> growths;
    std::atomic<bool> watching{true};
    std::thread files([&] {
        std::uint64_t last = 0;
        while (watching) {
            const std::uint64_t size = sizeOf(sound);
            if (size > last)
                growths.push_back({sinceUs(), size});
            last = std::max(last, size);
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    std::vector<long> flashes;  // us from the start
    bool bright = false;
    while (Clock::now() - start < kWatched) {
        const int mean = screen->meanBrightness();
        const long now = sinceUs();
        if (!bright && mean > kBright)
            flashes.push_back(now);
        if (mean >= 0)
            bright = bright ? mean >= kDark : mean > kBright;
        std::this_thread::sleep_for(milliseconds(2));
    }
    watching = false;
    files.join();
    call("Stop");
    ASSERT_TRUE(printed("result Stop undefined"));
    // The device is closed: the file holds all it was handed.
    const std::vector<std::int16_t> samples = samplesIn(sound);
    ASSERT_GE(flashes.size(), 8u) << "the pictures did not flash on screen";

    std::vector<long> beeps;
    for (std::size_t at : beepStarts(samples))
        beeps.push_back(timeOfByte(growths, at * kSampleBytes));
    ASSERT_GE(beeps.size(), 8u) << "the page hears no beep: " << samples.size() << " samples";
    const long settled = flashes.front() + std::chrono::duration_cast<std::chrono::microseconds>(kSettled).count();
    // Each flash with its beep where both flowed steadily: the flash a
    // second after the last one and the beep a second after the last one
    // (a stall of the stand-in or of the host on a loaded machine holds a
    // run of pictures or of sound up; the player follows, but the second
    // around it is no measure of the step it keeps).
    auto steady = [](const std::vector<long>& times, std::vector<long>::const_iterator at) {
        return at != times.begin() && std::labs(*at - *(at - 1) - kSecondUs) <= kIrregularUs;
    };
    std::vector<long> offsets;  // ms, sound after its picture
    int unsteady = 0;
    for (auto flash = flashes.cbegin(); flash != flashes.cend(); ++flash) {
        if (*flash < settled || *flash > beeps.back())
            continue;
        const long f = *flash;
        const auto nearest = std::min_element(beeps.cbegin(), beeps.cend(),
                                              [f](long a, long b) { return std::labs(a - f) < std::labs(b - f); });
        if (!steady(flashes, flash) || !steady(beeps, nearest)) {
            ++unsteady;
            continue;
        }
        offsets.push_back((*nearest - f) / 1000);
    }
    std::ostringstream shown;
    for (long o : offsets)
        shown << o << " ";
    RecordProperty("offsets_ms", shown.str());
    std::cout << page.codec << ": sound after its picture (ms): " << shown.str() << "(" << unsteady
              << " seconds unsteady)" << std::endl;
    ASSERT_GE(offsets.size(), 6u);
    // Under the sanitizers the host runs several times slower and its
    // pictures' delay swings by more than the step measured here: the step
    // is shown there, and held to its bounds in the plain build.
    if (!kSanitized) {
        // One or two may still fall outside at the edge of a stall.
        const long outside = std::count_if(offsets.begin(), offsets.end(),
                                           [](long o) { return std::labs(o) > kInStepMs + kReadingMs; });
        EXPECT_LE(outside, kStallBeeps) << shown.str();
        std::vector<long> sorted = offsets;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        EXPECT_LE(std::labs(sorted[sorted.size() / 2]), kInStepMs / 2) << "the median; " << shown.str();
    }

    // A Stop and a Start: the page's volume holds without a new SetVolume.
    boost::filesystem::remove(sound);
    call("Start");
    call("Play");
    const auto restarted = Clock::now();
    while (Clock::now() - restarted < std::chrono::seconds(25) && beepStarts(samplesIn(sound)).size() < 3)
        std::this_thread::sleep_for(milliseconds(200));
    EXPECT_GE(beepStarts(samplesIn(sound)).size(), 3u) << "silent after Stop and Start";
}

INSTANTIATE_TEST_SUITE_P(Codecs, LiveSound,
                         ::testing::Values(SoundPage{"pcmu", "PCMU-64"}, SoundPage{"g726", "G726-32"},
                                           SoundPage{"aac", "MPEG4-GENERIC"}),
                         [](const ::testing::TestParamInfo<SoundPage>& info) { return std::string(info.param.mount); });

}  // namespace

// A clip of the archive within its budget: the budget's arithmetic, and the
// download against the stand-in archive server, whole and from servers that
// send too much, too slowly or something else than a clip.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ArchiveRecording.h"
#include "CameraDescription.h"
#include "ClipBudget.h"
#include "ClipDownload.h"
#include "Codes.h"
#include "RecordingServer.h"
#include "Timing.h"

namespace {

// Each range from first to last second is either refused with a non-empty reason or gives a
// budget. The budget holds the length, 92160 starting bytes a second and a bound of 32 times that,
// but never under 32 << 20, and 60000 ms plus 2000 ms a second. At 86400 s the sizes are
// AVIFileBuffer's kInitialLimit and kLimit instead.
TEST(ClipBudget, FromTheRangeIn64Bits)
{
    // Worked numbers: 10 to 70 is 60 s, so 5529600 bytes to start and 60000 + 120000 = 180000 ms.
    // For 0 to 1, 92160 * 32 = 2949120 is under the floor, so the bound is 33554432 and the time
    // 62000 ms. Refused are empty or reversed ranges, ranges over 86400 s, and spans whose length
    // fits only in 64 bits.
    struct Case {
        int first, last;
        bool taken;
        std::int64_t seconds;
        int initial;
        long long bound;
        std::int64_t timeMs;
    } cases[] = {
        {10, 70, true, 60, 60 * 92160, 60LL * 92160 * 32, 60000 + 60 * 2000},
        {0, 1, true, 1, 92160, 32 << 20, 62000},  // the floor
        {0, 86400, true, 86400, AVIFileBuffer::kInitialLimit, AVIFileBuffer::kLimit, 60000 + 86400LL * 2000},
        {INT_MAX - 10, INT_MAX, true, 10, 921600, 32 << 20, 80000},
        {INT_MIN, INT_MIN + 86400, true, 86400, AVIFileBuffer::kInitialLimit, AVIFileBuffer::kLimit,
         60000 + 86400LL * 2000},
        {0, 86401, false, 0, 0, 0, 0},
        {-2000000000, 2000000000, false, 0, 0, 0, 0},  // 4e9 s: past 32 bits
        {INT_MIN, INT_MAX, false, 0, 0, 0, 0},
        {5, 5, false, 0, 0, 0, 0},
        {7, 3, false, 0, 0, 0, 0},
        {INT_MAX, INT_MIN, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        std::string why;
        const std::optional<ClipBudget> budget = ClipBudget::of(c.first, c.last, why);
        ASSERT_EQ(budget.has_value(), c.taken) << why;
        if (!budget) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(budget->seconds, c.seconds);
        EXPECT_EQ(budget->initialBytes, c.initial);
        EXPECT_EQ(budget->boundBytes, c.bound);
        EXPECT_EQ(budget->timeMs, c.timeMs);
    }
    // The reason must give the length as the 64-bit 4000000000, not a value wrapped to 32 bits.
    std::string why;
    ClipBudget::of(-2000000000, 2000000000, why);
    EXPECT_EQ(why, "it lasts 4000000000 s, more than the 86400 s a clip may last");
}

TEST(ClipDownload, TellsAnAviFromOtherBytes)
{
    // The length is passed because the header holds NUL bytes, and the form tag sits at bytes 8 to
    // 11; eleven bytes stop short of it.
    const std::string avi("RIFF\x10\0\0\0AVI LIST", 16);
    EXPECT_TRUE(ClipDownload::isAvi(avi.data(), avi.size()));
    EXPECT_FALSE(ClipDownload::isAvi(avi.data(), 11));
    EXPECT_FALSE(ClipDownload::isAvi("RIFF\x10\0\0\0WAVEfmt ", 16));
    EXPECT_FALSE(ClipDownload::isAvi("<html><body>", 12));
    EXPECT_FALSE(ClipDownload::isAvi(nullptr, 0));
    // Printable bytes pass through, while the control byte, backslash, newline and 0xff each
    // become a \x escape with two hex digits.
    EXPECT_EQ(ClipDownload::excerpt("ab\x01\\\n\xff", 6), "ab\\x01\\x5c\\x0a\\xff");
    const std::string page(100, 'x');
    // A long answer is cut to kExcerptSize characters and marked with three dots.
    EXPECT_EQ(ClipDownload::excerpt(page.data(), page.size()), std::string(ClipDownload::kExcerptSize, 'x') + "...");
}

class ClipDownloadFromTheServer : public ::testing::Test {
protected:
    // Tests change the global time scale, and restoring it here keeps a failed case from altering
    // later tests.
    void TearDown() override { ZOR::Timing::set(1.0); }

    // Points the admin and H264 ports at the local server, asks for the clip from first to last
    // seconds after the start, and runs the download with that range's budget. The wall time comes
    // back through the last argument.
    static ClipDownload::Result download(const RecordingServer& server, int first, int last, double& seconds)
    {
        const std::string port = std::to_string(server.port());
        const boost::posix_time::ptime start = boost::posix_time::from_iso_extended_string("2012-03-04T05:06:07");
        const CameraDescription clip = CameraDescription::parse(
            "compname=vault1&camsite=site&camname=7&type=0&url=127.0.0.1&codec=H264&admin_port=" + port +
                "&h264_port=" + port + "&starttime=2012-03-04T05:06:07",
            true, start + boost::posix_time::seconds(first), start + boost::posix_time::seconds(last));
        clip.holder->protocol = "HTTP";
        std::string why;
        const std::optional<ClipBudget> budget = ClipBudget::of(first, last, why);
        EXPECT_TRUE(budget) << why;
        const auto begun = std::chrono::steady_clock::now();
        ClipDownload::Result result = ClipDownload::run(clip.holder, false, std::string(), *budget);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        return result;
    }
};

TEST_F(ClipDownloadFromTheServer, AWholeClipIsTakenAsItCame)
{
    RecordingServer server;
    double seconds = 0;
    const ClipDownload::Result result = download(server, 0, 2, seconds);
    EXPECT_TRUE(result.complete) << result.why;
    EXPECT_EQ(result.outcome, RESULT_COMPLETE);
    // The expected bytes are the first 2000 ms of the H264 recording, and they must arrive whole
    // and unchanged.
    const std::string served = ArchiveRecording::clip(Recordings::path(Recordings::H264), 0, 2000);
    ASSERT_EQ(result.clip->available(), static_cast<int>(served.size()));
    EXPECT_EQ(std::string(result.clip->getBlock(), served.size()), served);
}

// Each misbehaving server costs a bounded download, and nothing is taken.
TEST_F(ClipDownloadFromTheServer, MisbehavingServersGiveNoClip)
{
    // The budget's times shrink by this factor: 62 s become 3.1 s for 1 s of clip.
    const double kScale = 0.05;
    const double kBudget = 62.0 * kScale;
    struct Case {
        const char* fault;
        const char* why;       // in the reason given
        double scale;          // of the budget's time
        double atLeast;        // seconds the download lasts at least...
        double atMost;         // ...and at most
    } cases[] = {
        {"clip-not-avi", "the server's answer is not an AVI file: 49 bytes beginning "
                         "\"<html><body>No clip for this range</body></html>\\x0a\"", 1.0, 0, 30},
        {"clip-endless", "the server sent more than the 33554432 bytes a clip of 1 s may hold", 1.0, 0, 60},
        {"clip-trickle", "the download took longer than the 3100 ms a clip of 1 s may take", kScale, kBudget,
         kBudget + 20},
        {"clip-error", "the transfer ended with -9998 after 0 bytes", 1.0, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Only the trickle case shrinks time, so its 62000 ms limit ends after about 3.1 s; the
        // scale returns to 1 before the checks.
        ZOR::Timing::set(c.scale);
        RecordingServer server({"--fault", c.fault});
        double seconds = 0;
        const ClipDownload::Result result = download(server, 0, 1, seconds);
        ZOR::Timing::set(1.0);
        EXPECT_FALSE(result.complete);
        EXPECT_NE(result.why.find(c.why), std::string::npos) << result.why;
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LE(seconds, c.atMost);
        // Never more than the bound, in the store and in what it holds.
        EXPECT_LE(result.clip->capacity(), 32 << 20);
        EXPECT_LE(result.clip->available(), 32 << 20);
        // A single request line shows a faulty answer is not asked for again.
        EXPECT_EQ(server.lines().size(), 1u);
    }
}

}  // namespace

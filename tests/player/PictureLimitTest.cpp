// The bound on a decoded picture's size: streams that declare pictures beyond
// it are refused, and logged, before the decoder takes memory for them.
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "Codes.h"
#include "CraftedH264.h"
#include "Gop.h"
#include "GopTestOwner.h"
#include "LogLines.h"
#include "PictureLimit.h"
#include "PlayerTestSupport.h"

using namespace PlayerTestSupport;
using ZOR_Player::Gop;
using ZOR_Player::PictureLimit;

namespace {

// Reads one field of the process's status file, in KiB: the field name is matched as a line
// prefix, and std::stol skips the spaces after it and stops at the unit, so a line such as "VmRSS:
// 51200 kB" gives 51200; a field not found gives -1.
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// How far the process's resident memory rose above where it stood while work
// ran, in MiB: the peak is reset to the present first.
long peakGrowthMb(const std::function<void()>& work)
{
    {
        // Writing to clear_refs is what resets the peak to the present; the stream has to close,
        // ending this scope, before the baseline is read.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = statusKb("VmRSS:");
    work();
    // The peak reached during work less the resident size before it, from KiB to MiB by integer
    // division, so a rise of 41000 KiB counts as 40.
    return (statusKb("VmHWM:") - before) / 1024;
}

// The bytes become one key frame at the test start time, which is all the Gop needs to decode a
// single picture.
FramePtr keyFrame(const std::vector<std::uint8_t>& bytes)
{
    FramePtr f = Frame::Create(static_cast<int>(bytes.size()));
    f->Append(bytes.data(), static_cast<int>(bytes.size()));
    f->setKind(FRAME_KEY);
    f->setTime(timeOf(kStartMs));
    return f;
}

// A JPEG picture with the size in its frame header replaced.
std::vector<std::uint8_t> declaring(std::vector<std::uint8_t> jpeg, int width, int height)
{
    // Walks the segments after the start-of-image marker; each length counts its own two bytes but
    // not the marker, hence the step of 2 plus length. Needing i + 9 bytes keeps the header's
    // height and width bytes at i + 5 to i + 8 within the data.
    for (std::size_t i = 2; i + 9 <= jpeg.size(); i += 2 + static_cast<std::size_t>((jpeg[i + 2] << 8) | jpeg[i + 3])) {
        if (jpeg[i + 1] == 0xC0) {
            // Height, then width, both big-endian: 8200 is written as 0x20 then 0x08.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    // Only a baseline header (0xC0) is rewritten, so a picture made another way fails the test
    // here rather than passing with its own size.
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

}  // namespace

TEST(PictureLimit, PicturesBeyondTheLimitAreRefusedBeforeTheyTakeMemory)
{
    PlaybackRecording::Shape s = shape(PlaybackRecording::MJPEG);
    s.width = 320;
    s.height = 240;
    s.seconds = 1;
    // The first frame of a one-second MJPEG recording gives real JPEG bytes to rewrite; its kind
    // is checked below.
    const FramePtr made = PlaybackRecording::frames(recording(s), kStartMs).front();
    const std::vector<std::uint8_t> jpeg(made->data(), made->data() + made->length());
    ASSERT_EQ(made->kind(), FRAME_KEY);

    struct {
        const char* name;
        int codec;
        std::vector<std::uint8_t> bytes;
        int width, height;
        bool fits;
    } cases[] = {
        {"H.264 64x64", CODEC_H264, CraftedH264::Picture(64, 64), 64, 64, true},
        {"H.264 as wide as allowed", CODEC_H264, CraftedH264::Picture(8192, 16), 8192, 16, true},
        {"H.264 a macroblock wider", CODEC_H264, CraftedH264::Picture(8208, 16), 8208, 16, false},
        {"H.264 a macroblock higher", CODEC_H264, CraftedH264::Picture(16, 8208), 16, 8208, false},
        {"H.264 16000 square", CODEC_H264, CraftedH264::Picture(16000, 16000), 16000, 16000, false},
        {"JPEG as made", CODEC_MJPEG, jpeg, 320, 240, true},
        {"JPEG declaring 8200 wide", CODEC_MJPEG, declaring(jpeg, 8200, 240), 8200, 240, false},
        {"JPEG declaring 16000 square", CODEC_MJPEG, declaring(jpeg, 16000, 16000), 16000, 16000, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own owner, Gop and log capture, so nothing decoded or logged in one
        // case is counted in another.
        GopTestOwner owner(c.codec);
        Gop gop;
        gop.SetOwner(&owner);
        gop.SetKeyFrame(keyFrame(c.bytes));
        LogLines log("Gop");
        // Only the decode is measured, so the frame, the Gop and the log capture made above stay
        // out of the growth.
        const long growth = peakGrowthMb([&] { gop.Decode(owner.Decoding()); });
        // A 16000 square picture alone is 366 MiB, the decoder's tables for it
        // about 100 MiB.
        EXPECT_LT(growth, 40) << "MiB";
        // The refusal names the declared size, for instance "picture of 8208x16 refused".
        const std::string refusal =
            "picture of " + std::to_string(c.width) + "x" + std::to_string(c.height) + " refused";
        if (c.fits) {
            ASSERT_EQ(gop.Status(), Gop::KEY_DECODED);
            const AVFrame* picture = gop.CurrentPicture()->picture();
            EXPECT_EQ(picture->width, c.width);
            EXPECT_EQ(picture->height, c.height);
            EXPECT_FALSE(log.contains("refused"));
        } else {
            EXPECT_EQ(gop.Status(), Gop::CORRUPT);
            EXPECT_TRUE(gop.Pictures().empty());
            EXPECT_TRUE(log.contains(refusal));
        }
        // The owner's count of decoded pictures is one only for a picture that fits, so a refused
        // one never reached it.
        EXPECT_EQ(owner.decoded, c.fits ? 1 : 0);
    }
}

// The frame header is read from what the network sent: cut or malformed
// headers answer nothing and read no byte beyond the data.
TEST(PictureLimit, JpegFrameHeaderOfHostileData)
{
    // The header stops at the width, although its length field says 17 bytes: a found size needs
    // only these nine.
    const std::vector<std::uint8_t> sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80};  // 640x480
    auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<std::uint8_t> soi = {0xFF, 0xD8};
    const std::vector<std::uint8_t> app0 = {0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46};
    const std::vector<std::uint8_t> sos = {0xFF, 0xDA, 0x00, 0x08};
    struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool found;
    } cases[] = {
        {"frame header after another segment", join({soi, app0, sof}), true},
        {"fill bytes before a marker", join({soi, {0xFF, 0xFF}, sof}), true},
        {"nothing", {}, false},
        {"start of image only", soi, false},
        {"not a JPEG", join({{0x00, 0xD8}, sof}), false},
        {"frame header cut short", join({soi, std::vector<std::uint8_t>(sof.begin(), sof.end() - 1)}), false},
        {"scan before any frame header", join({soi, sos, sof}), false},
        {"a length below its own two bytes", join({soi, {0xFF, 0xE0, 0x00, 0x01}, sof}), false},
        {"a length past the end", join({soi, {0xFF, 0xE0, 0xFF, 0xF0}}), false},
    };
    for (auto& c : cases) {
        // Exactly the bytes given: a read past them is the sanitizers' to see.
        std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), data.get());
        // Width and height are compared only when a size is found, so a refusal may leave them as
        // they are.
        int width = 0, height = 0;
        EXPECT_EQ(PictureLimit::JpegSize(data.get(), static_cast<int>(c.bytes.size()), &width, &height), c.found)
            << c.name;
        if (c.found) {
            EXPECT_EQ(width, 640) << c.name;
            EXPECT_EQ(height, 480) << c.name;
        }
    }
}

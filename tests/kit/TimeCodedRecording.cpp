/*
 * Builds and caches the frame-numbered test recordings. path picks ffmpeg codec options for the
 * kind and names the file after any part of the shape that differs from the standard one. It then
 * gives RecordingCache the lavfi inputs and options needed to make the file. gridSource draws the
 * number grid as an ffmpeg expression, and decode reads a decoded picture back into its number
 * using the same bit layout.
 */
#include "TimeCodedRecording.h"

#include <stdexcept>

#include "RecordingCache.h"

std::string TimeCodedRecording::path(Recordings::Kind kind)
{
    Shape shape;
    shape.kind = kind;
    return path(shape);
}

std::string TimeCodedRecording::path(const Shape& shape)
{
    std::vector<std::string> codec;
    std::string name;
    switch (shape.kind) {
    case Recordings::H264:
        name = "h264";
        // There are no B-frames, and scenecut=0 keeps x264 from adding key pictures, so they come
        // only every kGop; the slices setting is added only above one.
        codec = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-x264-params",
                 "scenecut=0" + (shape.slices > 1 ? ":slices=" + std::to_string(shape.slices) : std::string())};
        if (shape.quantizer > 0)
            codec.insert(codec.end(), {"-qp", std::to_string(shape.quantizer)});
        else
            codec.insert(codec.end(), {"-crf", "28"});
        break;
    case Recordings::MPEG4:
        name = "mpeg4";
        // No key pictures on scene changes: every group is one second.
        codec = {"-c:v", "mpeg4", "-bf", "0", "-sc_threshold", "1000000000", "-q:v", "5"};
        break;
    case Recordings::MJPEG:
        name = "mjpeg";
        codec = {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5"};
        break;
    default:
        throw std::invalid_argument("time-coded recordings are video only");
    }
    // The standard recording keeps its name; others are named by their shape.
    const Shape standard{shape.kind};
    // E.g. an H.264 shape of width 640 gives "timecode-h264-640x240-25s-from0-noise0-q0.mkv".
    if (shape.width != standard.width || shape.height != standard.height || shape.seconds != standard.seconds ||
        shape.firstNumber || shape.noise || shape.quantizer || shape.audio || shape.slices != standard.slices)
        name += "-" + std::to_string(shape.width) + "x" + std::to_string(shape.height) + "-" +
                std::to_string(shape.seconds) + "s-from" + std::to_string(shape.firstNumber) + "-noise" +
                std::to_string(shape.noise) + "-q" + std::to_string(shape.quantizer) + (shape.audio ? "-audio" : "") +
                (shape.slices != standard.slices ? "-slices" + std::to_string(shape.slices) : "");
    name = "timecode-" + name + ".mkv";
    return RecordingCache::path(LUMORRA_TEST_RECORDINGS, name, [&shape, &codec] {
        // Below the grid minimum the source is plain white.
        const bool grid = shape.width >= kGridMinWidth && shape.height >= kGridMinHeight;
        std::string picture =
            grid ? gridSource(shape.width, shape.height, kFps, shape.seconds, shape.firstNumber)
                 : "color=c=white:size=" + std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                       ":rate=" + std::to_string(kFps) + ":duration=" + std::to_string(shape.seconds);
        // The picture is converted to yuv420p before the noise is added.
        if (shape.noise > 0)
            picture += ",format=yuv420p,noise=alls=" + std::to_string(shape.noise) + ":allf=u";
        std::vector<std::string> args = {"-f", "lavfi", "-i", picture};
        // A 440 Hz tone sampled at 8 kHz in 160-sample frames (20 ms), stored as mono µ-law.
        if (shape.audio)
            args.insert(args.end(), {"-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=8000:samples_per_frame=160:duration=" +
                                         std::to_string(shape.seconds),
                                     "-c:a", "pcm_mulaw", "-ac", "1", "-ar", "8000"});
        args.insert(args.end(), {"-g", std::to_string(kGop)});
        args.insert(args.end(), codec.begin(), codec.end());
        return args;
    });
}

std::string TimeCodedRecording::gridSource(int width, int height, int fps, int seconds, int firstNumber)
{
    // The grid is drawn at one pixel a block and scaled up without
    // smoothing: the blocks stay flat and the picture cheap to make.
    const std::string number = "(N+" + std::to_string(firstNumber) + ")";
    // Block (X, Y) in the first two rows is bit X + 6Y of the picture's number, where N is the
    // picture's index.
    const std::string bit = "mod(floor(" + number + "/pow(2,X+6*Y)),2)";
    // Summing the shifted values keeps the parity of bit X plus bit X+6, so this is the inverse of
    // their xor; e.g. for number 5 at column 0, bit 0 is 1 and bit 6 is 0, so the check block is
    // black.
    const std::string check = "(1-mod(floor(" + number + "/pow(2,X))+floor(" + number + "/pow(2,X+6)),2))";
    return "color=c=gray:size=" + std::to_string(kColumns) + "x" + std::to_string(kRows) +
           ":rate=" + std::to_string(fps) + ":duration=" + std::to_string(seconds) +
           ",format=yuv444p,geq=lum='if(lt(Y,2),255*" + bit + ",255*" + check + ")':cb=128:cr=128,scale=" +
           std::to_string(width) + ":" + std::to_string(height) + ":flags=neighbor";
}

int TimeCodedRecording::decode(int width, int height, const std::function<int(int x, int y)>& brightness)
{
    // Far from the threshold either way: a picture in between is not read.
    constexpr int kBlack = 64, kWhite = 192;
    int bits[kRows][kColumns] = {};
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            // Samples the centre of each block; at 320x240, column 0 is at x 26 and row 2 is at y
            // 200.
            const int x = (2 * c + 1) * width / (2 * kColumns);
            const int y = (2 * r + 1) * height / (2 * kRows);
            const int value = brightness(x, y);
            if (value <= kBlack)
                bits[r][c] = 0;
            else if (value >= kWhite)
                bits[r][c] = 1;
            else
                return -1;
        }
    }
    int number = 0;
    for (int c = 0; c < kColumns; ++c) {
        // The check row must hold the inverse of the xor of the two bits above it.
        if (bits[2][c] != 1 - (bits[0][c] ^ bits[1][c]))
            return -1;
        // Row 0 gives bits 0-5 and row 1 gives bits 6-11, so white at row 0 columns 0 and 2 alone
        // gives 5.
        number |= bits[0][c] << c;
        number |= bits[1][c] << (c + kColumns);
    }
    return number;
}

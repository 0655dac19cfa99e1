/*
 * Helpers the saving threads call in turn. SuggestedName builds the proposed file name. EncodeJpeg
 * converts a decoded frame to full-range 4:2:0 and runs FFmpeg's MJPEG encoder once. Save asks for
 * a path with the platform dialog and hands the bytes to WriteAll, which writes them in full or
 * removes the file. Failures come back as a reason string or a log line, and from Save also as a
 * message box.
 */
#include "SaveToFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "MessageBox.h"
#include "SaveFileDialog.h"
#include "ShowSaveFileDialog.h"

namespace ZOR_Player {

namespace {

const char kCreateFailure[] = "File creattion failure!";
const char kCaption[] = "Plugin";
const wchar_t kJpegFilter[] = L"JPEG image (*.jpg)\0*.jpg\0";
const wchar_t kClipFilter[] = L"AVI file (*.avi)\0*.avi\0";

std::wstring widen(const std::string& text)
{
    std::wstring out = Platform::SaveFileDialog::widen(text);
    // A non-empty name that does not widen still gets a non-empty suggestion, a fixed marker text,
    // rather than none.
    return out.empty() && !text.empty() ? L"ErrorA2W" : out;
}

struct CodecContextFree {
    // FFmpeg's free functions take the pointer's address so they can null it; the deleter passes
    // the address of its own copy.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

std::string SaveToFile::TimeText(const boost::posix_time::ptime& time)
{
    return boost::posix_time::to_iso_extended_string(time);
}

std::string SaveToFile::SuggestedName(const std::string& name, const boost::posix_time::ptime& time,
                                      const std::string& tail)
{
    std::string out;
    // Example: the name a/b becomes ab, so the suggestion stays a single file name.
    for (char c : name)
        if (c != '/' && c != '\0')
            out += c;
    return out + "_" + TimeText(time) + tail;
}

std::vector<std::uint8_t> SaveToFile::EncodeJpeg(const AVFrame* picture, int timeBaseNum, int timeBaseDen,
                                                 std::string& why)
{
    // A negative format is FFmpeg's none, so a frame with no set format is refused before any
    // encoder work.
    if (!picture || picture->width < 1 || picture->height < 1 || picture->format < 0) {
        why = "no decoded picture";
        return {};
    }
    const int w = picture->width, h = picture->height;
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    std::unique_ptr<AVCodecContext, CodecContextFree> context(encoder ? avcodec_alloc_context3(encoder) : nullptr);
    if (!context) {
        why = "no JPEG encoder";
        return {};
    }
    const bool validTimeBase = timeBaseNum > 0 && timeBaseDen > 0;
    // Example: a decoder time base of 0/0 gives 1/25 here.
    context->time_base = validTimeBase ? AVRational{timeBaseNum, timeBaseDen} : AVRational{1, kDefaultTimeBaseDen};
    context->width = w;
    context->height = h;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->color_range = AVCOL_RANGE_JPEG;
    // qmin equal to qmax, with the QSCALE flag, makes the encoder take the frame's quality, set
    // below, as a fixed quantiser.
    context->qmin = context->qmax = kJpegQuantiser;
    context->flags |= AV_CODEC_FLAG_QSCALE;
    if (avcodec_open2(context.get(), encoder, nullptr) < 0) {
        why = "the JPEG encoder does not open";
        return {};
    }

    // The picture in full-range 4:2:0, whatever the decoder gave.
    std::unique_ptr<AVFrame, FrameFree> full(av_frame_alloc());
    if (!full) {
        why = "out of memory";
        return {};
    }
    full->width = w;
    full->height = h;
    full->format = AV_PIX_FMT_YUVJ420P;
    full->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(full.get(), 0) < 0) {
        why = "out of memory";
        return {};
    }
    // Width and height are the same on both sides: only the pixel format and range change, never
    // the size.
    std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(w, h, static_cast<AVPixelFormat>(picture->format), w,
                                                                  h, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr,
                                                                  nullptr, nullptr));
    if (!scaler) {
        why = "the picture's format cannot be converted";
        return {};
    }
    // The source's own range: a decoder may give limited-range pixels in a
    // format swscale takes as full range, or the other way round.
    int* inv = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // Reads the scaler's settings and writes them back. The source range comes from the frame when
    // it states one, and the destination is always full range. An unspecified range keeps
    // swscale's own choice.
    if (sws_getColorspaceDetails(scaler.get(), &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        if (picture->color_range == AVCOL_RANGE_JPEG)
            srcRange = 1;
        else if (picture->color_range == AVCOL_RANGE_MPEG)
            srcRange = 0;
        sws_setColorspaceDetails(scaler.get(), inv, srcRange, table, 1, brightness, contrast, saturation);
    }
    // sws_scale returns the rows it wrote, so anything short of the full height counts as failure.
    if (sws_scale(scaler.get(), picture->data, picture->linesize, 0, h, full->data, full->linesize) != h) {
        why = "the picture's conversion failed";
        return {};
    }
    full->quality = kJpegQuantiser * FF_QP2LAMBDA;
    full->pts = 0;

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // Sending a null frame after the picture flushes the encoder, so its one packet is ready to
    // receive.
    if (!packet || avcodec_send_frame(context.get(), full.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0 ||
        avcodec_receive_packet(context.get(), packet.get()) < 0 || packet->size <= 0) {
        why = "the JPEG encoder gave nothing";
        return {};
    }
    return std::vector<std::uint8_t>(packet->data, packet->data + packet->size);
}

bool SaveToFile::WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    // O_TRUNC replaces an existing file, and O_CLOEXEC keeps the descriptor out of any program the
    // process starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        // An interrupted write is retried; a zero-byte write counts as failure, so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A failing close also fails the write, since some write errors only show there.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

bool SaveToFile::Save(unsigned long window, Kind kind, const std::string& suggested, const std::uint8_t* data,
                      std::size_t size, const log4cplus::Logger& logger)
{
    if (window == 0) {
        LOG4CPLUS_INFO(logger, "nothing saved: the player has no window");
        return false;
    }
    if (!Platform::SaveFileDialog::available()) {
        LOG4CPLUS_WARN(logger, "nothing saved: no save dialog program is installed (install "
                                   << Platform::SaveFileDialog::kDialogProgram
                                   << ", or name an answer file in LUMORRA_DIALOG_SCRIPT)");
        return false;
    }
    const bool clip = kind == CLIP;
    // The length comes from sizeof, which keeps the NUL separators and the final NUL that a
    // C-string constructor would cut at the first.
    std::wstring filter = clip ? std::wstring(kClipFilter, sizeof(kClipFilter) / sizeof(wchar_t))
                               : std::wstring(kJpegFilter, sizeof(kJpegFilter) / sizeof(wchar_t));
    // The default extension follows the kind, as the filter does.
    const std::wstring path = ShowSaveFileDialog(window, filter, clip ? L"avi" : L"jpg", widen(suggested));
    if (path.empty()) {
        LOG4CPLUS_INFO(logger, "nothing saved: the save dialog was cancelled");
        return false;
    }
    const std::string file = Platform::SaveFileDialog::narrow(path);
    // A path that does not narrow is treated like a failed write: a warning and the message box.
    if (file.empty() || !WriteAll(file, data, size)) {
        LOG4CPLUS_WARN(logger, "the file " << file << " could not be written in full; nothing kept");
        Platform::MessageBox::show(window, kCreateFailure, kCaption);
        return false;
    }
    LOG4CPLUS_INFO(logger, "saved " << size << " bytes to " << file);
    return true;
}

}  // namespace ZOR_Player

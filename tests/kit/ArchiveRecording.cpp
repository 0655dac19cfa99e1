/*
 * Reads a recording through libavformat and turns it either into archive parts or into a trimmed
 * AVI clip, and formats parts as multipart text. load opens the file and collects per-stream
 * setup: the content type, the H.264 parameter sets and NAL length size, or the MPEG-4
 * configuration. It then walks packets in the order av_read_frame returns them, rescales their
 * timestamps to milliseconds after startMs and rewrites H.264 as Annex B. header, part, endOfFile
 * and stream build the multipart bytes, each part's Content-Next coming from the part after it.
 * clip remuxes the packets of a time window into an AVI in a temporary file and returns that
 * file's bytes.
 */
#include "ArchiveRecording.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "CodecTable.h"

namespace {

// The Content-Type of a stream's parts; null for a stream the archive stream
// does not carry.
const char* contentTypeOf(AVCodecID id)
{
    // A codec with no CodecTable row gives null, and both load and clip then skip its stream.
    const CodecTable::Row* row = CodecTable::findCodecId(id);
    return row ? row->contentType : nullptr;
}

void appendNal(std::string& out, const std::uint8_t* nal, std::size_t size)
{
    // Every NAL written out gets this three-byte start code, even when the input used four-byte
    // codes.
    static const char kStart[] = {0, 0, 1};
    out.append(kStart, 3);
    out.append(reinterpret_cast<const char*>(nal), size);
}

bool isAnnexB(const std::uint8_t* data, std::size_t size)
{
    // Only the very start of the buffer is tested, for 00 00 01 or 00 00 00 01.
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

// Splits Annex B bytes into NAL units (without start codes).
template <typename F>
void forEachAnnexBNal(const std::uint8_t* data, std::size_t size, F f)
{
    std::size_t i = 0;
    // Only 00 00 01 matches, so a four-byte code is found at its last three bytes, and its leading
    // zero ends up at the tail of the NAL before it.
    auto startAt = [&](std::size_t k) { return k + 3 <= size && data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1; };
    // Bytes before the first start code are dropped.
    while (i < size && !startAt(i))
        ++i;
    while (i < size) {
        std::size_t begin = i + 3;
        std::size_t j = begin;
        while (j < size && !startAt(j))
            ++j;
        std::size_t end = j;
        // Zeros are trimmed only when another start code follows. Example: 00 00 00 01 AA 00 00 00
        // 01 BB yields AA, then BB. Zeros at the very end of the buffer stay in the last NAL.
        while (end > begin && data[end - 1] == 0 && j < size)
            --end;  // trailing zero of a four-byte start code
        // Back-to-back start codes give empty NALs, which are skipped, so f never sees a
        // zero-length unit.
        if (end > begin)
            f(data + begin, end - begin);
        i = j;
    }
}

// Calls f for each NAL unit behind its length in lengthSize bytes, up to the
// first length that does not fit; true when the lengths cover the packet
// exactly.
template <class F>
bool forEachLengthPrefixedNal(const std::uint8_t* d, std::size_t n, int lengthSize, F f)
{
    std::size_t pos = 0;
    // A tail shorter than lengthSize ends the loop with pos != n, so the result is false.
    while (pos + static_cast<std::size_t>(lengthSize) <= n) {
        std::size_t len = 0;
        for (int k = 0; k < lengthSize; ++k)
            len = (len << 8) | d[pos + k];
        pos += static_cast<std::size_t>(lengthSize);
        // NALs before the bad length have already been passed to f.
        if (len == 0 || len > n - pos)
            return false;
        f(d + pos, len);
        pos += len;
    }
    return pos == n;
}

// Parameter sets of an avcC record, or of Annex B extradata.
std::string h264ParameterSets(const AVCodecParameters* par, int& lengthSize)
{
    std::string out;
    // 4 is kept when the extradata is absent or not recognised, and 0 means Annex B.
    lengthSize = 4;
    const std::uint8_t* x = par->extradata;
    std::size_t n = static_cast<std::size_t>(par->extradata_size);
    if (!x || n == 0)
        return out;
    if (isAnnexB(x, n)) {
        lengthSize = 0;
        forEachAnnexBNal(x, n, [&](const std::uint8_t* nal, std::size_t size) { appendNal(out, nal, size); });
        return out;
    }
    // An avcC record must start with version 1. Its byte 4 holds the length size minus one in its
    // low two bits, for example 0xFF gives 4.
    if (n < 7 || x[0] != 1)
        return out;
    lengthSize = (x[4] & 3) + 1;
    std::size_t pos = 5;
    // The first list counts SPS entries in the low five bits of its count byte, and the second
    // counts PPS entries in the full byte. Each entry is a two-byte big-endian length and then
    // that many bytes. A truncated entry stops parsing, and the sets already appended are kept.
    for (int list = 0; list < 2 && pos < n; ++list) {
        int count = list == 0 ? (x[pos] & 0x1F) : x[pos];
        ++pos;
        for (int k = 0; k < count && pos + 2 <= n; ++k) {
            std::size_t len = (std::size_t(x[pos]) << 8) | x[pos + 1];
            pos += 2;
            if (pos + len > n)
                return out;
            appendNal(out, x + pos, len);
            pos += len;
        }
    }
    return out;
}

std::string h264AccessUnit(const AVPacket* pkt, int lengthSize, const std::string& parameterSets)
{
    std::string out;
    bool key = pkt->flags & AV_PKT_FLAG_KEY;
    // A key unit starts with the stored parameter sets.
    if (key)
        out = parameterSets;
    auto add = [&](const std::uint8_t* nal, std::size_t size) {
        // nal[0] always exists, because neither splitter yields an empty NAL.
        int type = nal[0] & 0x1F;
        // In-band SPS (7) and PPS (8) are dropped only when stored sets were put in front. Without
        // stored sets they stay.
        if (key && !parameterSets.empty() && (type == 7 || type == 8))
            return;  // already in front
        appendNal(out, nal, size);
    };
    const std::uint8_t* d = pkt->data;
    std::size_t n = static_cast<std::size_t>(pkt->size);
    // A length-prefixed unit may begin like a start code (a NAL of 256 to 511
    // bytes has the length 00 00 01 xx): the packet is read as Annex B only
    // when its lengths do not cover it exactly.
    if (lengthSize == 0 ||
        (isAnnexB(d, n) && !forEachLengthPrefixedNal(d, n, lengthSize, [](const std::uint8_t*, std::size_t) {}))) {
        forEachAnnexBNal(d, n, add);
        return out;
    }
    // If a length does not fit, the NALs before it are still returned.
    forEachLengthPrefixedNal(d, n, lengthSize, add);
    return out;
}

struct CloseInput {
    // avformat_close_input takes the pointer's address, so the deleter passes a local copy.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, CloseInput>;

InputPtr openInput(const std::string& path)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open recording " + path);
    // The context is owned from here, so a failing stream-info step closes it when the exception
    // leaves.
    InputPtr ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0)
        throw std::runtime_error("cannot read streams of " + path);
    return ctx;
}

}  // namespace

std::vector<ArchivePart> ArchiveRecording::load(const std::string& path, std::int64_t startMs)
{
    const InputPtr ctx = openInput(path);

    struct StreamInfo {
        const char* contentType = nullptr;
        std::string parameterSets;
        int lengthSize = 0;
    };
    // Indexed by stream index, so packets find their stream setup directly.
    std::vector<StreamInfo> streams(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        streams[i].contentType = contentTypeOf(par->codec_id);
        if (par->codec_id == AV_CODEC_ID_H264)
            streams[i].parameterSets = h264ParameterSets(par, streams[i].lengthSize);
        else if (par->codec_id == AV_CODEC_ID_MPEG4 && par->extradata)
            streams[i].parameterSets.assign(reinterpret_cast<const char*>(par->extradata),
                                            static_cast<std::size_t>(par->extradata_size));
    }

    std::vector<ArchivePart> parts;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        throw std::runtime_error("out of memory");
    // The loop ends at end of file or at a read error. In both cases the parts read so far are
    // returned.
    while (av_read_frame(ctx.get(), pkt) >= 0) {
        const unsigned index = static_cast<unsigned>(pkt->stream_index);
        if (index < streams.size() && streams[index].contentType) {
            const AVStream* st = ctx->streams[index];
            // Example: time_base 1/90000, start_time 900 and pts 9900 give ts 9000, which is 100
            // ms, so timeMs is startMs + 100.
            std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (ts == AV_NOPTS_VALUE)
                ts = 0;
            if (st->start_time != AV_NOPTS_VALUE)
                ts -= st->start_time;
            // When dts falls back to ts, it is already shifted, so start_time is subtracted only
            // from a real dts.
            std::int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : ts;
            if (st->start_time != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE)
                dts -= st->start_time;
            ArchivePart part;
            part.timeMs = startMs + av_rescale_q(ts, st->time_base, AVRational{1, 1000});
            part.decodeMs = startMs + av_rescale_q(dts, st->time_base, AVRational{1, 1000});
            part.contentType = streams[index].contentType;
            part.key = pkt->flags & AV_PKT_FLAG_KEY;
            const AVCodecID id = st->codecpar->codec_id;
            if (id == AV_CODEC_ID_H264) {
                part.payload = h264AccessUnit(pkt, streams[index].lengthSize, streams[index].parameterSets);
            } else {
                std::string body(reinterpret_cast<const char*>(pkt->data), static_cast<std::size_t>(pkt->size));
                const std::string& config = streams[index].parameterSets;
                // The configuration goes in front only on key pictures that do not already begin
                // with it.
                if (id == AV_CODEC_ID_MPEG4 && part.key && !config.empty() &&
                    body.compare(0, config.size(), config) != 0)
                    body = config + body;
                part.payload = std::move(body);
            }
            parts.push_back(std::move(part));
        }
        // Unref releases the packet's data so the same AVPacket can be reused by the next read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return parts;
}

std::string ArchiveRecording::header(const std::string& boundary, std::int64_t timeMs, std::int64_t nextMs,
                                     const std::string& contentType, std::size_t length)
{
    // Example: ("--b", 10, 20, "image/jpeg", 5) gives "--b", then Content-Time: 10, Content-Next:
    // 20, Content-Type: image/jpeg and Content-Length: 5, each on a CRLF line, ended by a blank
    // line.
    return boundary + "\r\nContent-Time: " + std::to_string(timeMs) + "\r\nContent-Next: " + std::to_string(nextMs) +
           "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string ArchiveRecording::part(const ArchivePart& p, std::int64_t nextMs, const std::string& boundary)
{
    std::string out = header(boundary, p.timeMs, nextMs, p.contentType, p.payload.size());
    out += p.payload;
    // This CRLF separates the payload from the next boundary and is not counted in Content-Length.
    out += "\r\n";
    return out;
}

std::string ArchiveRecording::endOfFile(std::int64_t timeMs)
{
    // A zero-length part whose Content-Next equals its Content-Time.
    return header("--myEndOfFile", timeMs, timeMs, "image/jpeg", 0);
}

std::string ArchiveRecording::stream(const std::vector<ArchivePart>& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += part(parts[i], i + 1 < parts.size() ? parts[i + 1].timeMs : parts[i].timeMs);
    // An empty vector yields only the end part, at time 0.
    out += endOfFile(parts.empty() ? 0 : parts.back().timeMs);
    return out;
}

std::string ArchiveRecording::clip(const std::string& path, std::int64_t fromMs, std::int64_t toMs)
{
    const InputPtr in = openInput(path);

    // The AVI muxer patches its header and writes its index at the end, so it
    // needs a seekable file rather than a memory buffer.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumorra-clip-XXXXXX";
    char* name = pattern.data();
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary clip file");
    // Only the unique name is kept: the descriptor is closed, and avio_open reopens the file by
    // name.
    close(fd);
    // Declared before out, so it is destroyed after out has closed the file. This removes the file
    // on every exit, including throws.
    struct Remove {
        const char* file;
        ~Remove() { std::remove(file); }
    } removeFile{name};

    AVFormatContext* outRaw = nullptr;
    if (avformat_alloc_output_context2(&outRaw, nullptr, "avi", name) < 0 || !outRaw)
        throw std::runtime_error("cannot make an AVI writer");
    // The deleter closes the output file if it is still open, then frees the context.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out(outRaw, [](AVFormatContext* c) {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    });
    // Maps each input stream to its output stream, with -1 for streams left out.
    std::vector<int> map(in->nb_streams, -1);
    // AVI carries H.264 as Annex B: convert length-prefixed units.
    struct Filters {
        std::vector<AVBSFContext*> list;
        ~Filters()
        {
            for (AVBSFContext*& f : list)
                av_bsf_free(&f);
        }
    } filters;
    // One slot per input stream, null where no conversion is needed. The destructor frees them
    // all.
    filters.list.assign(in->nb_streams, nullptr);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* par = in->streams[i]->codecpar;
        if (!contentTypeOf(par->codec_id))
            continue;
        // Only H.264 whose extradata is not Annex B is filtered. The output stream then takes the
        // filter's output parameters.
        if (par->codec_id == AV_CODEC_ID_H264 && par->extradata && !isAnnexB(par->extradata, par->extradata_size)) {
            const AVBitStreamFilter* bsf = av_bsf_get_by_name("h264_mp4toannexb");
            AVBSFContext*& f = filters.list[i];
            if (!bsf || av_bsf_alloc(bsf, &f) < 0 || avcodec_parameters_copy(f->par_in, par) < 0)
                throw std::runtime_error("cannot convert H.264 for the clip");
            f->time_base_in = in->streams[i]->time_base;
            if (av_bsf_init(f) < 0)
                throw std::runtime_error("cannot convert H.264 for the clip");
            par = f->par_out;
        }
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, par) < 0)
            throw std::runtime_error("cannot copy a stream into the clip");
        // Clearing the tag lets the AVI muxer choose its own.
        st->codecpar->codec_tag = 0;
        // The muxer may change this time base in avformat_write_header, so packets are rescaled to
        // os->time_base at write time.
        st->time_base = in->streams[i]->time_base;
        map[i] = st->index;
    }
    if (avio_open(&out->pb, name, AVIO_FLAG_WRITE) < 0 || avformat_write_header(out.get(), nullptr) < 0)
        throw std::runtime_error("cannot start the clip");

    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        throw std::runtime_error("out of memory");
    // The first dts (or ts) seen per stream inside the window. It is subtracted so the clip's
    // timestamps start near zero.
    std::vector<std::int64_t> first(in->nb_streams, AV_NOPTS_VALUE);
    int failed = 0;
    while (!failed && av_read_frame(in.get(), pkt) >= 0) {
        const unsigned index = static_cast<unsigned>(pkt->stream_index);
        if (index < map.size() && map[index] >= 0) {
            const AVStream* st = in->streams[index];
            std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            const std::int64_t origin = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
            // Uses the same time as load, minus startMs, and a packet with no timestamp counts as
            // 0 ms. Example: time_base 1/1000, start_time 0 and pts 1500 fall inside [1000, 2000).
            const std::int64_t ms = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts - origin, st->time_base, AVRational{1, 1000});
            if (ms >= fromMs && ms < toMs) {
                AVStream* os = out->streams[map[index]];
                if (first[index] == AV_NOPTS_VALUE)
                    first[index] = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : ts;
                if (pkt->pts != AV_NOPTS_VALUE)
                    pkt->pts -= first[index];
                if (pkt->dts != AV_NOPTS_VALUE)
                    pkt->dts -= first[index];
                av_packet_rescale_ts(pkt, st->time_base, os->time_base);
                pkt->stream_index = map[index];
                // The input byte position does not apply to the new file.
                pkt->pos = -1;
                if (AVBSFContext* f = filters.list[index]) {
                    // The filter may return zero or more packets for each one sent, and each is
                    // written. The first failure ends the read loop.
                    failed = av_bsf_send_packet(f, pkt) < 0;
                    while (!failed && av_bsf_receive_packet(f, pkt) == 0)
                        failed = av_interleaved_write_frame(out.get(), pkt) < 0;
                } else {
                    failed = av_interleaved_write_frame(out.get(), pkt) < 0;
                }
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (failed || av_write_trailer(out.get()) < 0)
        throw std::runtime_error("cannot write the clip");
    // Closing flushes every byte before the file is read back, and leaves pb null for the deleter.
    avio_closep(&out->pb);

    // The file is read whole, and removeFile deletes it after the string is built.
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

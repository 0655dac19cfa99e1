/*
 * Decodes a stream on the reader's own thread and records, for each picture number found in a
 * decoded frame, the steady-clock time its packet was read. run() opens the input, picks the best
 * video stream, opens a one-thread low-delay decoder and reads packets until stop_ is set or
 * reading fails. arrivals_ and error_ are shared with caller threads under mutex_. awaitStart()
 * polls from the calling thread until the first numbered picture arrives, an error is stored or
 * the limit passes.
 */
#include "ArrivalReader.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "TimeCodedRecording.h"

void ArrivalReader::awaitStart(Clock::duration limit)
{
    // Open is not enough: a shared mount's stream may not flow yet, and a
    // client joining it then is refused (its PLAY seeks the shared stream,
    // which fails before the stream has a position). The first numbered
    // picture shows it flows.
    const Clock::time_point opening = Clock::now();
    // Takes the lock on each check because run() inserts into arrivals_ concurrently.
    const auto decoding = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return !arrivals_.empty();
    };
    // Polls every 10 ms and leaves early once run() stores an error.
    while (!decoding() && error().empty() && Clock::now() - opening < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Throws the stored error if there is one, else a generic message when the limit ran out.
    if (!decoding())
        throw std::runtime_error(error().empty() ? "the reader decoded no picture" : error());
}

void ArrivalReader::run(const std::string& url)
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "fflags", "nobuffer", 0);
    av_dict_set(&options, "timeout", "5000000", 0);  // microseconds
    try {
        if (avformat_open_input(&format, url.c_str(), nullptr, &options) < 0)
            throw std::runtime_error("the reader cannot open " + url);
        // A captureless lambda, so it converts to the plain function pointer libavformat expects;
        // returning 1 once stop_ is set makes a blocked read give up so the destructor's join can
        // finish.
        format->interrupt_callback.callback = [](void* stop) { return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0; };
        format->interrupt_callback.opaque = &stop_;
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0)
            throw std::runtime_error("the reader found no video");
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        // One thread and low delay hand each frame out as soon as it is decoded.
        codec->thread_count = 1;
        codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(codec, decoder, nullptr) < 0)
            throw std::runtime_error("the reader cannot open its decoder");
        started_ = true;
        while (!stop_ && av_read_frame(format, packet) >= 0) {
            // Stamped when the packet is read, before decoding, and shared by every frame that
            // packet yields.
            const Clock::time_point at = Clock::now();
            if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
                while (avcodec_receive_frame(codec, frame) >= 0) {
                    const int number = TimeCodedRecording::decode(frame->width, frame->height, [&](int x, int y) {
                        return static_cast<int>(frame->data[0][y * frame->linesize[0] + x]);
                    });
                    std::lock_guard<std::mutex> lock(mutex_);
                    // emplace keeps the first arrival of a number and ignores repeats; negative
                    // results are dropped.
                    if (number >= 0)
                        arrivals_.emplace(number, at);
                }
            }
            av_packet_unref(packet);
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The loop ends here and the cleanup below still runs.
        error_ = e.what();
    }
    av_dict_free(&options);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
}

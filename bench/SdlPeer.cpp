/*
 * Times a new SDL back-end in the given window: it configures it for a half-size area, draws
 * warmUp untimed pictures, then averages the seconds of `pictures` DisplayImage calls. CloseAPI
 * and freeing the codec context run on both paths.
 */
#include "SdlPeer.h"

#include <chrono>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "BenchHost.h"
#include "BenchPicture.h"
#include "VideoSDL.h"

double SdlPeer::secondsPerPicture(unsigned long window, int width, int height, AVPixelFormat format,
                                  const boost::shared_ptr<ZOR::CAVFrame>& picture, int warmUp, int pictures)
{
    AVCodecContext* context = BenchPicture::context(width, height, format);
    boost::shared_ptr<ZOR_Player::VideoSDL> sdl(new ZOR_Player::VideoSDL(boost::make_shared<BenchHost>(), "peer"));
    double seconds = 0.0;
    sdl->InitAPI(window);
    if (sdl->ConfigAPI(BenchPicture::area(width / 2, height / 2), context, nullptr) >= 1) {
        for (int i = 0; i < warmUp; ++i)
            sdl->DisplayImage(picture);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < pictures; ++i)
            benchmark::DoNotOptimize(sdl->DisplayImage(picture));
        // For example, 0.5 s over 100 pictures gives 0.005; when ConfigAPI fails, seconds stays 0.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / pictures;
    }
    sdl->CloseAPI();
    avcodec_free_context(&context);
    return seconds;
}

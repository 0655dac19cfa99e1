// The Direct3D back-end beside SDL and beside GLFW in one process, as a page
// with archive pages on Direct3D and live pages on SDL has them: X errors on
// the other library's connection, met while Direct3D presents, are that
// library's to survive and never mark the Direct3D device lost; and a handler
// the other library comes with while Direct3D presents stays in place.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "GLFWlib.h"
#include "SDLlib.h"
#include "SdlTestDisplay.h"
#include "VideoD3D.h"
#include "VideoGLFW.h"
#include "VideoSDL.h"
#include "XErrorDispatch.h"

using namespace SdlTest;
using ZOR_Player::GLFWlib;
using ZOR_Player::SDLlib;
using ZOR_Player::VideoD3D;
using ZOR_Player::VideoGLFW;
using ZOR_Player::VideoSDL;

namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr int kErrorsAsked = 300;  // requests that fail on the other connection
const Yuv kGrey{126, 128, 128};

// Direct3D presents on a thread of its own, as a player's display thread
// does, until stopped; every answer but 0 is kept.
class Presenter {
public:
    explicit Presenter(HostWindow& window) : context_(kWidth, kHeight, AV_PIX_FMT_YUV420P)
    {
        video_.reset(new VideoD3D());
        EXPECT_EQ(video_->InitAPI(window.child()), 0);
        EXPECT_EQ(video_->ConfigAPI(areaOf(kWidth, kHeight), context_.get(), nullptr), 0);
        picture_ = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, [](int, int) { return kGrey; });
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const int result = video_->DisplayImage(picture_);
                ++presents_;
                if (result != 0 && firstFailure_.load() == 0)
                    firstFailure_.store(result);
            }
        });
    }
    ~Presenter() { finish(); }

    void finish()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        if (video_)
            video_->CloseAPI();
        video_.reset();
    }
    // Waits (bounded) until count more presents ran.
    bool waitForPresents(int count)
    {
        const int from = presents_.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (presents_.load() < from + count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return presents_.load() >= from + count;
    }
    int firstFailure() const { return firstFailure_.load(); }
    int presents() const { return presents_.load(); }

private:
    Context context_;
    boost::shared_ptr<VideoD3D> video_;
    boost::shared_ptr<ZOR::CAVFrame> picture_;
    std::atomic<bool> stop_{false};
    std::atomic<int> presents_{0};
    std::atomic<int> firstFailure_{0};
    std::thread thread_;
};

class MixedBackEndsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        if (!startDisplay(error))
            GTEST_SKIP() << "no X server for window tests: " << error;
        d3dWindow = std::make_unique<HostWindow>(kWidth, kHeight);
        otherWindow = std::make_unique<HostWindow>(kWidth, kHeight);
    }

    std::unique_ptr<HostWindow> d3dWindow;
    std::unique_ptr<HostWindow> otherWindow;
};

// SDL draws live pictures into a window the page then destroys, while
// Direct3D presents archive pictures into its own: SDL's requests on the gone
// window fail on SDL's connection, many of them during a present.
TEST_F(MixedBackEndsTest, ErrorsOnSdlsConnectionLeaveTheDirect3DDeviceAlone)
{
    auto host = boost::make_shared<FakeHost>(LUMORRA_OUTPUT_RESOURCE_DIR, "live");
    boost::shared_ptr<VideoSDL> sdl(new VideoSDL(host, "live page"));
    Context sdlContext(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(sdl->InitAPI(otherWindow->child()), 0);
    ASSERT_GE(sdl->ConfigAPI(areaOf(kWidth, kHeight), sdlContext.get(), nullptr), 0);
    const auto live = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, [](int, int) { return kGrey; });
    ASSERT_EQ(sdl->DisplayImage(live), 0);

    Presenter d3d(*d3dWindow);
    ASSERT_TRUE(d3d.waitForPresents(5));
    const unsigned long gone = otherWindow->child();
    otherWindow->destroyChild();
    for (int i = 0; i < kErrorsAsked; ++i) {
        sdl->DisplayImage(live);
        EXPECT_FALSE(SDLlib::Instance()->WindowExists(gone));  // a request that fails on SDL's connection
    }
    ASSERT_TRUE(d3d.waitForPresents(5));
    d3d.finish();
    EXPECT_EQ(d3d.firstFailure(), 0) << "after " << d3d.presents() << " presents";
    EXPECT_TRUE(Platform::XErrorDispatch::inPlace());
    sdl->CloseAPI();

    // The process's handler still hands SDL's errors to SDL.
    EXPECT_FALSE(SDLlib::Instance()->WindowExists(gone));
}

// GLFW comes up (and goes) again and again while Direct3D presents, each
// time putting its connection's handling in place; the errors on its
// connection afterwards, and those of a window destroyed under its pictures,
// are counted by GLFW, and the process lives on.
TEST_F(MixedBackEndsTest, GlfwStartedWhileDirect3DPresentsKeepsItsErrorHandling)
{
    Presenter d3d(*d3dWindow);
    ASSERT_TRUE(d3d.waitForPresents(5));
    HostWindow gone(kWidth, kHeight);
    const unsigned long goneChild = gone.child();
    gone.destroyChild();
    for (int round = 0; round < 10; ++round) {
        auto glfw = std::make_unique<VideoGLFW>("archive page");
        Context context(kWidth, kHeight, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(glfw->InitAPI(otherWindow->child()), 0);
        ASSERT_EQ(glfw->ConfigAPI(areaOf(kWidth, kHeight), context.get(), nullptr), 0);
        const ZOR_Player::GLFWlibPtr lib = GLFWlib::Instance();
        ASSERT_TRUE(lib->ready());
        ASSERT_TRUE(d3d.waitForPresents(2));
        // A request that fails on GLFW's connection: without a handler of
        // its own there, Xlib's default one would end the process.
        const std::uint64_t before = GLFWlib::ErrorCount();
        XWindowAttributes attributes;
        EXPECT_FALSE(XGetWindowAttributes(lib->display(), goneChild, &attributes));
        lib->Sync();
        EXPECT_EQ(GLFWlib::ErrorCount(), before + 1) << "round " << round;
        glfw->CloseAPI();
    }
    // And the page destroys the window GLFW draws into while pictures flow.
    VideoGLFW glfw("archive page");
    Context context(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(glfw.InitAPI(otherWindow->child()), 0);
    ASSERT_EQ(glfw.ConfigAPI(areaOf(kWidth, kHeight), context.get(), nullptr), 0);
    const auto archive = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, [](int, int) { return kGrey; });
    ASSERT_EQ(glfw.DisplayImage(archive), 0);
    const std::uint64_t before = GLFWlib::ErrorCount();
    otherWindow->destroyChild();
    for (int i = 0; i < 20; ++i)
        glfw.DisplayImage(archive);
    GLFWlib::Instance()->Sync();
    EXPECT_GT(GLFWlib::ErrorCount(), before);  // GLFW's errors reached GLFW
    glfw.CloseAPI();
    ASSERT_TRUE(d3d.waitForPresents(2));
    d3d.finish();
    EXPECT_EQ(d3d.firstFailure(), 0) << "after " << d3d.presents() << " presents";
}

}  // namespace

// The loader's pace with a camera reached directly: quick failures in a row
// are asked again after longer and longer pauses, and a turn that brought
// data starts the pauses over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "CMJPEGFilter.h"
#include "CameraStandIn.h"
#include "HTTPCamera.h"
#include "ImageLoader.h"
#include "Lumorra.h"
#include "LoopbackPeer.h"
#include "Poll.h"
#include "RetryBackOff.h"
#include "Timing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Test timing: a second becomes 50 ms.
const double kFast = 0.05;

// A direct camera session that notes when each fetch began; before the
// fetch numbered n (from 0), beforeFetch may change the camera.
class TimedCamera : public HTTPCamera {
public:
    using HTTPCamera::HTTPCamera;
    int GetFrames() override
    {
        std::size_t n;
        {
            std::lock_guard<std::mutex> lock(mutex);
            n = starts.size();
            starts.push_back(Clock::now());
        }
        if (beforeFetch)
            beforeFetch(n);
        return HTTPCamera::GetFrames();
    }
    std::vector<Clock::time_point> fetchStarts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return starts;
    }

    std::function<void(std::size_t)> beforeFetch;
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
};

HolderPtr cameraAt(int port)
{
    HolderPtr holder = boost::make_shared<BaseCameraDataHolder>(
        "", "", "Camera7", 4001, "127.0.0.1", port, port, 554, 9003, "viewer", "secret", "MJPEG",
        boost::posix_time::time_from_string("2012-03-04 05:06:07"), boost::posix_time::time_from_string("2012-03-04 06:00:00"),
        0, 25, 50, "", 0, 0, "", "", 0, "000000000000");
    holder->SetProtocolTransport("HTTP", "TCP");
    holder->streamRequest = "video.mjpg";
    holder->videoFilter = FilterPtr(new CMJPEGFilter("\r\n\r\n"));
    return holder;
}

// Runs the loader's turns on the session until fetches turns began; answers
// when each fetch began, in milliseconds after the loader was started (no
// turn began before that, so a turn's pause is a lower bound here however
// late a loaded machine ran the turns).
std::vector<double> loaderFetches(const boost::shared_ptr<TimedCamera>& session, std::size_t fetches)
{
    auto control = boost::make_shared<ThreadControl>();
    control->stop = false;
    auto video = boost::make_shared<WindowBuffer>(1 << 16, 1 << 16);
    const Clock::time_point launched = Clock::now();
    std::thread loader([&] {
        ImageLoader::run(
            [&](ImageLoader::Turn& turn) {
                turn.session = session;
                turn.video = video;
                return true;
            },
            [] {}, control);
    });
    const bool enough = Poll::until([&] { return session->fetchStarts().size() >= fetches; }, 60);
    control->requestStop();
    session->Stop();
    loader.join();
    EXPECT_TRUE(enough);
    std::vector<double> times;
    for (const Clock::time_point& start : session->fetchStarts())
        times.push_back(std::chrono::duration<double, std::milli>(start - launched).count());
    times.resize(std::min(times.size(), fetches));
    return times;
}

double scaled(long nominalMs)
{
    return static_cast<double>(ZOR::Timing::ms(nominalMs));
}

class DirectLoader : public ::testing::Test {
protected:
    void SetUp() override { ZOR::Timing::set(kFast); }
    void TearDown() override { ZOR::Timing::set(1.0); }
};

}  // namespace

TEST(RetryBackOff, PausesDoubleFromOneToTenSecondsAndStartOverAfterData)
{
    RetryBackOff backOff;
    const long expected[] = {1000, 2000, 4000, 8000, 10000, 10000};
    for (long pause : expected)
        EXPECT_EQ(backOff.failed(), pause);
    backOff.delivered();
    EXPECT_EQ(backOff.failed(), 1000);
    EXPECT_EQ(backOff.failed(), 2000);
}

TEST_F(DirectLoader, ARefusingCameraIsAskedAgainOnlyAfterTheBackOff)
{
    auto session = boost::make_shared<TimedCamera>(cameraAt(LoopbackPeer::closedPort()));
    const std::vector<double> fetches = loaderFetches(session, 8);
    const long pauses[] = {1000, 2000, 4000, 8000, 10000, 10000, 10000};
    ASSERT_EQ(fetches.size(), 8u);
    double earliest = 0;
    for (std::size_t i = 1; i < fetches.size(); ++i) {
        earliest += scaled(pauses[i - 1]);
        EXPECT_GE(fetches[i], earliest) << "fetch " << i;
    }
}

TEST_F(DirectLoader, ATurnThatBroughtDataStartsTheBackOffOver)
{
    CameraStandIn camera;
    auto session = boost::make_shared<TimedCamera>(cameraAt(camera.port()));
    CameraStandIn::Answer notFound;
    notFound.status = 404;
    camera.serve("/video.mjpg", notFound);
    // Fetches 0 to 3 find nothing, 4 brings a picture, 5 on find nothing again.
    session->beforeFetch = [&camera, notFound](std::size_t n) {
        if (n == 4)
            camera.serve("/video.mjpg", CameraStandIn::multipart("--ffmpeg\r\n\r\n\xFF\xD8xy\xFF\xD9", 0, 0, false));
        if (n == 5)
            camera.serve("/video.mjpg", notFound);
    };
    const std::vector<double> fetches = loaderFetches(session, 8);
    ASSERT_EQ(fetches.size(), 8u);
    // Pauses of 1, 2, 4 and 8 s after the failures, none but the loader's
    // bound after the data, then 1 and 2 s: the back-off started over (else
    // 10 and 10 s).
    const long pauses[] = {1000, 2000, 4000, 8000, ImageLoader::kDeliveredTurnMs, 1000, 2000};
    double earliest = 0;
    for (std::size_t i = 1; i < fetches.size(); ++i) {
        earliest += scaled(pauses[i - 1]);
        EXPECT_GE(fetches[i], earliest) << "fetch " << i;
    }
    EXPECT_LT(fetches[7] - fetches[4], scaled(1000 + 10000 + 10000) * 0.6);
    // One request per turn; the last turn may have been stopped before its
    // request went out.
    EXPECT_GE(camera.requests().size(), 7u);
    EXPECT_LE(camera.requests().size(), 8u);
}

// A camera that answers each request for a single picture at once is asked
// again as soon as the picture came, though no more often than the loader's
// bound: 20 pictures take far less than the 19 s of a turn a second.
TEST(DirectLoaderPictures, ACameraThatAnswersAtOnceIsAskedAgainAtOnceWithinTheBound)
{
    ZOR::Timing::set(1.0);
    CameraStandIn camera;
    HolderPtr holder = cameraAt(camera.port());
    holder->streamRequest = "oneshotimage.jpg";
    CameraStandIn::Answer picture;
    picture.body = "\xFF\xD8xy\xFF\xD9";
    camera.serve("/oneshotimage.jpg", picture);
    auto session = boost::make_shared<TimedCamera>(holder);
    const std::size_t wanted = 20;
    const std::vector<double> fetches = loaderFetches(session, wanted);
    ASSERT_EQ(fetches.size(), wanted);
    std::fprintf(stderr, "%zu single pictures fetched in %.0f ms\n", wanted, fetches.back());
    // Each turn lasts at least the bound, measured from the launch.
    for (std::size_t i = 1; i < wanted; ++i)
        EXPECT_GE(fetches[i], static_cast<double>(i * ImageLoader::kDeliveredTurnMs)) << "fetch " << i;
    EXPECT_LT(fetches.back(), 10000.0);
}

TEST(SessionFactory, EveryCameraMakeIsReachedDirectly)
{
    const Lumorra::SessionFactory factory = Lumorra::defaultSessionFactory();
    // A camera model, a push camera, an encoder and a stream server.
    for (int type : {1001, 4001, 20005, 90001, 100011, 101001}) {
        SCOPED_TRACE(type);
        const CameraSessionPtr session = factory(cameraAt(8080), type, false, "/plugins/npLumorra.so");
        EXPECT_TRUE(boost::dynamic_pointer_cast<HTTPCamera>(session));
    }
    EXPECT_FALSE(boost::dynamic_pointer_cast<HTTPCamera>(factory(cameraAt(8080), 0, false, "/plugins/npLumorra.so")));
}

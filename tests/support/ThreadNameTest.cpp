/*
 * Checks how thread names are cut down to the system's limit, and that the cut name reaches a
 * running thread, whether it is set from inside that thread or from another one.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "ThreadName.h"

// Examples: "CameraLobby::Run" (16 bytes) loses one colon; "CameraLobby::Decoder()" keeps the role
// without its parentheses and shortens the front to "CameraL", 15 bytes in all.
TEST(ThreadName, LongNamesAreShortenedRecognisably)
{
    struct Case {
        std::string name;
        std::string fitted;
    } cases[] = {
        {"imageLoader", "imageLoader"},
        {"CameraLobby::R", "CameraLobby::R"},               // 14 bytes: unchanged
        {"Camera12::Main", "Camera12::Main"},
        {"CameraLobby::Run", "CameraLobby:Run"},            // 16 bytes
        {"CameraLobby::Decoder()", "CameraL:Decoder"},
        {"CameraLobby::AudioDecoder()", "Camera:AudioDec"},
        {"CameraEntrance-North", "CameraEntrance-"},       // no role: first 15 bytes
        {"Kamera\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4::Run", "Kamera\xC3\xA4\xC3\xA4:Run"},  // never half a character
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
        {"::Decoder()::", "::Decoder()::"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fitted = ZOR::ThreadName::fit(c.name);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_LE(fitted.size(), ZOR::ThreadName::kLimit);
    }
}

TEST(ThreadName, NamesReachTheSystem)
{
    std::string seen;
    // setCurrent names the calling thread, and current reads back the fitted name, not the name
    // that was given.
    boost::thread worker([&] {
        ZOR::ThreadName::setCurrent("CameraLobby::Decoder()");
        seen = ZOR::ThreadName::current();
    });
    worker.join();
    EXPECT_EQ(seen, "CameraL:Decoder");

    std::atomic<bool> named{false};
    std::string given;
    boost::thread other([&] {
        // Polls up to 30000 times at 1 ms, so this thread reads its name only after the main
        // thread has named it through set.
        for (int i = 0; i < 30000 && !named; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        given = ZOR::ThreadName::current();
    });
    EXPECT_TRUE(ZOR::ThreadName::set(other, "CameraLobby::Run"));
    named = true;
    other.join();
    EXPECT_EQ(given, "CameraLobby:Run");
    // Once joined, the thread is gone, so set reports failure instead of naming anything.
    EXPECT_FALSE(ZOR::ThreadName::set(other, "x"));  // no longer a thread
}

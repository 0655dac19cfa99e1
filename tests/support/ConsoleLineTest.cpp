#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleLine.h"

namespace {

// Threads that print at once, some through the stream in pieces as the page's
// own output does, never cut into each other's lines.
TEST(ConsoleLine, LinesFromManyThreadsArriveWhole)
{
    constexpr int kThreads = 4, kLines = 2000;
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.insert("Curl Error code = " + std::to_string(t) + " (line " + std::to_string(i) + ")");
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                ZOR::ConsoleLine::write("Curl Error code = " + std::to_string(t) + " (line " + std::to_string(i) + ")");
        });
    // A writer that locks the stream for its pieces, as the host does.
    for (int i = 0; i < kLines; ++i) {
        flockfile(stdout);
        std::fputs("result piece ", stdout);
        std::fputs(std::to_string(i).c_str(), stdout);
        std::fputc('\n', stdout);
        funlockfile(stdout);
    }
    for (std::thread& thread : threads)
        thread.join();
    std::fflush(stdout);
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::size_t lines = 0, cut = 0;
    for (std::string line; std::getline(out, line); ++lines)
        if (line.rfind("result piece ", 0) != 0 && expected.count(line) == 0)
            ++cut;
    EXPECT_EQ(cut, 0u);
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines + kLines));
}

}  // namespace

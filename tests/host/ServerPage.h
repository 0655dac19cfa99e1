#pragma once
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveServerProcess.h"
#include "CodecParam.h"
#include "OneRecording.h"
#include "PlayerPage.h"
#include "TimeCodedRecording.h"

// A player page on the stand-in archive server, which serves the time-coded
// recording of the codec the test runs for. The page ends before the server
// goes, the server before the recording's folder.
class ServerPage : public PlayerPage, public ::testing::WithParamInterface<Codec> {
protected:
    // How often the server's request log is read while waiting for it.
    static constexpr std::chrono::milliseconds kRequestPoll{10};

    void SetUp() override
    {
        PlayerPage::SetUp();
        recording = std::make_unique<OneRecording>(TimeCodedRecording::path(GetParam().kind));
    }
    void TearDown() override
    {
        if (host)
            closePage();
        server.reset();
        recording.reset();
        PlayerPage::TearDown();
    }

    // The server on the recording, with the options; its port.
    int startServer(const std::vector<std::string>& options)
    {
        server = std::make_unique<ArchiveServerProcess>(recording->folder(), options);
        return server->port();
    }

    // Waits (bounded) until the server heard a stop (GET /stop...) for every
    // session opened (GET /open...), and expects as many; the server's
    // request lines then.
    std::vector<std::string> requestsOnceStopped(const std::string& open, const std::string& stop)
    {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (lines = server->requestLines(), requestCount(lines, stop) < requestCount(lines, open)) {
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(kRequestPoll);
        }
        EXPECT_EQ(requestCount(lines, stop), requestCount(lines, open));
        return lines;
    }
    // How many of the request lines ask for the path (GET /path...).
    static long requestCount(const std::vector<std::string>& lines, const std::string& path)
    {
        return static_cast<long>(std::count_if(lines.begin(), lines.end(), [&path](const std::string& line) {
            return line.rfind("GET /" + path, 0) == 0;
        }));
    }

    std::unique_ptr<OneRecording> recording;
    std::unique_ptr<ArchiveServerProcess> server;
};

#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "XvfbServer.h"

// A page for lumorra-host: a private X server, a scratch folder of its own
// and the host's environment, with the framework log in the scratch folder.
class HostPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("lumorra-host-%%%%-%%%%");
        boost::filesystem::create_directories(scratch);
        ASSERT_TRUE(xvfb.start()) << xvfb.error();
        log = scratch / "log" / "Lumorra.log";
        environment = {"DISPLAY=" + xvfb.display(), "LUMORRA_LOG_FILE=" + log.string()};
    }
    void TearDown() override
    {
        xvfb.stop();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(scratch, ignored);
    }
    // What the framework log holds.
    std::string logText() const
    {
        std::ifstream in(log.string());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    XvfbServer xvfb;
    boost::filesystem::path scratch;
    boost::filesystem::path log;
    std::vector<std::string> environment;
};

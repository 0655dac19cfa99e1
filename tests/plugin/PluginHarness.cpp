/*
 * Sets up one embedded plug-in with its player and session factories swapped for recording fakes,
 * and cleans up after it. embed must run before ready and events. The fake factories push one
 * entry per call, so liveAsked and backendAsked line up with players, and sessionTypes with
 * sessions.
 */
#include "PluginHarness.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "JSAPI.h"
#include "PluginModule.h"

const char* const PluginHarness::kSrc =
    "compname=a&camsite=b&camname=7&type=0&url=127.0.0.1&codec=MJPEG&mjpeg_port=8080&starttime=2012-03-04T05:06:07";

PluginHarness::PluginHarness()
{
    logDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("lumorra-%%%%-%%%%");
    ::setenv("LUMORRA_LOG_FILE", (logDir / "Lumorra.log").c_str(), 1);
    host = boost::make_shared<FB::BrowserHost>();
    listener = boost::make_shared<RecordingPageObject>(host);
}

PluginHarness::~PluginHarness()
{
    // The plug-in is dropped and queued events drained first, so the module can really shut down
    // with no plug-in alive before the log directory is removed.
    plugin.reset();
    host->processEvents();
    FB::PluginModule::shutdown();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(logDir, ignored);
}

std::map<std::string, std::string> PluginHarness::page(const std::string& src)
{
    return {{"SRC", src}, {"width", "320"}, {"height", "240"}, {"codec", "H264"}, {"mode", "archive"}};
}

boost::shared_ptr<Lumorra> PluginHarness::embed(const std::map<std::string, std::string>& params)
{
    FB::FactoryBasePtr factory = FB::PluginModule::factory();
    plugin = boost::dynamic_pointer_cast<Lumorra>(factory->createPlugin("application/x-lumorra"));
    plugin->setHost(host);
    plugin->setParams(params);
    // Attaching the listener before the ready hook lets it record the version event.
    plugin->getRootJSAPI()->addEventListener(listener);
    plugin->setPlayerFactory([this](const boost::shared_ptr<Lumorra>&, const std::string&, bool live, int backend) {
        auto player = boost::make_shared<FakePlayer>();
        players.push_back(player);
        liveAsked.push_back(live);
        backendAsked.push_back(backend);
        return player;
    });
    if (!realSessions)
        plugin->setSessionFactory([this](const HolderPtr&, int type, bool, const std::string&) -> CameraSessionPtr {
        // With makeSessions off the plug-in gets a null session, which lets a test check start-up
        // without one.
        if (!makeSessions)
            return CameraSessionPtr();
        auto session = boost::make_shared<FakeSession>();
        if (prepareSession)
            prepareSession(*session);
        sessions.push_back(session);
        sessionTypes.push_back(type);
        return session;
    });
    return plugin;
}

std::string PluginHarness::ready()
{
    testing::internal::CaptureStdout();
    try {
        plugin->setReady();
    } catch (...) {
        // Ending the capture before rethrowing lets a later CaptureStdout start.
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> PluginHarness::events()
{
    host->processEvents();
    std::vector<std::string> names;
    // The names are cumulative: every event delivered since embed, in order.
    for (const auto& call : listener->calls)
        names.push_back(call.first);
    return names;
}

int PluginHarness::threadCount()
{
    int count = 0;
    // Each thread of the process is one entry here besides '.' and '..'; if the directory cannot
    // be opened the count is 0.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count;
}

int PluginHarness::settleThreads(int wanted)
{
    // A joined thread can stay listed for a moment while the system reaps it.
    int count = threadCount();
    // Up to 500 polls 10 ms apart, about five seconds; the last count is returned even if it never
    // matched.
    for (int i = 0; i < 500 && count != wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadCount();
    }
    return count;
}

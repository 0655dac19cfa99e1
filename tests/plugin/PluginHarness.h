#pragma once
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>

#include "BrowserHost.h"
#include "FakePlayer.h"
#include "FakeSession.h"
#include "FactoryBase.h"
#include "Lumorra.h"
#include "RecordingPageObject.h"

// One embedded plug-in object with a fake player and fake sessions behind the
// seams, a host and an event listener; its own log file.
class PluginHarness {
public:
    // A description the archive make accepts.
    static const char* const kSrc;

    PluginHarness();
    ~PluginHarness();

    // Makes the plug-in object with the page parameters; the factories are in
    // place before the ready hook runs.
    boost::shared_ptr<Lumorra> embed(const std::map<std::string, std::string>& params);
    // Runs the ready hook and answers what it wrote to standard output.
    std::string ready();
    // The standard page: kSrc, 320 x 240, H264, archive.
    static std::map<std::string, std::string> page(const std::string& src = kSrc);
    // Delivers queued events; the names of those that reached the page so far.
    std::vector<std::string> events();
    static int threadCount();
    // Waits (bounded) until the process has that many threads; the count.
    static int settleThreads(int wanted);

    boost::shared_ptr<Lumorra> plugin;
    FB::BrowserHostPtr host;
    boost::shared_ptr<RecordingPageObject> listener;
    std::vector<boost::shared_ptr<FakePlayer>> players;
    std::vector<bool> liveAsked;
    std::vector<int> backendAsked;
    std::vector<boost::shared_ptr<FakeSession>> sessions;
    std::vector<int> sessionTypes;
    // Runs on every session made, before the plug-in sees it.
    std::function<void(FakeSession&)> prepareSession;
    bool makeSessions = true;
    // Leaves the real session factory in place.
    bool realSessions = false;
    boost::filesystem::path logDir;
};

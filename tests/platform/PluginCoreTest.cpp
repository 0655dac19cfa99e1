/*
 * Tests for the plug-in core's readiness and window handling. setReady looks up the page function
 * named by the onload parameter through the host, queues a call passing the root scripting object,
 * runs onPluginReady, and rethrows that hook's failure. A second setReady does nothing. Window
 * changes reach HandleEvent as attached and detached events, with repeats skipped.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "BrowserHost.h"
#include "JSAPIAuto.h"
#include "JSObject.h"
#include "PluginCore.h"
#include "PluginEvent.h"
#include "PluginWindow.h"
#include "RecordingPageObject.h"

namespace {


class PageHost : public FB::BrowserHost {
public:
    // Only "loaded" resolves; the object is made on first lookup and kept, so the test can read
    // its recorded calls after processEvents.
    FB::JSObjectPtr getPageFunction(const std::string& name) override
    {
        if (name != "loaded")
            return FB::JSObjectPtr();
        if (!loaded)
            loaded = boost::make_shared<RecordingPageObject>(shared_from_this());
        return loaded;
    }
    boost::shared_ptr<RecordingPageObject> loaded;
};

// A plug-in whose ready hook fails the way a page without "SRC" makes it fail.
class FailingPlugin : public FB::PluginCore {
public:
    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource*) override
    {
        events.push_back(dynamic_cast<FB::AttachedEvent*>(event) ? "attached"
                         : dynamic_cast<FB::DetachedEvent*>(event) ? "detached" : "other");
        return true;
    }
    FB::JSAPIPtr createJSAPI() override { return boost::make_shared<FB::JSAPIAuto>(); }
    void onPluginReady() override
    {
        ++readyCalls;
        throw std::runtime_error("Required Parameter Missing, plugin int aborted : SRC");
    }
    int readyCalls = 0;
    std::vector<std::string> events;
};

TEST(PluginCore, ReadyCallsOnloadThenTheHookAndPassesItsFailureOn)
{
    auto host = boost::make_shared<PageHost>();
    auto plugin = boost::make_shared<FailingPlugin>();
    plugin->setHost(host);
    // Parameter lookups are exact: "width" is found, but "Width" and "SRC" are not.
    plugin->setParams({{"onload", "loaded"}, {"width", "640px"}});
    EXPECT_EQ(*plugin->getParam("width"), "640px");
    EXPECT_FALSE(plugin->getParam("SRC")) << "names are exact";
    EXPECT_FALSE(plugin->getParam("Width"));

    try {
        plugin->setReady();
        FAIL() << "the hook's failure was swallowed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Required Parameter Missing, plugin int aborted : SRC");
    }
    EXPECT_NO_THROW(plugin->setReady()) << "ready once";
    EXPECT_EQ(plugin->readyCalls, 1);

    // Despite the hook's failure, the onload call is delivered here once, with an empty name,
    // meaning the function object itself is invoked.
    host->processEvents();
    ASSERT_TRUE(host->loaded);
    ASSERT_EQ(host->loaded->calls.size(), 1u);
    EXPECT_EQ(host->loaded->calls[0].first, "") << "the function itself is called";
    EXPECT_EQ(host->loaded->calls[0].second, FB::VariantList{FB::variant(plugin->getRootJSAPI())});
}

TEST(PluginCore, AttachDetachAndReattach)
{
    auto plugin = boost::make_shared<FailingPlugin>();
    FB::PluginWindow first(1), second(2);
    // Setting the same window twice sends no second attach, and clearing with no window sends no
    // detach, so these five calls yield four events.
    plugin->setWindow(&first);
    plugin->setWindow(&first);
    plugin->setWindow(&second);
    plugin->clearWindow();
    plugin->clearWindow();
    EXPECT_EQ(plugin->events, (std::vector<std::string>{"attached", "detached", "attached", "detached"}));
    FB::RefreshEvent refresh;
    // Once cleared, neither window forwards events to the plug-in, so SendEvent reports them
    // unhandled.
    EXPECT_FALSE(first.SendEvent(&refresh));
    EXPECT_FALSE(second.SendEvent(&refresh));
}

}  // namespace

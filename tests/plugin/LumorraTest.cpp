/*
 * Checks one embedded plug-in object made through the module's factory: its scripting object's
 * events, methods and properties, how that object behaves once the plug-in is gone, window event
 * routing, and the module's set-up and deferred teardown. Each test gets its own log file under a
 * fresh temporary directory. The host holds page events until processEvents is called, so every
 * test delivers them before it reads the recording listener.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "BrowserHost.h"
#include "FactoryBase.h"
#include "JSObject.h"
#include "Lumorra.h"
#include "LumorraAPI.h"
#include "PluginEventSource.h"
#include "PluginModule.h"
#include "PluginWindow.h"
#include "RecordingPageObject.h"

namespace {


class PluginObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A unique directory per test keeps the logs of separate runs apart; the variable set next
        // points the plug-in's log file into it, as the factory tests show that variable
        // overriding the default path.
        logDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("lumorra-%%%%-%%%%");
        ::setenv("LUMORRA_LOG_FILE", (logDir / "Lumorra.log").c_str(), 1);
        factory = FB::PluginModule::factory();
        ASSERT_TRUE(factory);
        host = boost::make_shared<FB::BrowserHost>();
    }
    void TearDown() override
    {
        // Runs after the test body has dropped its plug-ins, so with none alive the module really
        // tears down and the next SetUp starts it again.
        FB::PluginModule::shutdown();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(logDir, ignored);
    }
    FB::PluginCorePtr embed()
    {
        FB::PluginCorePtr core = factory->createPlugin("application/x-lumorra");
        core->setHost(host);
        // Only a bare SRC and a width are given; these tests check the scripting and window paths,
        // not the start-up steps.
        core->setParams({{"SRC", "type=0"}, {"width", "320"}});
        return core;
    }
    boost::filesystem::path logDir;
    FB::FactoryBasePtr factory;
    FB::BrowserHostPtr host;
};

TEST_F(PluginObject, ReadyFiresTheVersionAndTheScriptingObjectAnswers)
{
    FB::PluginCorePtr core = embed();
    FB::JSAPIPtr api = core->getRootJSAPI();
    ASSERT_TRUE(boost::dynamic_pointer_cast<LumorraAPI>(api));
    EXPECT_EQ(core->getRootJSAPI(), api) << "one root scripting object";
    auto listener = boost::make_shared<RecordingPageObject>(host);
    api->addEventListener(listener);
    // The ready hook raises the version event and the testEvent call raises onfired; both reach
    // the listener only in processEvents, in the order raised.
    core->setReady();
    api->Invoke("testEvent", {FB::variant("x")});
    host->processEvents();
    ASSERT_EQ(listener->calls.size(), 2u);
    EXPECT_EQ(listener->calls[0].first, "onplugin_version");
    EXPECT_EQ(listener->calls[0].second, FB::VariantList{FB::variant("1-2-9-1")});
    EXPECT_EQ(listener->calls[1].first, "onfired");
    // The argument of testEvent comes back first, followed by the fixed true and 1 the call adds.
    EXPECT_EQ(listener->calls[1].second, (FB::VariantList{FB::variant("x"), FB::variant(true), FB::variant(1)}));

    for (const FB::variant& value : {FB::variant(5), FB::variant("text"), FB::variant::null(), FB::variant(2.5),
                                     FB::variant(FB::VariantList{FB::variant(1), FB::variant("a")})})
        EXPECT_EQ(api->Invoke("echo", {value}), value);
    // GetVersionInfo splits the dashed version string into its four parts as separate strings.
    EXPECT_EQ(api->Invoke("GetVersionInfo", {}),
              FB::variant(FB::VariantList{FB::variant("1"), FB::variant("2"), FB::variant("9"), FB::variant("1")}));
    EXPECT_EQ(api->GetProperty("version"), FB::variant("CURRENT_VERSION"));
    // version is read-only, while testString starts empty and keeps what is written.
    EXPECT_THROW(api->SetProperty("version", FB::variant("2")), FB::script_error);
    EXPECT_EQ(api->GetProperty("testString"), FB::variant(""));
    api->SetProperty("testString", FB::variant("abc"));
    EXPECT_EQ(api->GetProperty("testString"), FB::variant("abc"));
}

TEST_F(PluginObject, TheScriptingObjectOutlivesThePluginWithoutKeepingItAlive)
{
    FB::PluginCorePtr core = embed();
    auto api = boost::dynamic_pointer_cast<LumorraAPI>(core->getRootJSAPI());
    ASSERT_TRUE(api);
    EXPECT_TRUE(api->getPlugin());
    // The scripting object does not keep the plug-in alive, so dropping the only strong pointer
    // destroys it, as the live count of zero shows.
    core.reset();
    EXPECT_EQ(FB::PluginModule::livePlugins(), 0);
    try {
        api->getPlugin();
        FAIL() << "no script error";
    } catch (const FB::script_error& e) {
        EXPECT_STREQ(e.what(), "The plugin is invalid");
    }
    // Methods that do not need the plug-in still answer.
    EXPECT_EQ(api->Invoke("echo", {FB::variant(1)}), FB::variant(1));
}

TEST_F(PluginObject, WindowEventsReachTheHandlersOfTheirType)
{
    FB::PluginCorePtr core = embed();
    FB::PluginWindow window(0x1234, 320, 240);
    core->setWindow(&window);
    EXPECT_EQ(core->GetWindow(), &window);
    FB::MouseDownEvent down;
    FB::MouseMoveEvent move;
    FB::KeyDownEvent key;
    FB::RefreshEvent refresh;
    // Only the mouse-move and refresh events are reported handled; mouse-down and key-down are
    // not.
    EXPECT_FALSE(window.SendEvent(&down));
    EXPECT_TRUE(window.SendEvent(&move));
    EXPECT_FALSE(window.SendEvent(&key));
    EXPECT_TRUE(window.SendEvent(&refresh));
    // Only a window is a source the plug-in answers.
    FB::PluginEventSource other;
    EXPECT_FALSE(core->HandleEvent(&move, &other));
    // After clearWindow the window no longer reaches the plug-in, so even the move event handled
    // before is refused.
    core->clearWindow();
    EXPECT_EQ(core->GetWindow(), nullptr);
    EXPECT_FALSE(window.SendEvent(&move)) << "a detached plug-in gets no more events";
}

TEST_F(PluginObject, PluginPathIsThisBinary)
{
    auto core = boost::dynamic_pointer_cast<Lumorra>(embed());
    ASSERT_TRUE(core);
    std::string path = core->getPluginPath();
    EXPECT_TRUE(boost::filesystem::is_regular_file(path)) << path;
}

TEST_F(PluginObject, GlobalSetUpOnceAndTearDownAfterTheLastPluginIsReleased)
{
    // Repeated factory calls and getFactoryInstance answer the same pointer, and each createPlugin
    // makes a distinct object counted by livePlugins.
    EXPECT_EQ(FB::PluginModule::factory(), factory) << "one factory per process";
    EXPECT_EQ(FB::getFactoryInstance(), factory);
    FB::PluginCorePtr first = embed();
    FB::PluginCorePtr second = embed();
    EXPECT_NE(first, second);
    EXPECT_EQ(FB::PluginModule::livePlugins(), 2);

    // shutdown with two plug-ins alive leaves the module set up; teardown follows only the release
    // of the last one, here second.
    FB::PluginModule::shutdown();
    EXPECT_TRUE(FB::PluginModule::isInitialized()) << "torn down under live plug-ins";
    first.reset();
    EXPECT_TRUE(FB::PluginModule::isInitialized());
    second.reset();
    EXPECT_FALSE(FB::PluginModule::isInitialized());

    // A later first use sets up again.
    EXPECT_EQ(FB::PluginModule::factory(), factory);
    EXPECT_TRUE(FB::PluginModule::isInitialized());
}

}  // namespace

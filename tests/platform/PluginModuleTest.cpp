/*
 * Tests for the module lifetime. PluginModule::factory runs globalPluginInitialize on first use
 * and returns the factory from the supplied function. shutdown runs globalPluginDeinitialize, but
 * only once the last plug-in object from the factory is released. Counts is a single global that
 * every test here reads, and countingFactory always hands back one shared factory.
 */
#include <gtest/gtest.h>

#include <thread>

#include <boost/make_shared.hpp>

#include "FactoryBase.h"
#include "JSAPIAuto.h"
#include "PluginCore.h"
#include "PluginModule.h"

namespace {

struct Counts {
    int initialised = 0;
    int deinitialised = 0;
};
// One instance shared by all tests in this file, counting calls to the factory's global hooks.
Counts counts;

class BarePlugin : public FB::PluginCore {
public:
    bool HandleEvent(FB::PluginEvent*, FB::PluginEventSource*) override { return false; }
    FB::JSAPIPtr createJSAPI() override { return boost::make_shared<FB::JSAPIAuto>(); }
};

class CountingFactory : public FB::FactoryBase {
public:
    FB::PluginCorePtr createPlugin(const std::string&) override { return boost::make_shared<BarePlugin>(); }
    void globalPluginInitialize() override { ++counts.initialised; }
    void globalPluginDeinitialize() override { ++counts.deinitialised; }
    void getLoggingMethods(FB::LogMethodList&) override {}
    std::string getPluginName() override { return "Counting"; }
    std::string getPluginDescription(const std::string&) override { return ""; }
    std::string getMIMEDescription() override { return ""; }
};

FB::FactoryBasePtr countingFactory()
{
    // A function-local static, so every call returns the same pointer and results can be compared
    // with it.
    static FB::FactoryBasePtr factory = boost::make_shared<CountingFactory>();
    return factory;
}

TEST(PluginModule, SetUpOnceForManyUsersAndThreads)
{
    std::vector<std::thread> threads;
    std::vector<FB::FactoryBasePtr> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = FB::PluginModule::factory(&countingFactory); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& factory : seen)
        EXPECT_EQ(factory, countingFactory());
    EXPECT_EQ(counts.initialised, 1);
    FB::PluginModule::shutdown();
    // A second shutdown in a row must not deinitialise again.
    FB::PluginModule::shutdown();
    EXPECT_EQ(counts.deinitialised, 1);
}

TEST(PluginModule, TearDownWaitsForTheLastPluginObject)
{
    auto factory = FB::PluginModule::factory(&countingFactory);
    FB::PluginCorePtr first = factory->createPlugin("x");
    FB::PluginCorePtr second = factory->createPlugin("x");
    // Shutdown while plug-in objects are alive defers teardown until the last one is released,
    // even on another thread.
    FB::PluginModule::shutdown();
    EXPECT_EQ(counts.deinitialised, 0);
    first.reset();
    EXPECT_EQ(counts.deinitialised, 0);
    // Released on another thread, as a worker holding the last reference would.
    std::thread([&second] { second.reset(); }).join();
    EXPECT_EQ(counts.deinitialised, 1);
    EXPECT_FALSE(FB::PluginModule::isInitialized());

    // Using the library again sets it up again; a shutdown that a new first use
    // overtook is forgotten.
    FB::PluginModule::factory(&countingFactory);
    EXPECT_EQ(counts.initialised, 2);
    FB::PluginCorePtr third = factory->createPlugin("x");
    FB::PluginModule::shutdown();
    // This use comes after the shutdown request but before third is released, so releasing third
    // must not tear down.
    FB::PluginModule::factory(&countingFactory);
    third.reset();
    EXPECT_EQ(counts.deinitialised, 1);
    FB::PluginModule::shutdown();
    EXPECT_EQ(counts.deinitialised, 2);
}

TEST(PluginModule, NoFactoryMeansNoSetUp)
{
    // A factory function that returns null yields null and leaves the module uninitialised; the
    // following shutdown must do nothing.
    EXPECT_FALSE(FB::PluginModule::factory([] { return FB::FactoryBasePtr(); }));
    EXPECT_FALSE(FB::PluginModule::isInitialized());
    FB::PluginModule::shutdown();
}

}  // namespace

/*
 * Tests the plug-in factory's fixed identity, its parsing of MIME description lists, its two
 * logging methods and how it picks the log file path from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include <boost/filesystem.hpp>

#include "PluginFactory.h"

namespace {

TEST(PluginFactory, Identity)
{
    PluginFactory factory;
    EXPECT_EQ(factory.getPluginName(), "Lumorra");
    EXPECT_TRUE(factory.pluginGuiEnabled());
    std::string list = factory.getMIMEDescription();
    // MIME type ":" extensions (none) ":" description, entries ended by ";".
    EXPECT_TRUE(std::regex_match(list, std::regex(R"(application/x-lumorra::[^:;\n]+;)"))) << list;
    // The list holds one entry, the plug-in's MIME type with an empty extensions field and the
    // same text getPluginDescription gives; any other type gets an empty description.
    EXPECT_EQ(list, std::string("application/x-lumorra::") + PluginFactory::kDescription + ";");
    EXPECT_EQ(factory.getPluginDescription("application/x-lumorra"), PluginFactory::kDescription);
    EXPECT_NE(std::string(PluginFactory::kDescription).find("Lumorra"), std::string::npos);
    EXPECT_EQ(factory.getPluginDescription("video/mp4"), "");
    EXPECT_EQ(factory.getLogLevel(), FB::LogLevel_Info);
}

TEST(PluginFactory, MimeDescriptionListParsing)
{
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* list;
        Map expected;
    };
    // An entry ends at ';' or at the end of the text and needs at least three ':' fields; the
    // first is the type and the third the description, so 'a/b:x:desc:extra' keeps desc, two
    // fields are dropped and empty entries add nothing.
    const Case cases[] = {
        {"application/x-lumorra::Viewer;", {{"application/x-lumorra", "Viewer"}}},
        {"a/b::one;c/d:ext,e2:two;", {{"a/b", "one"}, {"c/d", "two"}}},
        {"a/b::no end", {{"a/b", "no end"}}},
        {"a/b:two pieces only;", {}},
        {"a/b:x:desc:extra;", {{"a/b", "desc"}}},
        {"", {}},
        {";;", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PluginFactory::parseMimeDescriptions(c.list), c.expected) << c.list;
}

TEST(PluginFactory, LoggingMethodsAreTheConsoleAndTheLogFile)
{
    ::setenv("LUMORRA_LOG_FILE", "/tmp/lumorra-test/Lumorra.log", 1);
    PluginFactory factory;
    FB::LogMethodList methods;
    factory.getLoggingMethods(methods);
    ASSERT_EQ(methods.size(), 2u);
    // The console entry comes first with an empty string, then the file entry carrying the path
    // from the environment variable.
    EXPECT_EQ(methods[0], FB::LogMethodList::value_type(FB::LogMethod_Console, ""));
    EXPECT_EQ(methods[1], FB::LogMethodList::value_type(FB::LogMethod_File, "/tmp/lumorra-test/Lumorra.log"));
}

TEST(PluginFactory, LogFileLivesInTheUsersStateDirectory)
{
    struct Case {
        std::optional<std::string> override_, state, home;
        std::string expected;
    };
    // The cases fix the order: a non-empty override wins, then an absolute XDG_STATE_HOME, then
    // HOME's .local/state, both with the same tail; an empty override counts as absent.
    const Case cases[] = {
        {"/x/my.log", "/state", "/home/u", "/x/my.log"},
        {std::nullopt, "/state", "/home/u", "/state/lumorra/Lumorra.log"},
        {"", "/state", "/home/u", "/state/lumorra/Lumorra.log"},
        // A relative XDG_STATE_HOME is invalid and ignored.
        {std::nullopt, "state", "/home/u", "/home/u/.local/state/lumorra/Lumorra.log"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/state/lumorra/Lumorra.log"},
    };
    auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    // All three variables are set or unset in every case, so nothing carries over from the
    // previous case.
    for (const Case& c : cases) {
        set("LUMORRA_LOG_FILE", c.override_);
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        EXPECT_EQ(PluginFactory::logFilePath(), c.expected);
    }
}

}  // namespace

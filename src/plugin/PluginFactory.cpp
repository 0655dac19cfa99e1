/*
 * Implements the framework's factory hooks. It keeps one shared factory, creates a new Lumorra per
 * element, and hands process-wide set-up and tear-down to Lumorra's static functions. It also
 * reports the plug-in's name, its MIME description and its logging.
 */
#include "PluginFactory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/make_shared.hpp>
#include <boost/thread/once.hpp>

#include "Lumorra.h"

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

namespace FB {

FactoryBasePtr getFactoryInstance()
{
    // A function-local static, built on the first call and returned to every later one.
    static FactoryBasePtr factory = boost::make_shared<PluginFactory>();
    return factory;
}

}  // namespace FB

FB::PluginCorePtr PluginFactory::createPlugin(const std::string&)
{
    return boost::make_shared<Lumorra>();
}

void PluginFactory::globalPluginInitialize()
{
    Lumorra::StaticInitialize();
}

void PluginFactory::globalPluginDeinitialize()
{
    Lumorra::StaticDeinitialize();
}

void PluginFactory::getLoggingMethods(FB::LogMethodList& methods)
{
    methods.emplace_back(FB::LogMethod_Console, std::string());
    methods.emplace_back(FB::LogMethod_File, logFilePath());
}

FB::LogLevel PluginFactory::getLogLevel()
{
    return FB::LogLevel_Info;
}

std::string PluginFactory::getPluginName()
{
    return kPluginName;
}

std::string PluginFactory::getMIMEDescription()
{
    // Produces "application/x-lumorra::<description>;". The empty middle field is why the parser
    // takes the third piece.
    return std::string(kMimeType) + "::" + kDescription + ";";
}

std::map<std::string, std::string> PluginFactory::parseMimeDescriptions(const std::string& list)
{
    std::map<std::string, std::string> descriptions;
    std::size_t start = 0;
    // The <= lets the text after the last ";" count as an entry. For "a::d;" the entries are
    // "a::d" and "", and "" yields a single piece, so it is skipped.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<std::string> pieces;
        std::size_t from = 0;
        for (;;) {
            std::size_t colon = entry.find(':', from);
            pieces.push_back(entry.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
            if (colon == std::string::npos)
                break;
            from = colon + 1;
        }
        // Traced: "a::d" splits into "a", "" and "d", so d is stored under a. Entries with fewer
        // than three pieces are dropped, and a later duplicate type overwrites an earlier one.
        if (pieces.size() > 2)
            descriptions[pieces[0]] = pieces[2];
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return descriptions;
}

std::string PluginFactory::getPluginDescription(const std::string& mimetype)
{
    try {
        static boost::once_flag once = BOOST_ONCE_INIT;
        static std::map<std::string, std::string> descriptions;
        // The list is parsed once per process. An unknown MIME type yields an empty string, and an
        // exception anywhere in here yields "Unknown Description".
        boost::call_once(once, [this] { descriptions = parseMimeDescriptions(getMIMEDescription()); });
        auto found = descriptions.find(mimetype);
        return found == descriptions.end() ? std::string() : found->second;
    } catch (...) {
        return "Unknown Description";
    }
}

bool PluginFactory::pluginGuiEnabled()
{
    return true;
}

std::string PluginFactory::logFilePath()
{
    std::string chosen = environment("LUMORRA_LOG_FILE");
    if (!chosen.empty())
        return chosen;
    // A relative XDG_STATE_HOME is invalid and ignored.
    std::string state = environment("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') {
        std::string home = environment("HOME");
        // A relative HOME is ignored as well, and the password entry's home directory, then /tmp,
        // is used instead. For example, HOME=/home/u with no XDG_STATE_HOME gives
        // /home/u/.local/state/lumorra/Lumorra.log.
        if (home.empty() || home[0] != '/') {
            struct passwd* entry = ::getpwuid(::geteuid());
            home = entry && entry->pw_dir ? entry->pw_dir : "/tmp";
        }
        state = home + "/.local/state";
    }
    return state + "/lumorra/Lumorra.log";
}

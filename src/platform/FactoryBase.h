#pragma once
#include <string>
#include <utility>
#include <vector>

#include "FBForward.h"

namespace FB {

// Where the framework log writes.
enum LogMethod { LogMethod_Console = 1, LogMethod_File = 2 };
// Levels of the framework log.
enum LogLevel { LogLevel_Trace = 1, LogLevel_Debug = 2, LogLevel_Info = 4, LogLevel_Warn = 8, LogLevel_Error = 16 };
using LogMethodList = std::vector<std::pair<LogMethod, std::string>>;

// What the framework needs from a plug-in library: the plug-in objects, the
// process-wide set-up and tear-down, the log set-up and the identity.
class FactoryBase {
public:
    virtual ~FactoryBase();

    virtual PluginCorePtr createPlugin(const std::string& mimetype) = 0;
    virtual void globalPluginInitialize() {}
    virtual void globalPluginDeinitialize() {}
    virtual void getLoggingMethods(LogMethodList& methods);
    virtual LogLevel getLogLevel();

    virtual std::string getPluginName() = 0;
    virtual std::string getPluginDescription(const std::string& mimetype) = 0;
    // Entries "MIME type:extensions:description", separated by ";".
    virtual std::string getMIMEDescription() = 0;
    virtual bool pluginGuiEnabled() { return true; }
};

// Made by the plug-in library: its single factory.
FactoryBasePtr getFactoryInstance();

}  // namespace FB

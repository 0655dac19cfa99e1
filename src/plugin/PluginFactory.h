#pragma once
#include <map>
#include <string>

#include "FactoryBase.h"

// The plug-in library's factory: one per process, making one Lumorra per
// embedded element, setting up and tearing down what the process shares, and
// giving the plug-in's identity.
class PluginFactory : public FB::FactoryBase {
public:
    static constexpr const char* kPluginName = "Lumorra";
    static constexpr const char* kMimeType = "application/x-lumorra";
    // One line without ":" or ";", which separate the MIME description list.
    static constexpr const char* kDescription = "Lumorra video-surveillance viewer for archive playback and live cameras";

    FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
    void globalPluginInitialize() override;
    void globalPluginDeinitialize() override;
    void getLoggingMethods(FB::LogMethodList& methods) override;
    FB::LogLevel getLogLevel() override;

    std::string getPluginName() override;
    std::string getPluginDescription(const std::string& mimetype) override;
    std::string getMIMEDescription() override;
    bool pluginGuiEnabled() override;

    // The MIME description list parsed into MIME type -> description: each
    // ";"-separated entry cut at ":", the third piece stored under the first.
    static std::map<std::string, std::string> parseMimeDescriptions(const std::string& list);

    // The framework log's file: $LUMORRA_LOG_FILE when set, else "Lumorra.log"
    // in the "lumorra" folder of the user's state directory ($XDG_STATE_HOME,
    // else ~/.local/state).
    static std::string logFilePath();
};

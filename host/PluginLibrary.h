#pragma once
#include <string>

#include "PluginEntry.h"

// The plug-in library, loaded with dlopen and reached through its two entry
// points.
class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // False with error() set when the library or an entry point is missing.
    bool load(const std::string& path);
    FB::FactoryBase* factory();
    // Shuts the library down and unloads it; false when dlclose failed.
    bool unload();
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    LumorraGetFactoryFunction getFactory_ = nullptr;
    LumorraShutdownFunction shutdown_ = nullptr;
    std::string error_;
};

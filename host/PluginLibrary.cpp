/*
 * Opens the plug-in library, resolves its factory and shutdown entry points, and closes it again,
 * calling shutdown before dlclose.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

PluginLibrary::~PluginLibrary()
{
    unload();
}

bool PluginLibrary::load(const std::string& path)
{
    // Loading again first shuts down and closes any library already held.
    unload();
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* text = ::dlerror();
        error_ = text ? text : "dlopen failed";
        return false;
    }
    getFactory_ = reinterpret_cast<LumorraGetFactoryFunction>(::dlsym(handle_, "lumorra_get_factory"));
    shutdown_ = reinterpret_cast<LumorraShutdownFunction>(::dlsym(handle_, "lumorra_shutdown"));
    if (!getFactory_ || !shutdown_) {
        error_ = "the library lacks the plug-in entry points";
        ::dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

FB::FactoryBase* PluginLibrary::factory()
{
    return getFactory_ ? getFactory_() : nullptr;
}

bool PluginLibrary::unload()
{
    if (!handle_)
        return true;
    if (shutdown_)
        shutdown_();
    int closed = ::dlclose(handle_);
    // The handle is cleared even when dlclose fails, so a second unload only returns true.
    handle_ = nullptr;
    getFactory_ = nullptr;
    shutdown_ = nullptr;
    if (closed != 0) {
        const char* text = ::dlerror();
        error_ = text ? text : "dlclose failed";
        return false;
    }
    return true;
}

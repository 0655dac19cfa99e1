/*
 * Keeps the process-wide factory and a count of live plug-in objects under one mutex. Set-up
 * happens on the first factory use. Shutdown tears down at once when the count is zero; otherwise
 * it marks itself pending, and pluginReleased tears down when the count reaches zero. The
 * tear-down runs outside the lock.
 */
#include "PluginModule.h"

#include <mutex>

#include "FactoryBase.h"
#include "Log.h"

namespace FB {

namespace {

struct ModuleState {
    std::mutex mutex;
    FactoryBasePtr factory;  // set while initialised
    bool shutdownPending = false;
    int live = 0;
};

ModuleState& state()
{
    static ModuleState value;
    return value;
}

void tearDown(const FactoryBasePtr& factory)
{
    if (!factory)
        return;
    try {
        factory->globalPluginDeinitialize();
    } catch (...) {
    }
    Log::stopLogging();
}

}  // namespace

FactoryBasePtr PluginModule::factory(FactoryBasePtr (*getFactory)())
{
    ModuleState& module = state();
    std::lock_guard<std::mutex> lock(module.mutex);
    // A new use cancels a shutdown still waiting for objects to go.
    module.shutdownPending = false;
    if (module.factory)
        return module.factory;
    FactoryBasePtr made = getFactory ? getFactory() : FactoryBasePtr();
    if (!made)
        return made;
    LogMethodList methods;
    made->getLoggingMethods(methods);
    Log::initLogging(methods, made->getLogLevel());
    // The factory is stored only after set-up; if this throws, the exception passes out and the
    // next call tries set-up again.
    made->globalPluginInitialize();
    module.factory = made;
    return made;
}

void PluginModule::shutdown()
{
    FactoryBasePtr factory;
    {
        ModuleState& module = state();
        std::lock_guard<std::mutex> lock(module.mutex);
        if (!module.factory)
            return;
        if (module.live > 0) {
            module.shutdownPending = true;
            return;
        }
        // Taken out under the lock but torn down after it is released, so the tear-down does not
        // run while holding this mutex.
        factory.swap(module.factory);
    }
    tearDown(factory);
}

bool PluginModule::isInitialized()
{
    ModuleState& module = state();
    std::lock_guard<std::mutex> lock(module.mutex);
    return bool(module.factory);
}

int PluginModule::livePlugins()
{
    ModuleState& module = state();
    std::lock_guard<std::mutex> lock(module.mutex);
    return module.live;
}

void PluginModule::pluginCreated()
{
    ModuleState& module = state();
    std::lock_guard<std::mutex> lock(module.mutex);
    ++module.live;
}

void PluginModule::pluginReleased()
{
    FactoryBasePtr factory;
    {
        ModuleState& module = state();
        std::lock_guard<std::mutex> lock(module.mutex);
        // The count never goes below zero.
        if (module.live > 0)
            --module.live;
        if (module.live == 0 && module.shutdownPending) {
            module.shutdownPending = false;
            factory.swap(module.factory);
        }
    }
    tearDown(factory);
}

}  // namespace FB

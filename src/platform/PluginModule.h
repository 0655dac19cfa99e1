#pragma once
#include "FBForward.h"
#include "FactoryBase.h"

namespace FB {

// Process-wide life of a plug-in library. The first use of the factory sets
// the framework log up from the factory and runs its global set-up; shutdown
// runs the global tear-down once, at once when no plug-in object is alive,
// otherwise when the last one is released. A later first use sets up again.
class PluginModule {
public:
    // Any thread. Null when the library has no factory. The factory comes
    // from the library's getFactoryInstance, named at the call site so that
    // programs using other parts of this layer need none.
    static FactoryBasePtr factory(FactoryBasePtr (*getFactory)() = &getFactoryInstance);
    static void shutdown();
    static bool isInitialized();
    static int livePlugins();

    // Called by every plug-in object as it is made and released.
    static void pluginCreated();
    static void pluginReleased();
};

}  // namespace FB

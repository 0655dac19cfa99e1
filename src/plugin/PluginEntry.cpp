/*
 * Both entry points catch every exception so none crosses the C boundary; a failed factory lookup
 * returns null.
 */
#include "PluginEntry.h"

#include "FactoryBase.h"
#include "PluginModule.h"

extern "C" {

__attribute__((visibility("default"))) FB::FactoryBase* lumorra_get_factory(void) noexcept
{
    try {
        return FB::PluginModule::factory().get();
    } catch (...) {
        return nullptr;
    }
}

__attribute__((visibility("default"))) void lumorra_shutdown(void) noexcept
{
    try {
        FB::PluginModule::shutdown();
    } catch (...) {
    }
}

}

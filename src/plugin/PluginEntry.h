#pragma once
// The two C entry points of npLumorra.so that the host looks up with dlsym.

namespace FB {
class FactoryBase;
}  // namespace FB

extern "C" {
// The library's factory, with the process-wide set-up done on the first call;
// valid until lumorra_shutdown's tear-down. Null on failure.
FB::FactoryBase* lumorra_get_factory(void) noexcept;
// Tears the process-wide set-up down once, now or when the last plug-in
// object is released. A host calls it before unloading the library, after
// releasing every object it got from it: the framework log's appenders are
// code of this library.
void lumorra_shutdown(void) noexcept;
}

using LumorraGetFactoryFunction = FB::FactoryBase* (*)();
using LumorraShutdownFunction = void (*)();

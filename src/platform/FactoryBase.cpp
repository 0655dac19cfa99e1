/*
 * Default log set-up: one console method with an empty string, level info.
 */
#include "FactoryBase.h"

namespace FB {

FactoryBase::~FactoryBase() = default;

void FactoryBase::getLoggingMethods(LogMethodList& methods)
{
    methods.emplace_back(LogMethod_Console, std::string());
}

LogLevel FactoryBase::getLogLevel()
{
    return LogLevel_Info;
}

}  // namespace FB

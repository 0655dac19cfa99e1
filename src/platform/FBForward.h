/*
 * Forward declarations of the framework classes, plus the shared-pointer, weak-pointer and
 * container aliases built on them, so headers can name these types without their definitions.
 */
#pragma once
// Pointer names shared by the plug-in framework layer (namespace FB).
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace FB {

class variant;
class JSAPI;
class JSObject;
class BrowserHost;
class PluginCore;
class PluginWindow;
class FactoryBase;

using VariantList = std::vector<variant>;
using VariantMap = std::map<std::string, variant>;
using JSAPIPtr = boost::shared_ptr<JSAPI>;
using JSAPIWeakPtr = boost::weak_ptr<JSAPI>;
using JSObjectPtr = boost::shared_ptr<JSObject>;
using BrowserHostPtr = boost::shared_ptr<BrowserHost>;
using PluginCorePtr = boost::shared_ptr<PluginCore>;
using FactoryBasePtr = boost::shared_ptr<FactoryBase>;

}  // namespace FB

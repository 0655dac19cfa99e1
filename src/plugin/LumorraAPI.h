#pragma once
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "JSAPIAuto.h"

class Lumorra;

// The plug-in's scripting object: what page script sees of the element.
class LumorraAPI : public FB::JSAPIAuto {
public:
    LumorraAPI(const boost::shared_ptr<Lumorra>& plugin, const FB::BrowserHostPtr& host);
    ~LumorraAPI() override;

    // The plug-in object; throws FB::script_error "The plugin is invalid" when
    // it is gone.
    boost::shared_ptr<Lumorra> getPlugin();

    FB::variant echo(const FB::variant& value);
    void testEvent(const FB::variant& value);
    FB::VariantList GetVersionInfo();

    std::string get_testString();
    void set_testString(const std::string& value);
    std::string get_version();

    // Any thread.
    void fire_onplugin_version();

    // "1", "2", "9", "1" joined by "-".
    static std::string versionText();

private:
    boost::weak_ptr<Lumorra> plugin_;
    FB::BrowserHostPtr host_;
    std::string testString_;
};

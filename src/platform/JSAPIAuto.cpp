/*
 * Dispatches script calls through name-keyed maps of registered members. Invoke and SetProperty
 * turn a bad_argument from the wrapped function into a script_error carrying the member name; an
 * unknown name or a missing setter is a script_error too. Events are only names kept in
 * registration order.
 */
#include "JSAPIAuto.h"

namespace FB {

JSAPIAuto::JSAPIAuto() = default;

JSAPIAuto::~JSAPIAuto() = default;

void JSAPIAuto::registerMethod(const std::string& name, Method method)
{
    // Registering a name again replaces the earlier method.
    methods_[name] = std::move(method);
}

void JSAPIAuto::registerProperty(const std::string& name, Getter getter, Setter setter)
{
    properties_[name] = Property{std::move(getter), std::move(setter)};
}

void JSAPIAuto::registerEvent(const std::string& name)
{
    if (!HasEvent(name))
        events_.push_back(name);
}

bool JSAPIAuto::HasMethod(const std::string& name) const
{
    return methods_.count(name) != 0;
}

bool JSAPIAuto::HasProperty(const std::string& name) const
{
    return properties_.count(name) != 0;
}

bool JSAPIAuto::HasEvent(const std::string& name) const
{
    for (const std::string& event : events_)
        if (event == name)
            return true;
    return false;
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args)
{
    auto found = methods_.find(name);
    if (found == methods_.end())
        throw script_error("No method named " + name);
    try {
        return found->second(args);
    } catch (const bad_argument& e) {
        // Index 0 marks a count error, since arguments count from 1: for a method play, too many
        // arguments read "play expects 1 argument, got 2", while a bad first argument reads "play:
        // argument 1: " followed by the conversion message.
        if (e.index() == 0)
            throw script_error(name + " " + e.what());
        throw script_error(name + ": argument " + std::to_string(e.index()) + ": " + e.what());
    }
}

variant JSAPIAuto::GetProperty(const std::string& name)
{
    auto found = properties_.find(name);
    if (found == properties_.end())
        throw script_error("No property named " + name);
    return found->second.getter();
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value)
{
    auto found = properties_.find(name);
    if (found == properties_.end())
        throw script_error("No property named " + name);
    if (!found->second.setter)
        throw script_error("Property " + name + " is read-only");
    try {
        found->second.setter(value);
    } catch (const bad_argument& e) {
        throw script_error(name + ": " + e.what());
    }
}

// Methods come first, then properties, each group in map order; a name registered as both appears
// twice, and events are not listed.
std::vector<std::string> JSAPIAuto::getMemberNames() const
{
    std::vector<std::string> names;
    for (const auto& method : methods_)
        names.push_back(method.first);
    for (const auto& property : properties_)
        names.push_back(property.first);
    return names;
}

}  // namespace FB

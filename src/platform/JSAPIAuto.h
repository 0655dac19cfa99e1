/*
 * Declares the name-keyed scripting object and the templates that wrap member functions for it.
 * make_method, make_getter and make_setter each capture a raw object pointer and a member pointer
 * in a std::function. callConverted checks the argument count, converts each variant to the
 * parameter's decayed type and calls the member. It turns conversion failures into a bad_argument
 * with a 1-based index, which Invoke and SetProperty then report as a script_error.
 */
#pragma once
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "JSAPI.h"
#include "bad_argument.h"
#include "script_error.h"

namespace FB {

// A scripting object whose methods, properties and events are registered by
// name. Arguments are converted from script values to the declared types; a
// wrong argument count or a failed conversion is a script_error naming the
// member and the argument.
class JSAPIAuto : public JSAPI {
public:
    using Method = std::function<variant(const VariantList&)>;
    using Getter = std::function<variant()>;
    using Setter = std::function<void(const variant&)>;

    JSAPIAuto();
    ~JSAPIAuto() override;

    bool HasMethod(const std::string& name) const override;
    variant Invoke(const std::string& name, const VariantList& args) override;
    bool HasProperty(const std::string& name) const override;
    variant GetProperty(const std::string& name) override;
    void SetProperty(const std::string& name, const variant& value) override;
    std::vector<std::string> getMemberNames() const override;

    bool HasEvent(const std::string& name) const;
    const std::vector<std::string>& getEventNames() const { return events_; }

    // Wraps a member function: checks the argument count and converts each
    // argument to the declared type.
    template <class C, class R, class... A>
    static Method make_method(C* object, R (C::*function)(A...));
    template <class C, class R, class... A>
    static Method make_method(C* object, R (C::*function)(A...) const);
    template <class C, class R>
    static Getter make_getter(C* object, R (C::*function)());
    template <class C, class R>
    static Getter make_getter(C* object, R (C::*function)() const);
    template <class C, class A>
    static Setter make_setter(C* object, void (C::*function)(A));

protected:
    void registerMethod(const std::string& name, Method method);
    // Without a setter the property is read-only, and SetProperty throws.
    void registerProperty(const std::string& name, Getter getter, Setter setter = Setter());
    void registerEvent(const std::string& name);

private:
    struct Property {
        Getter getter;
        Setter setter;
    };
    std::map<std::string, Method> methods_;
    std::map<std::string, Property> properties_;
    std::vector<std::string> events_;

    template <class R, class... A, class Call, std::size_t... I>
    static variant callConverted(const Call& call, const VariantList& args, std::index_sequence<I...>);
};

template <class R, class... A, class Call, std::size_t... I>
variant JSAPIAuto::callConverted(const Call& call, const VariantList& args, std::index_sequence<I...>)
{
    // The count is checked before any conversion, with index 0 standing for the whole call; two
    // parameters and three arguments give "expects 2 arguments, got 3".
    if (args.size() != sizeof...(A))
        throw bad_argument(0, "expects " + std::to_string(sizeof...(A)) +
                           (sizeof...(A) == 1 ? " argument, got " : " arguments, got ") +
                           std::to_string(args.size()));
    // Unused when there are no parameters, since the expansion below is then empty. The index
    // arrives as an integral_constant and the type as a type_identity tag, so each element of the
    // expansion picks its argument and target type at compile time.
    [[maybe_unused]] auto convert = [&args](auto index, auto type) {
        using T = typename decltype(type)::type;
        try {
            return args[decltype(index)::value].template convert_cast<T>();
        } catch (const bad_variant_cast& e) {
            // Reported 1-based: a failure on args[0] becomes bad_argument(1, ...).
            throw bad_argument(decltype(index)::value + 1, e.what());
        }
    };
    // Converted in order, before the call.
    std::tuple<std::decay_t<A>...> converted{
        convert(std::integral_constant<std::size_t, I>(), std::type_identity<std::decay_t<A>>())...};
    // A void member yields an empty variant; any other result is wrapped in a variant.
    if constexpr (std::is_void_v<R>) {
        call(std::get<I>(converted)...);
        return variant();
    } else {
        return variant(call(std::get<I>(converted)...));
    }
}

template <class C, class R, class... A>
JSAPIAuto::Method JSAPIAuto::make_method(C* object, R (C::*function)(A...))
{
    return [object, function](const VariantList& args) {
        // The tuple elements reach the member as lvalues; the object pointer is not owned, so the
        // object must outlive the returned Method.
        return callConverted<R, A...>(
            [object, function](auto&&... converted) -> decltype(auto) {
                return (object->*function)(std::forward<decltype(converted)>(converted)...);
            },
            args, std::index_sequence_for<A...>());
    };
}

template <class C, class R, class... A>
JSAPIAuto::Method JSAPIAuto::make_method(C* object, R (C::*function)(A...) const)
{
    return [object, function](const VariantList& args) {
        // A pointer to a const member function is a distinct type, hence this second overload with
        // the same body.
        return callConverted<R, A...>(
            [object, function](auto&&... converted) -> decltype(auto) {
                return (object->*function)(std::forward<decltype(converted)>(converted)...);
            },
            args, std::index_sequence_for<A...>());
    };
}

template <class C, class R>
JSAPIAuto::Getter JSAPIAuto::make_getter(C* object, R (C::*function)())
{
    // A getter takes no arguments, so nothing is converted; the result is wrapped as returned.
    return [object, function]() { return variant((object->*function)()); };
}

template <class C, class R>
JSAPIAuto::Getter JSAPIAuto::make_getter(C* object, R (C::*function)() const)
{
    return [object, function]() { return variant((object->*function)()); };
}

template <class C, class A>
JSAPIAuto::Setter JSAPIAuto::make_setter(C* object, void (C::*function)(A))
{
    return [object, function](const variant& value) {
        // A bad_argument thrown by the setter passes through unchanged; only a failed conversion
        // of the value becomes index 1, which SetProperty reports as "name: message".
        try {
            (object->*function)(value.template convert_cast<std::decay_t<A>>());
        } catch (const bad_argument&) {
            throw;
        } catch (const bad_variant_cast& e) {
            throw bad_argument(1, e.what());
        }
    };
}

}  // namespace FB

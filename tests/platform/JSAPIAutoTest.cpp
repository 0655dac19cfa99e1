/*
 * Tests for the automatic scripting object. Methods and properties are registered with typed C++
 * callbacks, and Invoke, GetProperty and SetProperty convert each script variant to the declared
 * parameter type before calling them. SampleAPI records what each callback received in public
 * fields, so the tests can check the converted values. scriptError turns a thrown script_error
 * into its message so that error texts can be compared directly.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <boost/make_shared.hpp>

#include "JSAPIAuto.h"

namespace {

// A scripting object with the argument shapes page methods use.
class SampleAPI : public FB::JSAPIAuto {
public:
    SampleAPI()
    {
        // Each name maps to a wrapper built from the member pointer; its parameter count and types
        // drive the argument checks and conversions the tests below expect.
        registerMethod("Seek", make_method(this, &SampleAPI::Seek));
        registerMethod("SetWindowSize", make_method(this, &SampleAPI::SetWindowSize));
        registerMethod("ChangeSource", make_method(this, &SampleAPI::ChangeSource));
        registerMethod("Fail", make_method(this, &SampleAPI::Fail));
        registerProperty("name", make_getter(this, &SampleAPI::getName), make_setter(this, &SampleAPI::setName));
        registerProperty("size", make_getter(this, &SampleAPI::getSize), make_setter(this, &SampleAPI::setSize));
        // Registered with a getter only, so writing "version" must throw a script_error.
        registerProperty("version", make_getter(this, &SampleAPI::getName));
    }
    bool Seek(int seconds)
    {
        lastSeek = seconds;
        // Returns false so the test can see the method's result come back through Invoke as a
        // variant.
        return false;
    }
    void SetWindowSize(int x, int y, int width, int height) { area = {x, y, width, height}; }
    void ChangeSource(const std::string& text) { source = text; }
    void Fail() { throw FB::script_error("The plugin is invalid"); }
    std::string getName() const { return name; }
    void setName(const std::string& value) { name = value; }
    int getSize() const { return size; }
    void setSize(int value) { size = value; }

    int lastSeek = -1;
    std::vector<int> area;
    std::string source, name = "n";
    int size = 0;
};

// Returns the script_error message, or "no error" if the call succeeds; any other exception type
// propagates to the test.
std::string scriptError(FB::JSAPI& api, const std::string& method, const FB::VariantList& args)
{
    try {
        api.Invoke(method, args);
    } catch (const FB::script_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(JSAPIAuto, ConvertsArgumentsToTheDeclaredTypes)
{
    auto api = boost::make_shared<SampleAPI>();
    // 12.8 reaches Seek as 12. In the next call "0" becomes 0, 640.0 becomes 640 and true becomes
    // 1, giving {0, 0, 640, 1}.
    EXPECT_EQ(api->Invoke("Seek", {FB::variant(12.8)}), FB::variant(false));
    EXPECT_EQ(api->lastSeek, 12);
    api->Invoke("SetWindowSize", {FB::variant(0), FB::variant("0"), FB::variant(640.0), FB::variant(true)});
    EXPECT_EQ(api->area, (std::vector<int>{0, 0, 640, 1}));
    api->Invoke("ChangeSource", {FB::variant(7)});
    EXPECT_EQ(api->source, "7");
}

TEST(JSAPIAuto, BadCallsAreScriptErrorsThatSayWhatWasWrong)
{
    auto api = boost::make_shared<SampleAPI>();
    EXPECT_EQ(scriptError(*api, "Seek", {}), "Seek expects 1 argument, got 0");
    EXPECT_EQ(scriptError(*api, "Seek", {FB::variant(1), FB::variant(2)}), "Seek expects 1 argument, got 2");
    // Messages name the method and, for conversion failures, the 1-based argument position and the
    // offending value; a too-large double is shown with all its digits next to the int range.
    EXPECT_EQ(scriptError(*api, "SetWindowSize", {FB::variant(1)}), "SetWindowSize expects 4 arguments, got 1");
    EXPECT_EQ(scriptError(*api, "Seek", {FB::variant("ten")}),
              "Seek: argument 1: cannot convert \"ten\" to an integer");
    EXPECT_EQ(scriptError(*api, "SetWindowSize",
                          {FB::variant(0), FB::variant(0), FB::variant(1e12), FB::variant(0)}),
              "SetWindowSize: argument 3: 1000000000000 is out of range for an integer (-2147483648 to 2147483647)");
    EXPECT_EQ(scriptError(*api, "ChangeSource", {FB::variant::null()}),
              "ChangeSource: argument 1: cannot convert null to a text");
    EXPECT_EQ(scriptError(*api, "Play", {}), "No method named Play");
    // What the method itself reports passes through unchanged.
    EXPECT_EQ(scriptError(*api, "Fail", {}), "The plugin is invalid");
    // Every Seek call above failed before reaching the method, so the initial -1 is untouched.
    EXPECT_EQ(api->lastSeek, -1) << "a failed conversion must not reach the method";
}

TEST(JSAPIAuto, PropertiesReadWriteAndReadOnly)
{
    auto api = boost::make_shared<SampleAPI>();
    api->SetProperty("name", FB::variant("abc"));
    EXPECT_EQ(api->GetProperty("name"), FB::variant("abc"));
    api->SetProperty("size", FB::variant("12"));
    EXPECT_EQ(api->GetProperty("size"), FB::variant(12));
    try {
        api->SetProperty("size", FB::variant("big"));
        FAIL();
    } catch (const FB::script_error& e) {
        EXPECT_STREQ(e.what(), "size: cannot convert \"big\" to an integer");
    }
    EXPECT_THROW(api->SetProperty("version", FB::variant("x")), FB::script_error);
    EXPECT_THROW(api->GetProperty("nothing"), FB::script_error);
    EXPECT_THAT(api->getMemberNames(), ::testing::IsSupersetOf({"Seek", "name", "version"}));
}

}  // namespace

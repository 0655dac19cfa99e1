/*
 * Checks CKeyValue from the outside: how it splits text into pairs, how it finds keys, how it
 * converts integers and how it decodes URL escapes. Each test builds its own objects, so nothing
 * carries over between cases.
 */
#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include "CKeyValue.h"

TEST(KeyValue, PairsAndTypedLookups)
{
    // Keys match without regard to case: "name" and "Type" find the pairs written as "Name" and
    // "TYPE".
    CKeyValue kv("Name=Cam1&TYPE=3");
    EXPECT_EQ(kv.get("name"), "Cam1");
    EXPECT_EQ(kv.getInt("Type", 0), 3);
    EXPECT_EQ(kv.getInt("missing", 7), 7);
    EXPECT_EQ(kv.get("missing", "dflt"), "dflt");
    // A lookup with no default throws for a missing key, and the message is the key exactly as
    // asked, here "Missing".
    try {
        kv.get("Missing");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Missing");
    }
}

TEST(KeyValue, Parsing)
{
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {"GET /a/b HTTP/1.1\r\nHost: x",
         {{"http_method", "GET"}, {"http_path", "/a/b"}, {"http_version", "HTTP/1.1"}, {"host", " x"}}},
        {"GET /a", {}},
        {"POST  /p   HTTP/1.0", {{"http_method", "POST"}, {"http_path", "/p"}, {"http_version", "HTTP/1.0"}}},
        {"a=b:c", {{"a", "b"}}},
        {"url=http://h", {{"url", "http"}}},
        {"&&a==1&&\n\nB::2&", {{"a", "1"}, {"b", "2"}}},
        // Empty values are values; only empty pieces between "&" and line
        // breaks are skipped.
        {"lonely&x=", {{"x", ""}}},
        {"x=&Y:&z=:", {{"x", ""}, {"y", ""}, {"z", ""}}},
        {"=v", {{"", "v"}}},
        {"a=&&&b=2\r\n", {{"a", ""}, {"b", "2"}}},
        {"a=b=", {{"a", "b"}}},
        {" GET /a HTTP/1.1", {}},  // four words, the first one empty
        {"", {}},
    };
    // Each case is compared as a whole map, so an extra or missing pair fails just as a wrong
    // value does; the text is printed to name the failing case.
    for (const Case& c : cases) {
        CKeyValue kv(c.text);
        std::map<std::string, std::string> expect(c.pairs.begin(), c.pairs.end());
        EXPECT_EQ(kv.pairs(), expect) << c.text;
    }
}

TEST(KeyValue, IntegerConversion)
{
    // "  42" converts but "42 " throws: leading blanks are accepted and trailing ones are not, and
    // 99999999999 does not fit the integer type.
    CKeyValue kv("a=  42&b=42 &c=x1&d=99999999999&e=-5");
    EXPECT_EQ(kv.getInt("a", 0), 42);
    EXPECT_THROW(kv.getInt("b", 0), boost::bad_lexical_cast);
    EXPECT_THROW(kv.getInt("c", 0), boost::bad_lexical_cast);
    EXPECT_THROW(kv.getInt("d", 0), boost::bad_lexical_cast);
    EXPECT_EQ(kv.getInt("e", 0), -5);
}

TEST(KeyValue, UrlDecoding)
{
    struct Case {
        const char* stored;
        const char* decoded;
    } cases[] = {
        {"a%20b+c", "a b c"},
        {"plain", "plain"},
        {"end%", "end%"},
        {"end%4", "end%4"},
        {"%4g%zz%", "%4g%zz%"},
        {"%41%6a%6A", "Ajj"},
        {"%%41", "%A"},
    };
    // Stored raw through set, then read through getDecoded under a key of another case. "%%41"
    // gives "%A": the first "%" is not followed by two hex digits, so it stays, and "%41" then
    // decodes.
    for (const Case& c : cases) {
        CKeyValue kv;
        kv.set("k", c.stored);
        EXPECT_EQ(kv.getDecoded("K", "none"), std::string(c.decoded)) << c.stored;
    }
    CKeyValue kv;
    kv.set("zero", std::string("%00x"));
    EXPECT_EQ(kv.getDecoded("zero", ""), std::string("\0x", 2));
    EXPECT_EQ(kv.getDecoded("missing", "a%20b"), "a%20b");  // the default is not decoded
}

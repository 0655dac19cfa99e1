/*
 * Checks UrlText's percent-encoding by round trips through CKeyValue::urlDecode, and its checks of
 * host names and port numbers.
 */
#include <gtest/gtest.h>

#include "CKeyValue.h"
#include "UrlText.h"

using ZOR::UrlText;

// Letters, digits, "-", "_", ".", "~" and ":" stay as they are and a space becomes "+". Every
// other byte becomes "%" and two upper-case hex digits, NUL and line breaks included.
TEST(UrlText, EncodesValuesSoTheyDecodeBack)
{
    struct Case {
        std::string value;
        std::string encoded;
    } cases[] = {
        {"Lobby-1_cam.x~", "Lobby-1_cam.x~"},  // safe text stays as it is
        {"2012-03-04T05:06:07.250000", "2012-03-04T05:06:07.250000"},
        {"Front door", "Front+door"},
        {"a+b", "a%2Bb"},
        {"a&b=c", "a%26b%3Dc"},
        {"#1 100%", "%231+100%25"},
        {"site/cam?x", "site%2Fcam%3Fx"},
        {"Kamera \xC3\xBC\xE2\x82\xAC", "Kamera+%C3%BC%E2%82%AC"},
        {std::string("nul\0cr\r\nlf", 10), "nul%00cr%0D%0Alf"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlText::encode(c.value), c.encoded);
        EXPECT_EQ(CKeyValue::urlDecode(UrlText::encode(c.value)), c.value);
    }
}

TEST(UrlText, HostsAndPorts)
{
    // Bare and bracketed IPv6 forms and a trailing dot pass. User info, paths, queries, fragments,
    // schemes, spaces, escapes, empty labels and labels that start or end with "-" fail.
    for (const char* good : {"localhost", "archive.example.com", "10.0.0.5", "a-b.c", "example.com.", "::1", "[::1]",
                             "fe80::1", "x"})
        EXPECT_TRUE(UrlText::validHost(good)) << good;
    for (const char* bad : {"", "user:pw@host", "host/path", "host?x", "host#x", "-lead.com", "trail-.com", "a..b",
                            "host name", "host\r\nX: y", "[::1", "http://host", "h%20"})
        EXPECT_FALSE(UrlText::validHost(bad)) << bad;
    // A label of 64 characters is refused and one of 63 is accepted.
    EXPECT_FALSE(UrlText::validHost(std::string(64, 'a')));
    EXPECT_TRUE(UrlText::validHost(std::string(63, 'a')));
    // urlHost brackets a bare IPv6 address once and leaves a bracketed address or an IPv4 address
    // as it is.
    EXPECT_EQ(UrlText::urlHost("::1"), "[::1]");
    EXPECT_EQ(UrlText::urlHost("[::1]"), "[::1]");
    EXPECT_EQ(UrlText::urlHost("10.0.0.5"), "10.0.0.5");
    for (int port : {1, 80, 65535})
        EXPECT_TRUE(UrlText::validPort(port));
    for (int port : {0, -1, 65536, -30000})
        EXPECT_FALSE(UrlText::validPort(port));
}

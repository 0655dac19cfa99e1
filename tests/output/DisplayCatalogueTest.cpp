// Which display back-end the environment chooses per playback mode, and what
// a player gets for each id.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "DisplayCatalogue.h"
#include "VideoD3D.h"
#include "VideoGLFW.h"
#include "VideoSDL.h"
#include "VideoSFML.h"

using namespace ZOR_Player;

namespace {

const char* const kVariables[] = {"ZOR_SFML_LIVE",  "ZOR_DX_LIVE",      "ZOR_GLFW_LIVE",
                                  "ZOR_DX_ARCHIVE", "ZOR_SFML_ARCHIVE", "ZOR_GLFW_ARCHIVE"};

class DisplayChoice : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        for (const char* name : kVariables)
            ::unsetenv(name);
    }
};

}  // namespace

// Each mode tests its variables in its own order and the last one present
// wins: with Direct3D and SFML both asked for, live playback gets Direct3D and
// archive playback SFML. A variable of the other mode changes nothing, and an
// empty value counts as present.
TEST_F(DisplayChoice, TheLastVariableOfTheModesOrderWins)
{
    struct Case {
        std::vector<const char*> set;
        VideoBackendId live, archive;
    };
    const Case cases[] = {
        {{}, VIDEO_SDL, VIDEO_SDL},
        {{"ZOR_SFML_LIVE"}, VIDEO_SFML, VIDEO_SDL},
        {{"ZOR_SFML_LIVE", "ZOR_DX_LIVE"}, VIDEO_D3D, VIDEO_SDL},
        {{"ZOR_DX_LIVE", "ZOR_GLFW_LIVE", "ZOR_SFML_LIVE"}, VIDEO_GLFW, VIDEO_SDL},
        {{"ZOR_DX_ARCHIVE"}, VIDEO_SDL, VIDEO_D3D},
        {{"ZOR_DX_ARCHIVE", "ZOR_SFML_ARCHIVE"}, VIDEO_SDL, VIDEO_SFML},
        {{"ZOR_SFML_ARCHIVE", "ZOR_GLFW_ARCHIVE", "ZOR_DX_ARCHIVE"}, VIDEO_SDL, VIDEO_GLFW},
        {{"ZOR_SFML_LIVE", "ZOR_DX_LIVE", "ZOR_DX_ARCHIVE", "ZOR_SFML_ARCHIVE"}, VIDEO_D3D, VIDEO_SFML},
    };
    for (const Case& c : cases) {
        clear();
        std::string names;
        for (const char* name : c.set) {
            ::setenv(name, "", 1);
            names += std::string(name) + " ";
        }
        SCOPED_TRACE(names);
        EXPECT_EQ(DisplayCatalogue::choose(true), c.live);
        EXPECT_EQ(DisplayCatalogue::choose(false), c.archive);
    }
}

// Each back-end id makes its own back-end; ids the table does not list give a
// player without display.
TEST(DisplayCatalogue, EachIdGetsItsBackEndOrTheOneStandingInForIt)
{
    enum Made { kNothing, kSdl, kSfml, kGlfw, kD3d };
    struct Case {
        int id;
        VideoBackendId effective;
        Made made;
    };
    const Case cases[] = {
        {VIDEO_NONE, VIDEO_NONE, kNothing}, {VIDEO_D3D, VIDEO_D3D, kD3d},      {VIDEO_SDL, VIDEO_SDL, kSdl},
        {VIDEO_SFML, VIDEO_SFML, kSfml},    {VIDEO_GLFW, VIDEO_GLFW, kGlfw}, {5, VIDEO_NONE, kNothing},
        {-1, VIDEO_NONE, kNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(DisplayCatalogue::effective(c.id), c.effective);
        const VideoPtr made = DisplayCatalogue::make(c.id, boost::weak_ptr<IDisplayHost>(), "camera");
        EXPECT_EQ(made != nullptr, c.made != kNothing);
        EXPECT_EQ(dynamic_cast<VideoSDL*>(made.get()) != nullptr, c.made == kSdl);
        EXPECT_EQ(dynamic_cast<VideoSFML*>(made.get()) != nullptr, c.made == kSfml);
        EXPECT_EQ(dynamic_cast<VideoGLFW*>(made.get()) != nullptr, c.made == kGlfw);
        EXPECT_EQ(dynamic_cast<VideoD3D*>(made.get()) != nullptr, c.made == kD3d);
    }
}

/*
 * Holds the table of display back-ends and answers two questions from it: which back-end the
 * environment chooses for each playback mode, and which one a requested id gets. It then builds
 * that back-end through the entry's function pointer. The environment is read with getenv on every
 * call, not cached. effective and make warn, and give VIDEO_NONE or a null pointer, when no
 * back-end can be had.
 */
#include "DisplayCatalogue.h"

#include <cstdlib>
#include <utility>

#include "FrameworkLog.h"
#include "VideoD3D.h"
#include "VideoGLFW.h"
#include "VideoSDL.h"
#include "VideoSFML.h"

namespace ZOR_Player {

namespace {

// The Direct3D and GLFW builders ignore the host; SDL and SFML get both the host and the title.
VideoPtr buildD3d(const boost::weak_ptr<IDisplayHost>&, const std::string&)
{
    return VideoPtr(new VideoD3D());
}

VideoPtr buildSdl(const boost::weak_ptr<IDisplayHost>& host, const std::string& title)
{
    return VideoPtr(new VideoSDL(host, title));
}

VideoPtr buildSfml(const boost::weak_ptr<IDisplayHost>& host, const std::string& title)
{
    return VideoPtr(new VideoSFML(host, title));
}

VideoPtr buildGlfw(const boost::weak_ptr<IDisplayHost>&, const std::string& title)
{
    return VideoPtr(new VideoGLFW(title));
}

// Live and archive playback test their variables in different orders; the
// precedences keep those orders (the variable tested last wins).
const DisplayCatalogue::Entry kEntries[] = {
    {VIDEO_D3D, "Direct3D", {"ZOR_DX_LIVE", 2}, {"ZOR_DX_ARCHIVE", 1}, &buildD3d, VIDEO_NONE},
    {VIDEO_SDL, "SDL", {nullptr, 0}, {nullptr, 0}, &buildSdl, VIDEO_NONE},
    {VIDEO_SFML, "SFML", {"ZOR_SFML_LIVE", 1}, {"ZOR_SFML_ARCHIVE", 2}, &buildSfml, VIDEO_NONE},
    {VIDEO_GLFW, "GLFW", {"ZOR_GLFW_LIVE", 3}, {"ZOR_GLFW_ARCHIVE", 3}, &buildGlfw, VIDEO_NONE},
};

}  // namespace

namespace {

// The entry the environment chooses and the variable that chose it; null for
// the default.
std::pair<const DisplayCatalogue::Entry*, const char*> chosenEntry(bool live)
{
    // Starts from the default entry, which the table lists, so the result is never null.
    const DisplayCatalogue::Entry* chosen = DisplayCatalogue::find(DisplayCatalogue::kDefault);
    const char* variable = nullptr;
    int best = 0;
    for (const DisplayCatalogue::Entry* e = DisplayCatalogue::begin(); e != DisplayCatalogue::end(); ++e) {
        const DisplayCatalogue::Chooser& c = live ? e->live : e->archive;
        // A variable counts only if it is present and its precedence beats the best so far, so
        // precedence 0 never chooses and a tie keeps the earlier entry. With ZOR_DX_LIVE and
        // ZOR_SFML_LIVE both set, live playback gets Direct3D (2 over 1).
        if (c.variable && std::getenv(c.variable) && c.precedence > best) {
            chosen = e;
            variable = c.variable;
            best = c.precedence;
        }
    }
    return {chosen, variable};
}

}  // namespace

VideoBackendId DisplayCatalogue::choose(bool live)
{
    return chosenEntry(live).first->id;
}

std::string DisplayCatalogue::describe(bool live)
{
    const auto [entry, variable] = chosenEntry(live);
    // For example "SFML, chosen by ZOR_SFML_ARCHIVE" when only that variable is set for archive
    // playback.
    return std::string(entry->library) + (variable ? std::string(", chosen by ") + variable : ", the default");
}

VideoBackendId DisplayCatalogue::effective(int requested)
{
    const Entry* entry = find(requested);
    if (!entry) {
        FBLOG_WARN("unknown display back-end " << requested << "; pictures are not shown");
        return VIDEO_NONE;
    }
    if (entry->standIn != VIDEO_NONE) {
        const Entry* standIn = find(entry->standIn);
        FBLOG_WARN(entry->library << " display is not available here; using " << standIn->library);
        return standIn->id;
    }
    return entry->id;
}

VideoPtr DisplayCatalogue::make(int requested, const boost::weak_ptr<IDisplayHost>& host, const std::string& title)
{
    const VideoBackendId id = effective(requested);
    if (id == VIDEO_NONE)
        return VideoPtr();
    const Entry* entry = find(id);
    if (!entry->build) {
        FBLOG_WARN("display back-end " << id << " is not available; pictures are not shown");
        return VideoPtr();
    }
    return entry->build(host, title);
}

const DisplayCatalogue::Entry* DisplayCatalogue::find(int id)
{
    for (const Entry* e = begin(); e != end(); ++e)
        if (e->id == id)
            return e;
    return nullptr;
}

const DisplayCatalogue::Entry* DisplayCatalogue::begin()
{
    return kEntries;
}

const DisplayCatalogue::Entry* DisplayCatalogue::end()
{
    // One past the last of the four entries.
    return kEntries + sizeof kEntries / sizeof kEntries[0];
}

}  // namespace ZOR_Player

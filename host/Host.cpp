#include "Host.h"

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "FactoryBase.h"
#include "HostBrowser.h"
#include "JSAPI.h"
#include "PageOutput.h"
#include "PagePrinter.h"
#include "PluginCore.h"
#include "PluginEvent.h"
#include "PngWriter.h"
#include "script_error.h"

#ifndef LUMORRA_PLUGIN_PATH
// A build can set its own path; defaultPluginPath tries this one before looking beside the host
// program.
#define LUMORRA_PLUGIN_PATH "npLumorra.so"
#endif

namespace {

constexpr const char* kMimeType = "application/x-lumorra";
// Any width or height outside 1..kMaxSide falls back to the default of 320 by 240.
constexpr int kDefaultWidth = 320, kDefaultHeight = 240, kMaxSide = 8192;

// atoi gives 0 for text that is not a number, so "abc" falls back; "640px" reads as 640, because
// atoi stops at the first non-digit; "9000" is over kMaxSide and falls back too.
int windowSide(const std::map<std::string, std::string>& params, const char* name, int fallback)
{
    auto found = params.find(name);
    if (found == params.end())
        return fallback;
    int value = std::atoi(found->second.c_str());
    return value > 0 && value <= kMaxSide ? value : fallback;
}

// The whole text must be consumed: "1.5" gives 1.5, while "1.5s" fails because end stops at 's'.
// Empty, negative, "nan"/"inf" and anything over 86400 (one day) are rejected, though seconds may
// still have been overwritten.
bool parseSeconds(const std::string& text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(seconds) && seconds >= 0 &&
           seconds <= 86400;
}

// Returning instead of exiting keeps Xlib from ending the process, which is what its default
// handler does; the error is only logged to stderr.
int xError(Display* display, XErrorEvent* event)
{
    // A window that went away (the plug-in's or ours) is no reason to stop.
    char text[256] = {0};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "lumorra-host: X error: %s (request %d, resource 0x%lx)\n", text, event->request_code,
                 event->resourceid);
    return 0;
}

}  // namespace

const char* Host::usage()
{
    return "usage: lumorra-host [--plugin PATH] [--call LINE]... [--stdin] [--screenshot PATH@SECONDS]...\n"
           "                    [--info] [--help] [NAME=VALUE]... [--element NAME=VALUE...]...\n"
           "  NAME=VALUE     a parameter of the embedded element (SRC, width, height, codec, mode, ...)\n"
           "  --element      starts the next embedded element\n"
           "  --call LINE    a page-script line; --stdin reads more lines after them\n"
           "  lines: [@N] METHOD ARGS... | wait SECONDS | get NAME | set NAME VALUE |\n"
           "         screenshot PATH | detach | attach | quit | timed LINE\n"
           "  a key pressed in a window, or closing it, ends the host\n";
}

const char* Host::help()
{
    return "\n"
           "Page parameters (NAME=VALUE, one element each):\n"
           "  SRC=KEYS       the camera or archive session: key=value pairs joined by '&' (see the README's\n"
           "                 \"SRC keys\"); required\n"
           "  width=N        picture width in pixels; required\n"
           "  height=N       picture height in pixels; required\n"
           "  codec=NAME     JPEG, MJPEG, MPEG4 or H264; required\n"
           "  mode=MODE      live: live video; anything else: archive playback; required\n"
           "  disconnectnotify=enable   live: a no-signal picture over the last one after 5 s without pictures\n"
           "  hwaccel=enable            accepted, no effect here\n"
           "\n"
           "Methods (--call \"METHOD ARGS\"; the answer is printed as \"result METHOD VALUE\"):\n"
           "  Start                      connects and starts fetching; Play shows the pictures\n"
           "  Play | Pause | Stop\n"
           "  Seek SECONDS               archive: seconds from the start time; answers false whatever happens\n"
           "  Step DIR | SetDirection DIR   archive: 5 backward, any other value forward\n"
           "  SetSpeed N                 archive: 1, 2, 4, ...\n"
           "  SetVolume N                live sound, 0 to 128\n"
           "  ChangeSource \"KEYS\"        a new SRC, then plays\n"
           "  Snapshot | SnapshotAlt     archive: saves the picture (JPEG) where the save dialog says\n"
           "  GetAVIClip FIRST LAST      archive: saves seconds FIRST..LAST as an AVI clip; answers [1] when saved\n"
           "  StartProgressBar function:NAME | StopProgressBar function:NAME   archive: position callbacks\n"
           "  ResizePlayer W H | ClearScreen | GetVersionInfo | StartRecord | StopRecord\n"
           "Events printed as \"event NAME ARGS\": onplugin_version, onplaying, onpaused, onstopped, onended,\n"
           "  onnoconnection, onseek_complete, onspeed.\n"
           "\n"
           "Environment:\n"
           "  ZOR_DX_LIVE, ZOR_DX_ARCHIVE        the Direct3D-shaped back-end for live / archive pages\n"
           "  ZOR_SFML_LIVE, ZOR_SFML_ARCHIVE    the SFML back-end\n"
           "  ZOR_GLFW_LIVE, ZOR_GLFW_ARCHIVE    the OpenGL (GLFW) back-end\n"
           "                                     (set, any value; none set: SDL)\n"
           "  ZOR_DEV                            the no-signal picture, as disconnectnotify=enable\n"
           "  LUMORRA_DIALOG_SCRIPT=FILE         answers the save dialogs from FILE, one path a line\n"
           "  LUMORRA_LOG_FILE=PATH              where the log goes (4 MiB, then three backups)\n";
}

// readlink does not null-terminate, so only the returned count of bytes is used. If it fails, the
// bare library name is returned and resolved by the loader's own rules.
static std::string defaultPluginPath()
{
    // The build's library, else one beside the host program.
    if (::access(LUMORRA_PLUGIN_PATH, R_OK) == 0)
        return LUMORRA_PLUGIN_PATH;
    char self[4096] = {0};
    ssize_t got = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = got > 0 ? std::string(self, static_cast<std::size_t>(got)) : std::string();
    std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? "npLumorra.so" : program.substr(0, slash + 1) + "npLumorra.so";
}

// options.elements starts with one map, so NAME=VALUE arguments before any --element fill element
// 0. next() advances i past the value it consumes, and a missing value fails with the option named
// in error.
bool Host::parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    options.pluginPath = defaultPluginPath();
    options.elements.emplace_back();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&](std::string& value) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        std::string value;
        if (arg == "--plugin") {
            if (!next(options.pluginPath))
                return false;
        } else if (arg == "--call") {
            if (!next(value))
                return false;
            options.calls.push_back(value);
        } else if (arg == "--stdin") {
            options.readStdin = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--info") {
            options.info = true;
        } else if (arg == "--element") {
            options.elements.emplace_back();
        } else if (arg == "--screenshot") {
            if (!next(value))
                return false;
            std::size_t at = value.rfind('@');
            double seconds = 0;
            if (at == std::string::npos || at == 0 || !parseSeconds(value.substr(at + 1), seconds)) {
                error = "--screenshot takes PATH@SECONDS";
                return false;
            }
            options.screenshots.emplace_back(value.substr(0, at), seconds);
        } else if (arg.size() > 1 && arg[0] != '-' && arg.find('=') != std::string::npos && arg[0] != '=') {
            std::size_t equals = arg.find('=');
            // Always writes to the newest element, the one the last --element started.
            options.elements.back()[arg.substr(0, equals)] = arg.substr(equals + 1);
        } else {
            error = "unknown argument " + arg;
            return false;
        }
    }
    return true;
}

Host::Host(Options options) : options_(std::move(options)) {}

Host::~Host()
{
    // The windows hold the display, so they are released before XCloseDisplay.
    release();
    if (display_)
        XCloseDisplay(display_);
}

int Host::printInfo()
{
    FB::FactoryBase* factory = library_.factory();
    if (!factory) {
        PageOutput::line("error the library has no factory");
        return 1;
    }
    PageOutput::line("name " + factory->getPluginName());
    PageOutput::line("mime " + factory->getMIMEDescription());
    PageOutput::line("description " + factory->getPluginDescription(kMimeType));
    PageOutput::line(std::string("window ") + (factory->pluginGuiEnabled() ? "true" : "false"));
    return 0;
}

// --info only needs the library's factory, so it unloads and returns before any X display is
// opened. A failed unload makes the exit status 1 even when the info printed.
int Host::run()
{
    if (!library_.load(options_.pluginPath)) {
        PageOutput::line("error cannot load " + options_.pluginPath + ": " + library_.error());
        return 1;
    }
    PageOutput::line("loaded " + options_.pluginPath);
    if (options_.info) {
        int status = printInfo();
        bool unloaded = library_.unload();
        PageOutput::line(unloaded ? "unloaded" : "error unload: " + library_.error());
        return unloaded ? status : 1;
    }
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        PageOutput::line("error cannot open the X display");
        return 1;
    }
    XSetErrorHandler(xError);
    browser_ = boost::make_shared<HostBrowser>();
    start_ = Clock::now();
    waitUntil_ = start_;
    // Screenshot offsets become absolute deadlines counted from start_, the same instant the
    // script clock starts.
    for (const auto& shot : options_.screenshots)
        screenshots_.emplace_back(
            shot.first, start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(shot.second)));
    // One failed embed ends the whole run, and release() tears down the elements embedded before
    // it.
    for (std::size_t i = 0; i < options_.elements.size(); ++i)
        if (!embed(i, options_.elements[i])) {
            release();
            library_.unload();
            return 1;
        }
    script_.assign(options_.calls.begin(), options_.calls.end());
    stdinOpen_ = options_.readStdin;

    while (!quit_) {
        handleXEvents();
        browser_->processEvents();
        takeDueScreenshots();
        runScript();
        if (quit_)
            break;
        // The run ends on its own only when no line is queued, standard input is closed, any wait
        // has passed and no screenshot is still pending.
        bool scriptDone = script_.empty() && !stdinOpen_ && Clock::now() >= waitUntil_;
        if (scriptDone && screenshots_.empty())
            break;

        Clock::time_point now = Clock::now();
        // The poll waits at most one second, or less when the wait or a screenshot is due sooner.
        Clock::time_point wake = now + std::chrono::seconds(1);
        if (waitUntil_ > now && waitUntil_ < wake)
            wake = waitUntil_;
        for (const auto& shot : screenshots_)
            if (shot.second < wake)
                wake = shot.second;
        // Standard input is only read while nothing is queued and no wait is running, so lines
        // pile up in the pipe rather than in script_.
        bool wantStdin = stdinOpen_ && script_.empty() && now >= waitUntil_;
        pollfd fds[3] = {{ConnectionNumber(display_), POLLIN, 0}, {browser_->wakeFd(), POLLIN, 0}, {0, POLLIN, 0}};
        int timeout = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count());
        // Events Xlib or the browser have already queued leave nothing to read on the descriptors,
        // so poll must not block then.
        if (XPending(display_) || browser_->pendingEvents())
            timeout = 0;
        ::poll(fds, wantStdin ? 3 : 2, timeout < 0 ? 0 : timeout + 1);
        // POLLHUP and POLLERR also go to readStdin, whose read returning 0 or less closes standard
        // input.
        if (wantStdin && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            readStdin();
    }
    for (const auto& shot : screenshots_)
        PageOutput::line("error screenshot " + shot.first + ": the script ended first");
    screenshots_.clear();
    release();
    bool unloaded = library_.unload();
    PageOutput::line(unloaded ? "unloaded" : "error unload: " + library_.error());
    return unloaded ? 0 : 1;
}

bool Host::embed(std::size_t index, const std::map<std::string, std::string>& params)
{
    // Element 0 reports with no prefix, later ones as "@N ", the same form runLine and detach use.
    std::string prefix = index ? "@" + std::to_string(index) + " " : "";
    FB::FactoryBase* factory = library_.factory();
    if (!factory) {
        PageOutput::line("error the library has no factory");
        return false;
    }
    Element element;
    int width = windowSide(params, "width", kDefaultWidth);
    int height = windowSide(params, "height", kDefaultHeight);
    // The window exists before the plug-in object, because the plug-in window wraps its child.
    element.window = std::make_unique<HostWindow>(display_, width, height, "Lumorra " + std::to_string(index));
    try {
        element.core = factory->createPlugin(kMimeType);
        if (!element.core) {
            PageOutput::line(prefix + "error no plug-in object");
            return false;
        }
        element.core->setHost(browser_);
        element.core->setParams(params);
        element.api = element.core->getRootJSAPI();
        element.listener = boost::make_shared<PagePrinter>(browser_, PagePrinter::Listener, "", prefix);
        if (element.api)
            element.api->addEventListener(element.listener);
        element.pluginWindow = std::make_unique<FB::PluginWindow>(element.window->child(), width, height);
        element.core->setWindow(element.pluginWindow.get());
    } catch (const std::exception& e) {
        PageOutput::line(prefix + "error embed: " + e.what());
        // Even a half-built element is kept, so that release() detaches and frees what was
        // created.
        elements_.push_back(std::move(element));
        return false;
    }
    elements_.push_back(std::move(element));
    // setReady runs only after the element is stored, so its failure still leaves the element in
    // place for later lines and teardown.
    try {
        elements_.back().core->setReady();
        PageOutput::line(prefix + "ready");
    } catch (const std::exception& e) {
        // The page goes on without a working plug-in, as a browser would.
        PageOutput::line(prefix + "error ready: " + e.what());
    }
    return true;
}

void Host::handleXEvents()
{
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        // Every event is offered to every element's window, and each window reports whether the
        // event concerned it.
        for (Element& element : elements_) {
            HostWindow::Change change = element.window->handle(event);
            if (change == HostWindow::Change::Nothing)
                continue;
            FB::PluginWindow* window = element.pluginWindow.get();
            // After a detach the core no longer holds this window, so exposures are dropped while
            // the window size is still tracked.
            bool attached = element.core && element.core->GetWindow() == window;
            if (change == HostWindow::Change::Exposed && attached) {
                FB::RefreshEvent refresh;
                window->SendEvent(&refresh);
            } else if (change == HostWindow::Change::Resized) {
                window->setWindowSize(element.window->width(), element.window->height());
                if (attached) {
                    FB::ResizedEvent resized;
                    window->SendEvent(&resized);
                }
            } else if (change == HostWindow::Change::ChildGone) {
                detach(element);
            } else if (change == HostWindow::Change::CloseRequested) {
                // Setting quit_ does not stop the loop here; the remaining queued events are still
                // handled first.
                quit_ = true;
            }
        }
    }
}

void Host::takeDueScreenshots()
{
    Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < screenshots_.size();) {
        if (screenshots_[i].second <= now) {
            std::string path = screenshots_[i].first;
            // The entry is erased before capturing and i is not advanced, so the element that
            // moved into slot i is checked next.
            screenshots_.erase(screenshots_.begin() + static_cast<long>(i));
            screenshot(path);
        } else {
            ++i;
        }
    }
}

void Host::screenshot(const std::string& path)
{
    if (elements_.empty()) {
        PageOutput::line("error screenshot " + path + ": no window");
        return;
    }
    // XSync makes the server finish the drawing requested so far before the window is captured.
    XSync(display_, False);
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
    std::string error;
    // Only the first element's window is captured, whatever the number of elements.
    if (!elements_.front().window->capture(rgb, width, height, error))
        PageOutput::line("error screenshot " + path + ": " + error);
    else if (!PngWriter::write(path, width, height, rgb))
        PageOutput::line("error screenshot " + path + ": cannot write the file");
    else
        PageOutput::line("screenshot " + path);
}

void Host::readStdin()
{
    char buffer[4096];
    ssize_t got = ::read(0, buffer, sizeof buffer);
    // End of input or a read error closes standard input; a last line without a newline is still
    // queued.
    if (got <= 0) {
        stdinOpen_ = false;
        if (!stdinBuffer_.empty())
            script_.push_back(stdinBuffer_);
        stdinBuffer_.clear();
        return;
    }
    stdinBuffer_.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline;
    // Lines split only on '\n', so a '\r' before it stays part of the line.
    while ((newline = stdinBuffer_.find('\n')) != std::string::npos) {
        script_.push_back(stdinBuffer_.substr(0, newline));
        stdinBuffer_.erase(0, newline + 1);
    }
    // One line never grows without bound.
    if (stdinBuffer_.size() > (1u << 20)) {
        PageOutput::line("error script line too long");
        stdinBuffer_.clear();
    }
}

void Host::runScript()
{
    // waitUntil_ is checked before each line, so "wait 2" in the queue holds back every line after
    // it for two seconds.
    while (!quit_ && !script_.empty() && Clock::now() >= waitUntil_) {
        std::string line = script_.front();
        script_.pop_front();
        runLine(line);
        // Events the line caused reach the page before the next line runs.
        browser_->processEvents();
    }
}

void Host::runLine(const std::string& text)
{
    // "timed LINE": the line, then how long it took, on the steady clock
    // ("took N ms").
    static const std::string kTimed = "timed ";
    // The prefix is stripped and the rest runs recursively, so "timed timed Play" prints two
    // "took" lines, inner first.
    if (text.rfind(kTimed, 0) == 0) {
        const auto start = std::chrono::steady_clock::now();
        runLine(text.substr(kTimed.size()));
        const auto took = std::chrono::steady_clock::now() - start;
        PageOutput::line("took " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                         " ms");
        return;
    }
    std::optional<ScriptLine> line;
    try {
        line = ScriptLine::parse(text);
    } catch (const std::exception& e) {
        PageOutput::line(std::string("error script: ") + e.what());
        return;
    }
    // A parse giving no line skips it silently.
    if (!line)
        return;
    const std::string& command = line->command;
    if (command == "wait") {
        double seconds = 0;
        if (line->words.size() != 1 || !parseSeconds(line->words[0].text, seconds)) {
            PageOutput::line("error wait takes a number of seconds");
            return;
        }
        // The deadline counts from now, not from the previous wait, so two waits in a row do not
        // add up.
        waitUntil_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        return;
    }
    if (command == "quit") {
        quit_ = true;
        return;
    }
    if (command == "screenshot") {
        if (line->words.size() != 1)
            PageOutput::line("error screenshot takes a path");
        else
            screenshot(line->words[0].text);
        return;
    }
    // Only lines naming an element reach here; wait, quit and screenshot need none.
    if (line->element < 0 || std::size_t(line->element) >= elements_.size()) {
        PageOutput::line("error no element " + std::to_string(line->element));
        return;
    }
    Element& element = elements_[std::size_t(line->element)];
    std::string prefix = line->element ? "@" + std::to_string(line->element) + " " : "";
    if (command == "detach") {
        detach(element);
        return;
    }
    if (command == "attach") {
        // The window is set again even when already attached, and "attached" is printed either
        // way.
        if (element.core && element.pluginWindow) {
            element.core->setWindow(element.pluginWindow.get());
            PageOutput::line(prefix + "attached");
        }
        return;
    }
    call(element, prefix, *line);
}

void Host::call(Element& element, const std::string& prefix, const ScriptLine& line)
{
    const std::string& command = line.command;
    if (!element.api) {
        PageOutput::line(prefix + "error " + command + ": the element has no scripting object");
        return;
    }
    FB::VariantList args;
    for (const auto& word : line.words)
        args.push_back(ScriptLine::value(word, browser_));
    // Property lines report under the property's name.
    bool property = (command == "get" && args.size() == 1) || (command == "set" && args.size() == 2);
    // Errors for a property line name the property, so "get volume" failing prints "error volume:
    // ...".
    const std::string& label = property ? line.words[0].text : command;
    try {
        if (command == "get" && args.size() == 1) {
            std::string name = line.words[0].text;
            PageOutput::line(prefix + "result " + name + " " + PageOutput::format(element.api->GetProperty(name)));
        } else if (command == "set" && args.size() == 2) {
            std::string name = line.words[0].text;
            element.api->SetProperty(name, args[1]);
            PageOutput::line(prefix + "result " + name + " set");
        } else {
            FB::variant result = element.api->Invoke(command, args);
            PageOutput::line(prefix + "result " + command + " " + PageOutput::format(result));
        }
    } catch (const std::exception& e) {
        // Script errors and whatever else a call throws reach the page as errors.
        PageOutput::line(prefix + "error " + label + ": " + e.what());
    }
}

void Host::detach(Element& element)
{
    if (element.core && element.core->GetWindow()) {
        element.core->clearWindow();
        // The index comes from the element's position in elements_, so element must be one of its
        // entries.
        std::size_t index = static_cast<std::size_t>(&element - elements_.data());
        // The line is printed only when a window was set, so a second detach says nothing.
        PageOutput::line((index ? "@" + std::to_string(index) + " " : std::string()) + "detached");
    }
}

void Host::drainEvents()
{
    // Events fired while detaching reach the page; a bounded number of rounds.
    for (int round = 0; round < 100 && browser_ && browser_->pendingEvents(); ++round)
        browser_->processEvents();
}

void Host::release()
{
    // Returns at once after a first call has cleared everything, so the destructor's call after
    // run() does nothing more.
    if (elements_.empty() && !browser_)
        return;
    for (Element& element : elements_)
        detach(element);
    drainEvents();
    for (Element& element : elements_) {
        // The listener is removed before the plug-in objects are dropped, while api is still
        // valid.
        if (element.api && element.listener)
            element.api->removeEventListener(element.listener);
        element.api.reset();
        element.core.reset();
    }
    drainEvents();
    // Shutdown comes before the windows are freed, so no queued browser work runs after the
    // windows it could touch are gone.
    if (browser_)
        browser_->shutdown();
    // Nothing of the library may outlive it: queued work went with shutdown.
    for (Element& element : elements_) {
        element.listener.reset();
        element.pluginWindow.reset();
        element.window.reset();
    }
    elements_.clear();
    if (browser_)
        PageOutput::line("released");
    browser_.reset();
}

/*
 * Exposes the plug-in to page script. The constructor registers each scripted method, the
 * testString and version properties, and the event names. The methods then forward to the Lumorra
 * object reached through getPlugin. Because that object is held only weakly, every forwarding call
 * checks it still exists and throws a script error if not. Play, Pause and Stop also fire a page
 * event once the plug-in call returns. StartProgressBar and StopProgressBar store a progress
 * function under a mutex, and callProgress invokes it later from any thread.
 */
#include "LumorraAPI.h"

#include "JSObject.h"
#include "Lumorra.h"
#include "PlayMode.h"

namespace {

// Version parts, returned one per list entry by GetVersionInfo and joined into "1-2-9-1" by
// versionText.
const char* const kVersionParts[] = {"1", "2", "9", "1"};

}  // namespace

LumorraAPI::LumorraAPI(const boost::shared_ptr<Lumorra>& plugin, const FB::BrowserHostPtr& host)
    : plugin_(plugin), host_(host)
{
    registerMethod("echo", make_method(this, &LumorraAPI::echo));
    registerMethod("testEvent", make_method(this, &LumorraAPI::testEvent));
    registerMethod("Create", make_method(this, &LumorraAPI::Create));
    registerMethod("ChangeSource", make_method(this, &LumorraAPI::ChangeSource));
    registerMethod("Start", make_method(this, &LumorraAPI::Start));
    registerMethod("Stop", make_method(this, &LumorraAPI::Stop));
    registerMethod("Play", make_method(this, &LumorraAPI::Play));
    registerMethod("Pause", make_method(this, &LumorraAPI::Pause));
    registerMethod("ClearScreen", make_method(this, &LumorraAPI::ClearScreen));
    registerMethod("Snapshot", make_method(this, &LumorraAPI::Snapshot));
    registerMethod("SnapshotAlt", make_method(this, &LumorraAPI::SnapshotAlt));
    registerMethod("StartRecord", make_method(this, &LumorraAPI::StartRecord));
    registerMethod("StopRecord", make_method(this, &LumorraAPI::StopRecord));
    registerMethod("Seek", make_method(this, &LumorraAPI::Seek));
    registerMethod("Step", make_method(this, &LumorraAPI::Step));
    registerMethod("SetDirection", make_method(this, &LumorraAPI::SetDirection));
    registerMethod("SetSpeed", make_method(this, &LumorraAPI::SetSpeed));
    registerMethod("SetWindowSize", make_method(this, &LumorraAPI::SetWindowSize));
    registerMethod("ResizePlayer", make_method(this, &LumorraAPI::ResizePlayer));
    registerMethod("StartProgressBar", make_method(this, &LumorraAPI::StartProgressBar));
    registerMethod("StopProgressBar", make_method(this, &LumorraAPI::StopProgressBar));
    registerMethod("GetVersionInfo", make_method(this, &LumorraAPI::GetVersionInfo));
    registerMethod("GetAVIClip", make_method(this, &LumorraAPI::GetAVIClip));
    registerMethod("SetVolume", make_method(this, &LumorraAPI::SetVolume));

    registerProperty("testString", make_getter(this, &LumorraAPI::get_testString),
                     make_setter(this, &LumorraAPI::set_testString));
    // Only a getter is registered here, so version can only be read, while testString has both a
    // getter and a setter.
    registerProperty("version", make_getter(this, &LumorraAPI::get_version));

    for (const char* name : {"onplugin_version", "plugin_ready", "onfired", "seek_complete", "onplaying",
                             "onfullscreen", "onpaused", "onstopped", "onended", "onnoconnection", "onsingleclick"})
        registerEvent(name);
}

LumorraAPI::~LumorraAPI() = default;

boost::shared_ptr<Lumorra> LumorraAPI::getPlugin()
{
    // The weak reference does not keep the plug-in alive, and lock yields null once the plug-in
    // has been destroyed. The throw turns that case into a script error for the page instead of a
    // null dereference.
    boost::shared_ptr<Lumorra> plugin = plugin_.lock();
    if (!plugin)
        throw FB::script_error("The plugin is invalid");
    return plugin;
}

FB::variant LumorraAPI::echo(const FB::variant& value)
{
    return value;
}

void LumorraAPI::testEvent(const FB::variant& value)
{
    // Fires onfired with three arguments: the given value, then true, then 1.
    FireEvent("onfired", FB::VariantList{value, true, 1});
}

FB::VariantList LumorraAPI::GetVersionInfo()
{
    FB::VariantList parts;
    for (const char* part : kVersionParts)
        parts.emplace_back(part);
    return parts;
}

std::string LumorraAPI::get_testString()
{
    return testString_;
}

void LumorraAPI::set_testString(const std::string& value)
{
    testString_ = value;
}

std::string LumorraAPI::get_version()
{
    return "CURRENT_VERSION";
}

std::string LumorraAPI::versionText()
{
    std::string text;
    for (const char* part : kVersionParts)
        text += (text.empty() ? "" : "-") + std::string(part);
    return text;
}

void LumorraAPI::fire_onplugin_version()
{
    FireEvent("onplugin_version", FB::VariantList{versionText()});
}

void LumorraAPI::Create(const std::string&)
{
    // The text argument is ignored; only the plug-in's own Create is called.
    getPlugin()->Create();
}

void LumorraAPI::ChangeSource(const std::string& text)
{
    getPlugin()->ChangeSource(text);
}

void LumorraAPI::Start()
{
    getPlugin()->Start();
}

void LumorraAPI::Stop()
{
    getPlugin()->Stop();
    // The event is fired only after the plug-in's Stop returns, so if getPlugin or Stop throws, no
    // event is sent. Play and Pause follow the same order.
    FireEvent("onstopped", FB::VariantList{"foo", true, 1});
}

void LumorraAPI::Play()
{
    getPlugin()->Play();
    FireEvent("onplaying", FB::VariantList{"bar", true, 1});
}

void LumorraAPI::Pause()
{
    getPlugin()->Pause();
    FireEvent("onpaused", FB::VariantList{"foobar", true, 1});
}

void LumorraAPI::ClearScreen()
{
    getPlugin()->ClearScreen();
}

void LumorraAPI::Snapshot()
{
    getPlugin()->Snapshot();
}

void LumorraAPI::SnapshotAlt()
{
    getPlugin()->SnapshotAlt();
}

void LumorraAPI::StartRecord()
{
    getPlugin()->StartRecord();
}

void LumorraAPI::StopRecord()
{
    getPlugin()->StopRecord();
}

bool LumorraAPI::Seek(int seconds)
{
    return getPlugin()->seek(seconds);
}

namespace {

int playMode(int n)
{
    // Any value other than PLAY_BACKWARD maps to PLAY_FORWARD, so Step and SetDirection never hand
    // the plug-in a third mode.
    return n == ZOR_Player::PLAY_BACKWARD ? ZOR_Player::PLAY_BACKWARD : ZOR_Player::PLAY_FORWARD;
}

}  // namespace

void LumorraAPI::Step(int n)
{
    getPlugin()->Step(playMode(n));
}

void LumorraAPI::SetDirection(int n)
{
    getPlugin()->SetDirection(playMode(n));
}

void LumorraAPI::SetSpeed(int speed)
{
    getPlugin()->SetSpeed(speed);
}

void LumorraAPI::SetWindowSize(int x, int y, int width, int height)
{
    getPlugin()->SetWindowSize(x, y, width, height);
}

void LumorraAPI::ResizePlayer(int width, int height)
{
    getPlugin()->ResizePlayer(width, height);
}

FB::VariantList LumorraAPI::GetAVIClip(int first, int last)
{
    // The plug-in's result becomes the single entry of the returned list.
    return FB::VariantList{getPlugin()->GetAVIClip(first, last)};
}

void LumorraAPI::SetVolume(int level)
{
    getPlugin()->SetVolume(level);
}

boost::shared_ptr<Lumorra> LumorraAPI::keepCallback(const FB::JSObjectPtr& callback)
{
    // getPlugin runs first, so when the plug-in is gone the call throws and the stored function
    // stays as it was.
    boost::shared_ptr<Lumorra> plugin = getPlugin();
    boost::lock_guard<boost::mutex> lock(callbackMutex_);
    // Each Start or Stop call replaces the previous function, and callProgress reads it under the
    // same mutex.
    progressCallback_ = callback;
    return plugin;
}

bool LumorraAPI::StartProgressBar(const FB::JSObjectPtr& callback)
{
    return keepCallback(callback)->StartProgressBar();
}

bool LumorraAPI::StopProgressBar(const FB::JSObjectPtr& callback)
{
    return keepCallback(callback)->StopProgressBar();
}

void LumorraAPI::fire_onnoconnection()
{
    FireEvent("onnoconnection", FB::VariantList{});
}

void LumorraAPI::fire_onended()
{
    FireEvent("onended", FB::VariantList{});
}

void LumorraAPI::fire_onspeed(int speed)
{
    FireEvent("onspeed", FB::VariantList{speed});
}

void LumorraAPI::fire_onseek_complete()
{
    FireEvent("onseek_complete", FB::VariantList{});
}

void LumorraAPI::callProgress(int position, const std::pair<int, int>* range)
{
    FB::JSObjectPtr callback;
    {
        boost::lock_guard<boost::mutex> lock(callbackMutex_);
        // The function is copied under the lock and used after the lock is released. A concurrent
        // StartProgressBar therefore cannot swap it mid-call, and the lock is never held while the
        // call is queued.
        callback = progressCallback_;
    }
    if (!range || !callback)
        return;
    // The arguments are this object, the position, then the range's first and second values.
    callback->InvokeAsync("", FB::VariantList{FB::variant(shared_from_this()), position, range->first, range->second});
}

#pragma once
#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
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
    // The text is not used: the session is made for the current description.
    void Create(const std::string& text);
    void ChangeSource(const std::string& text);
    void Start();
    void Play();
    void Stop();
    void Pause();
    void ClearScreen();
    void Snapshot();
    void SnapshotAlt();
    void StartRecord();
    void StopRecord();
    // Always false.
    bool Seek(int seconds);
    // 5 steps or plays backward, anything else forward.
    void Step(int n);
    void SetDirection(int n);
    void SetSpeed(int speed);
    void SetWindowSize(int x, int y, int width, int height);
    void ResizePlayer(int width, int height);
    // One integer: 1 when the clip was fetched and handed to the player.
    FB::VariantList GetAVIClip(int first, int last);
    void SetVolume(int level);
    bool StartProgressBar(const FB::JSObjectPtr& callback);
    bool StopProgressBar(const FB::JSObjectPtr& callback);

    std::string get_testString();
    void set_testString(const std::string& value);
    std::string get_version();

    // Any thread.
    void fire_onplugin_version();
    void fire_onnoconnection();
    void fire_onended();
    void fire_onspeed(int speed);
    void fire_onseek_complete();
    // Calls the page's progress function on the host's main thread with this
    // object, the position and the buffered range; nothing without a range or
    // a function.
    void callProgress(int position, const std::pair<int, int>* range);

    // "1", "2", "9", "1" joined by "-".
    static std::string versionText();

private:
    // The plug-in, after the progress function was stored.
    boost::shared_ptr<Lumorra> keepCallback(const FB::JSObjectPtr& callback);

    boost::weak_ptr<Lumorra> plugin_;
    FB::BrowserHostPtr host_;
    std::string testString_;
    boost::mutex callbackMutex_;
    FB::JSObjectPtr progressCallback_;
};

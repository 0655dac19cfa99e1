#pragma once

namespace FB {

// Events a window sends to the plug-in objects attached to it. The plug-in
// tells them apart by type. The window events form one family of plain types,
// kept together here.
class PluginEvent {
public:
    virtual ~PluginEvent() = default;
};

struct MouseEvent : PluginEvent {
    MouseEvent(int xPos = 0, int yPos = 0, int buttonNumber = 0) : x(xPos), y(yPos), button(buttonNumber) {}
    int x, y, button;
};
struct MouseDownEvent : MouseEvent { using MouseEvent::MouseEvent; };
struct MouseUpEvent : MouseEvent { using MouseEvent::MouseEvent; };
struct MouseMoveEvent : MouseEvent { using MouseEvent::MouseEvent; };
struct MouseScrollEvent : MouseEvent {
    MouseScrollEvent(int xPos = 0, int yPos = 0, double dx = 0, double dy = 0)
        : MouseEvent(xPos, yPos), deltaX(dx), deltaY(dy) {}
    double deltaX, deltaY;
};
struct MouseEnteredEvent : PluginEvent {};
struct MouseExitedEvent : PluginEvent {};
struct KeyDownEvent : PluginEvent {
    explicit KeyDownEvent(unsigned keyCode = 0) : key(keyCode) {}
    unsigned key;
};
struct AttachedEvent : PluginEvent {};
struct DetachedEvent : PluginEvent {};
struct RefreshEvent : PluginEvent {};
struct ResizedEvent : PluginEvent {};
struct ClipChangedEvent : PluginEvent {};

}  // namespace FB

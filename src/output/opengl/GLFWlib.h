#pragma once
#include <atomic>
#include <cstdint>

#include <boost/shared_ptr.hpp>

typedef struct _XDisplay Display;

namespace ZOR_Player {

// The process-wide GLFW set-up of the OpenGL back-end: GLFW is started by the
// first back-end that asks and ended when the last one lets go of it, under
// the holder's own mutex. GLFW's X connection is the one the back-ends' GL
// windows (GlxWindow) draw through; X errors on it (a window that went away
// under a picture) are counted and survived; the process's X error handler
// (Platform::XErrorDispatch) hands them here.
class GLFWlib {
public:
    static boost::shared_ptr<GLFWlib> Instance();
    ~GLFWlib();
    GLFWlib(const GLFWlib&) = delete;
    GLFWlib& operator=(const GLFWlib&) = delete;

    // Whether glfwInit succeeded.
    bool ready() const { return ready_; }
    // GLFW's X connection; null when GLFW did not start. Its users serialise
    // their calls on it (the back-ends under their class mutex).
    Display* display() const { return display_; }
    // How many X errors arrived on the connection so far: a caller compares
    // the count before and after a synchronised request to learn whether it
    // failed.
    static std::uint64_t ErrorCount();
    // Waits until the X server handled every request sent on the connection.
    void Sync();

private:
    GLFWlib();

    bool ready_ = false;
    Display* display_ = nullptr;
};

typedef boost::shared_ptr<GLFWlib> GLFWlibPtr;

}  // namespace ZOR_Player

#pragma once
#include <memory>
#include <string>

#include "GLFWlib.h"
#include "WindowHandle.h"

typedef struct __GLXcontextRec* GLXContext;

namespace ZOR_Player {

// An OpenGL context on an X11 window that someone else made (the plug-in's
// window), drawn through GLFW's X connection: the window operations the
// OpenGL back-end needs beside GLFW's own, which cannot adopt a window. The
// framebuffer configuration is the one whose visual is the window's own, so
// the window is used as it is. Failures are told as GLFW tells its own: an
// error code of GLFW's and a description, read with GetError.
//
// Not thread-safe: the owner serialises every call on every GlxWindow (they
// share GLFW's connection); the context is current on one thread at a time.
// A thread's own GL binding (another library's context, on its own X
// connection) is noted when the context is made current and put back when it
// is released, so that a library keeping its own record of what is current on
// the thread (SDL does) still draws into its window afterwards.
class GlxWindow {
public:
    // Oldest OpenGL a window accepts: pictures are uploaded as BGRA.
    static constexpr int kMinMajor = 1;
    static constexpr int kMinMinor = 2;

    // The context on the native window, made current on the calling thread
    // and cleared once, then released (the thread's binding is as it was);
    // null on failure (see GetError).
    // share, when given, shares its textures with the new context.
    static std::unique_ptr<GlxWindow> OpenWindowOnHandle(const GLFWlibPtr& glfw, Platform::WindowHandle native,
                                                         const GlxWindow* share);
    // The last failure on this thread, as glfwGetError answers: the GLFW
    // error code (GLFW_NO_ERROR: none) and its description, which stays
    // valid until the next call on this thread. Clears it.
    static int GetError(const char** description);
    // How many GL windows exist in the process.
    static int LiveCount();

    // Lets go of the context and its GLX window; the native window stays.
    ~GlxWindow();
    GlxWindow(const GlxWindow&) = delete;
    GlxWindow& operator=(const GlxWindow&) = delete;

    // Makes the context current on the calling thread, noting the binding
    // the thread had; false when it cannot (the thread keeps its binding).
    bool MakeContextCurrent();
    // Gives the calling thread back the binding it had before
    // MakeContextCurrent: another library's context and drawables, or none.
    // Nothing when the context is not current on the thread.
    void ReleaseContext();
    // Shows what was drawn; the context must be current.
    void SwapBuffers();
    // Resizes the native window, waiting for the server; a zero or negative
    // side is never sent to X. The GL driver learns a window's size when it
    // starts a frame (the first drawing after a swap): called before the
    // context is made current for a frame, that frame has the new size.
    void SetWindowSize(int width, int height);
    // Whether the native window still exists (a round trip to the X server).
    bool Exists();
    Platform::WindowHandle native() const { return native_; }

private:
    GlxWindow(GLFWlibPtr glfw, Platform::WindowHandle native);

    GLFWlibPtr glfw_;
    Platform::WindowHandle native_ = 0;
    unsigned long drawable_ = 0;  // GLXWindow
    GLXContext context_ = nullptr;
    // The calling thread's binding when MakeContextCurrent ran, put back by
    // ReleaseContext; no context: none to put back. Guarded by the owner's
    // serialisation, like every member.
    struct Binding {
        Display* display = nullptr;
        unsigned long draw = 0;  // GLXDrawable
        unsigned long read = 0;  // GLXDrawable
        GLXContext context = nullptr;
    };
    Binding previous_;
};

}  // namespace ZOR_Player

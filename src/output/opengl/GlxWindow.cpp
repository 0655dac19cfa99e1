/*
 * Opens an OpenGL context on an X window the plug-in already owns, through the X connection GLFW
 * opened, without making GLFW windows. OpenWindowOnHandle checks the native window, picks a
 * framebuffer configuration for its visual, creates a GLX window and context (sharing objects with
 * another window's context when given), checks the GL version, shows one black frame and releases
 * the context again. Failures are kept per thread in GLFW's error codes; GetError hands the last
 * one over and clears it. MakeContextCurrent saves a binding another library left on the thread,
 * so that ReleaseContext can put it back.
 */
#include "GlxWindow.h"

#include <atomic>
#include <cstdio>
#include <new>

#include <GL/glx.h>
#include <GLFW/glfw3.h>

namespace ZOR_Player {

namespace {

// Windows constructed and not yet destroyed, as LiveCount reports them.
std::atomic<int> liveWindows{0};

struct LastError {
    int code = GLFW_NO_ERROR;
    std::string description;
};

// Per thread, so a caller reads only the failure of its own call.
thread_local LastError lastError;

void fail(int code, std::string description)
{
    lastError.code = code;
    lastError.description = std::move(description);
}

// Runs a request and waits for the server's answer: false when an X error
// came back for it (counted by GLFWlib's handler and survived).
template <typename Request>
bool answered(Display* display, Request request)
{
    // The count covers the whole connection, so the comparison relies on the connection's users
    // serialising their calls.
    const std::uint64_t before = GLFWlib::ErrorCount();
    request();
    XSync(display, False);
    return GLFWlib::ErrorCount() == before;
}

// The framebuffer configuration drawing into windows of the visual, double
// buffered when one is; null when none has it.
GLXFBConfig configForVisual(Display* display, int screen, VisualID visual)
{
    int count = 0;
    GLXFBConfig* configs = glXGetFBConfigs(display, screen, &count);
    if (!configs)
        return nullptr;
    GLXFBConfig chosen = nullptr;
    bool chosenDouble = false;
    for (int i = 0; i < count; ++i) {
        int id = 0, drawable = 0, render = 0, doubled = 0;
        glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id);
        glXGetFBConfigAttrib(display, configs[i], GLX_DRAWABLE_TYPE, &drawable);
        glXGetFBConfigAttrib(display, configs[i], GLX_RENDER_TYPE, &render);
        glXGetFBConfigAttrib(display, configs[i], GLX_DOUBLEBUFFER, &doubled);
        if (static_cast<VisualID>(id) != visual || !(drawable & GLX_WINDOW_BIT) || !(render & GLX_RGBA_BIT))
            continue;
        // The first match is kept and replaced only by the first double-buffered one: with single
        // A, double B and double C, B is chosen.
        if (!chosen || (doubled && !chosenDouble)) {
            chosen = configs[i];
            chosenDouble = doubled != 0;
        }
    }
    XFree(configs);
    return chosen;
}

// The version the current context gives, from its version string.
bool contextVersion(int& major, int& minor)
{
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // A string such as "3.3.0 ..." gives 3 and 3; one not starting with two numbers gives false.
    return version && std::sscanf(version, "%d.%d", &major, &minor) == 2;
}

}  // namespace

int GlxWindow::GetError(const char** description)
{
    // The swap moves the text into a per-thread string that outlives the call, so the returned
    // pointer stays valid until this thread's next GetError.
    static thread_local std::string told;
    told.swap(lastError.description);
    const int code = lastError.code;
    // Clearing makes a second call return GLFW_NO_ERROR with a null description.
    lastError = LastError();
    if (description)
        *description = code == GLFW_NO_ERROR ? nullptr : told.c_str();
    return code;
}

int GlxWindow::LiveCount()
{
    return liveWindows.load();
}

GlxWindow::GlxWindow(GLFWlibPtr glfw, Platform::WindowHandle native) : glfw_(std::move(glfw)), native_(native)
{
    ++liveWindows;
}

GlxWindow::~GlxWindow()
{
    // glfw_ is destroyed only after this body, so the connection is still open here.
    Display* display = glfw_->display();
    if (context_) {
        // Released first, so that a binding saved by MakeContextCurrent is put back before the
        // context goes.
        ReleaseContext();
        glXDestroyContext(display, context_);
    }
    if (drawable_)
        glXDestroyWindow(display, drawable_);
    // Errors for a native window that went away arrive now, while they are
    // survived.
    XSync(display, False);
    --liveWindows;
}

std::unique_ptr<GlxWindow> GlxWindow::OpenWindowOnHandle(const GLFWlibPtr& glfw, Platform::WindowHandle native,
                                                         const GlxWindow* share)
{
    // Cleared, so that a failure from an earlier call is not reported for this one.
    lastError = LastError();
    if (!glfw || !glfw->ready() || !glfw->display()) {
        fail(GLFW_NOT_INITIALIZED, "The GLFW library is not initialized");
        return nullptr;
    }
    Display* display = glfw->display();
    // With nothrow, a failed allocation becomes GLFW_OUT_OF_MEMORY. On each later failure the
    // unique_ptr destroys the window, undoing whatever was created so far and the live count.
    std::unique_ptr<GlxWindow> window(new (std::nothrow) GlxWindow(glfw, native));
    if (!window) {
        fail(GLFW_OUT_OF_MEMORY, "GLX: Failed to allocate window structure");
        return nullptr;
    }
    XWindowAttributes attributes;
    // A zero handle is refused without a request; a window that went away gives an X error, which
    // answered turns into false.
    if (native == 0 || !answered(display, [&] { XGetWindowAttributes(display, native, &attributes); })) {
        fail(GLFW_PLATFORM_ERROR, "GLX: Failed to retrieve attributes for window");
        return nullptr;
    }
    const GLXFBConfig config =
        configForVisual(display, XScreenNumberOfScreen(attributes.screen), XVisualIDFromVisual(attributes.visual));
    if (!config) {
        fail(GLFW_FORMAT_UNAVAILABLE, "GLX: Failed to find a suitable GLXFBConfig for the window's visual");
        return nullptr;
    }
    if (!answered(display, [&] { window->drawable_ = glXCreateWindow(display, config, native, nullptr); }) ||
        !window->drawable_) {
        // Zeroed so that the destructor does not destroy a drawable the server refused.
        window->drawable_ = 0;
        fail(GLFW_PLATFORM_ERROR, "GLX: Failed to create window");
        return nullptr;
    }
    if (!answered(display, [&] {
            window->context_ =
                glXCreateNewContext(display, config, GLX_RGBA_TYPE, share ? share->context_ : nullptr, True);
        }) ||
        !window->context_) {
        fail(GLFW_VERSION_UNAVAILABLE, "GLX: Failed to create context");
        return nullptr;
    }
    if (!window->MakeContextCurrent()) {
        fail(GLFW_PLATFORM_ERROR, "GLX: Failed to make context current");
        return nullptr;
    }
    int major = 0, minor = 0;
    // A major above the minimum passes whatever its minor; an equal major must reach the minimum
    // minor.
    if (!contextVersion(major, minor) || major < kMinMajor || (major == kMinMajor && minor < kMinMinor)) {
        window->ReleaseContext();
        fail(GLFW_VERSION_UNAVAILABLE, "Requested OpenGL version " + std::to_string(kMinMajor) + "." +
                                           std::to_string(kMinMinor) + ", got version " + std::to_string(major) +
                                           "." + std::to_string(minor));
        return nullptr;
    }
    // One cleared, swapped frame shows black until the first picture comes; the context is then
    // released so the calling thread keeps its own binding.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    window->SwapBuffers();
    window->ReleaseContext();
    return window;
}

bool GlxWindow::MakeContextCurrent()
{
    Display* display = glfw_->display();
    GLXContext current = glXGetCurrentContext();
    // Ours already current was left so by us, not by another library of the
    // thread's: there is none to put back then.
    previous_ = Binding();
    // Only a foreign context is saved; ours is never put back by ReleaseContext.
    if (current && current != context_)
        previous_ = Binding{glXGetCurrentDisplay(), glXGetCurrentDrawable(), glXGetCurrentReadDrawable(), current};
    if (glXMakeContextCurrent(display, drawable_, drawable_, context_) == True)
        return true;
    // A failed switch should leave the old binding; make sure of it.
    if (previous_.context && glXGetCurrentContext() != previous_.context)
        glXMakeContextCurrent(previous_.display, previous_.draw, previous_.read, previous_.context);
    previous_ = Binding();
    return false;
}

void GlxWindow::ReleaseContext()
{
    // When another context is current, the thread's binding is not ours to drop.
    if (glXGetCurrentContext() != context_)
        return;
    const Binding previous = previous_;
    previous_ = Binding();
    if (previous.context &&
        glXMakeContextCurrent(previous.display, previous.draw, previous.read, previous.context) == True)
        return;
    // None before, or the old binding cannot be had again (its window went
    // away): the thread is left without a context rather than with ours.
    glXMakeContextCurrent(glfw_->display(), None, None, nullptr);
}

void GlxWindow::SwapBuffers()
{
    glXSwapBuffers(glfw_->display(), drawable_);
}

void GlxWindow::SetWindowSize(int width, int height)
{
    // Negative sizes would become huge unsigned values; zero is refused as well.
    if (width <= 0 || height <= 0)
        return;
    Display* display = glfw_->display();
    XResizeWindow(display, native_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Synchronised so that the resize, or an error for a window that went away, is handled before
    // returning.
    XSync(display, False);
}

bool GlxWindow::Exists()
{
    Display* display = glfw_->display();
    XWindowAttributes attributes;
    // True while the server still knows the native window.
    return answered(display, [&] { XGetWindowAttributes(display, native_, &attributes); });
}

}  // namespace ZOR_Player

#include "GLFWlib.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include "FrameworkLog.h"
#include "IgnoredXError.h"
#include "LibraryResidency.h"
#include "XErrorDispatch.h"

namespace ZOR_Player {

namespace {

// Made once and never destroyed, so that no static's destruction at exit can
// find them gone.
boost::mutex& holderMutex()
{
    static boost::mutex* m = new boost::mutex;
    return *m;
}

// The back-ends hold the instance; GLFW ends when the last of them goes, so
// that nothing of it is left to a finaliser at exit.
boost::weak_ptr<GLFWlib>& holder()
{
    static auto* h = new boost::weak_ptr<GLFWlib>;
    return *h;
}

std::atomic<std::uint64_t> errorCount{0};

// Errors on GLFW's connection come from windows that went away under it:
// they are counted, logged and survived.
void onGlfwError(Display*, const XErrorEvent& error)
{
    ++errorCount;
    IgnoredXError::log(error.resourceid, error.error_code, error.request_code);
}

// Whether a loaded library is one GLFW or the GL driver loaded for itself:
// GLFW's X11 extension libraries, the GL vendor library and the driver.
bool loadedForGl(const std::string& name)
{
    static const char* const kParts[] = {"libGL.so",        "libGLX_",        "libglapi.so",    "_dri.so",
                                         "libX11-xcb.so",   "libXcursor.so",  "libXrandr.so",   "libXinerama.so",
                                         "libXi.so",        "libXxf86vm.so",  "libXrender.so",  "libXext.so",
                                         "libLLVM"};
    for (const char* part : kParts)
        if (name.find(part) != std::string::npos)
            return true;
    return false;
}

// GLFW unloads the libraries it loaded when it ends, and the GL vendor
// library its driver when GLFW's connection closes; what they keep for the
// process (records hooked into Xlib, the driver's threads and caches) would
// then belong to code that is gone. They stay loaded, as SDL's do.
void keepGlLibraries()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(found)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        if (loadedForGl(name))
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

boost::shared_ptr<GLFWlib> GLFWlib::Instance()
{
    boost::mutex::scoped_lock lock(holderMutex());
    boost::shared_ptr<GLFWlib> instance = holder().lock();
    if (!instance) {
        // Xlib keeps our error handler, and the GL driver its threads, after
        // GLFW ends: the library holding this code stays loaded.
        ZOR::LibraryResidency::keep(reinterpret_cast<const void*>(&onGlfwError));
        instance.reset(new GLFWlib);
        holder() = instance;
    }
    return instance;
}

// Called under the holder mutex (from Instance).
GLFWlib::GLFWlib()
{
    int started = GLFW_FALSE;
    // GLFW puts Xlib's default handler, which ends the process, back after
    // some of its calls: the handler in place before them is put back.
    Platform::XErrorDispatch::keepingHandler([&] { started = glfwInit(); });
    if (started != GLFW_TRUE) {
        const char* description = nullptr;
        glfwGetError(&description);
        FBLOG_WARN("Couldn't initialize GLFW: " << (description ? description : "no reason given"));
        return;
    }
    ready_ = true;
    keepGlLibraries();
    display_ = glfwGetX11Display();
    if (display_)
        Platform::XErrorDispatch::own(display_, &onGlfwError);
}

GLFWlib::~GLFWlib()
{
    boost::mutex::scoped_lock lock(holderMutex());
    // A back-end that asked while this one was going made the next instance
    // (GLFW was still up then): that one ends GLFW.
    if (!ready_ || !holder().expired())
        return;
    if (display_)
        XSync(display_, False);
    keepGlLibraries();
    Platform::XErrorDispatch::keepingHandler([] { glfwTerminate(); });
    // Its connection is closed now: no error can come on it any more.
    if (display_)
        Platform::XErrorDispatch::disown(display_);
}

std::uint64_t GLFWlib::ErrorCount()
{
    return errorCount.load();
}

void GLFWlib::Sync()
{
    if (display_)
        XSync(display_, False);
}

}  // namespace ZOR_Player

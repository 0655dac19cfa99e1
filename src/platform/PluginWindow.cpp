/*
 * Stores the host's window id and size; setWindowSize records new values and sends no event.
 */
#include "PluginWindow.h"

namespace FB {

PluginWindow::PluginWindow(WindowId window, int width, int height) : window_(window), width_(width), height_(height) {}

PluginWindow::~PluginWindow() = default;

void PluginWindow::setWindowSize(int width, int height)
{
    width_ = width;
    height_ = height;
}

}  // namespace FB

/*
 * Ties a trap's lifetime to XErrorDispatch: construction joins then holds the connection;
 * destruction releases before leaving it.
 */
#include "XErrorTrap.h"

namespace Platform {

XErrorTrap::XErrorTrap(Display* display) : display_(display), connection_(XErrorDispatch::join(display))
{
    XErrorDispatch::hold(*connection_, display_);
}

XErrorTrap::~XErrorTrap()
{
    XErrorDispatch::release(*connection_, display_);
    XErrorDispatch::leave(connection_);
}

bool XErrorTrap::failed()
{
    return XErrorDispatch::failed(*connection_, display_);
}

}  // namespace Platform

/*
 * Gives the live relay session its flavour and an open step that turns any failed open into an
 * empty session id.
 */
#include "ProxyHTTPCamera.h"

const ArchiveServerSession::Flavour ProxyHTTPCamera::kFlavour{
    "ProxyHTTPCamera", ArchiveRequest::kLiveStopConnectTimeout, false, nullptr, RESULT_NO_DATA, RESULT_NO_DATA, "live"};

ProxyHTTPCamera::ProxyHTTPCamera(HolderPtr holder, bool https, const std::string& certificates)
    : ArchiveServerSession(kFlavour, std::move(holder), https, certificates)
{
}

std::string ProxyHTTPCamera::BeforeConnect()
{
    const ArchiveRequest::Opened opened = openSession(generation_.snapshot());
    // Callers cannot tell the causes of a failed open apart, because each of them yields the same
    // empty text.
    return opened.ok ? opened.id : std::string();
}

// What a server's answer can reach: the session id taken from an open answer,
// the key/value record (request lines and "k=v"/"k: v" lines, as headers and
// page keys are read), and the encoding of the id into the next request.
#include <cstdint>
#include <string>

#include <boost/lexical_cast.hpp>

#include "ArchiveRequest.h"
#include "CKeyValue.h"
#include "UrlText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string id;
    if (ArchiveRequest::sessionId(text.data(), text.size(), id)) {
        if (id.empty() || id.size() > ArchiveRequest::kMaxSessionId)
            __builtin_trap();
        for (unsigned char c : id)
            if (c < 0x20 || c == 0x7f)
                __builtin_trap();
        if (id.front() == ' ' || id.back() == ' ')
            __builtin_trap();
    }
    // Whatever the server said, the encoded text is URL-safe and decodes back.
    const std::string encoded = ZOR::UrlText::encode(text);
    for (unsigned char c : encoded)
        if (c <= 0x20 || c >= 0x7f || c == '&' || c == '#' || c == '?' || c == '/' || c == '=')
            __builtin_trap();
    if (CKeyValue::urlDecode(encoded) != text)
        __builtin_trap();
    (void)ZOR::UrlText::validHost(text);

    CKeyValue record(text);
    for (const auto& [key, value] : record.pairs()) {
        (void)record.get(key);
        (void)record.getDecoded(key, "");
        try {
            (void)record.getInt(key, 0);
        } catch (const boost::bad_lexical_cast&) {
        }
    }
    (void)record.get("http_path", "");
    (void)record.toJson();
    return 0;
}

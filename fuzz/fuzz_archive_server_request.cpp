// Request targets and Authorization headers as the stand-in archive server
// reads them: query decoding, the request log line, the Basic and Digest
// checks and the time values.
#include <cstdint>
#include <string>
#include <string_view>

#include "ArchiveServerOptions.h"
#include "HttpAuthenticator.h"
#include "RequestLog.h"
#include "RequestQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The target, then after a NUL the Authorization header.
    const std::size_t split = input.find('\0');
    const std::string_view target = input.substr(0, split);
    const std::string_view authorization = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const RequestQuery query(target);
    if (query.pairs().size() > RequestQuery::kMaxPairs)
        __builtin_trap();
    const std::string line = RequestLog::line(target, query);
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
        __builtin_trap();
    for (const auto& pair : query.pairs())
        (void)ArchiveServerOptions::parseTime(pair.second);

    static const HttpAuthenticator basic(HttpAuthenticator::Scheme::Basic, "user", "secret", "realm");
    static const HttpAuthenticator digest(HttpAuthenticator::Scheme::Digest, "user", "secret", "realm");
    (void)basic.check("GET", target, authorization);
    (void)digest.check("GET", target, authorization);
    if (HttpAuthenticator::parseParams(authorization).size() > HttpAuthenticator::kMaxParams)
        __builtin_trap();
    return 0;
}

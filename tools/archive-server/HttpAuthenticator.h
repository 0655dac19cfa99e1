#pragma once
#include <map>
#include <string>
#include <string_view>

// Checks the Authorization header of a request against one user name and
// password, with HTTP Basic or Digest (MD5, qop "auth") authentication.
class HttpAuthenticator {
public:
    enum class Scheme { None, Basic, Digest };
    static constexpr std::size_t kMaxParams = 32;

    HttpAuthenticator() = default;
    HttpAuthenticator(Scheme scheme, std::string user, std::string password, std::string realm);

    bool enabled() const { return scheme_ != Scheme::None; }
    // True when the request may be served.
    bool check(std::string_view method, std::string_view target, std::string_view authorization) const;
    // The value of the WWW-Authenticate header of a 401 answer.
    std::string challenge() const;

    // The name=value and name="quoted value" list after a scheme name; names
    // are lower-cased; at most kMaxParams; an empty map when malformed.
    static std::map<std::string, std::string> parseParams(std::string_view text);
    static std::string md5Hex(std::string_view text);

private:
    bool checkBasic(std::string_view credentials) const;
    bool checkDigest(std::string_view method, std::string_view target, std::string_view params) const;

    Scheme scheme_ = Scheme::None;
    std::string user_;
    std::string password_;
    std::string realm_;
    std::string nonce_;
};

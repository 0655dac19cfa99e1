/*
 * Checks an Authorization header against one fixed user and password, with Basic or Digest
 * authentication. The constructor draws one random nonce. challenge() advertises this nonce and
 * checkDigest() demands it unchanged, so it lasts as long as the object. check() splits off the
 * scheme name and passes the rest to checkBasic (base64 of user:password) or to checkDigest.
 * checkDigest parses the rest with parseParams and recomputes the MD5 response. Secrets are
 * compared with CRYPTO_memcmp.
 */
#include "HttpAuthenticator.h"

#include <cctype>
#include <random>

#include <boost/beast/core/detail/base64.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Compares ASCII letters without regard to case. Each byte is cast to unsigned char first, because
// std::tolower must not be given a negative char.
bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool sameSecret(std::string_view a, std::string_view b)
{
    // The lengths are compared first. CRYPTO_memcmp then takes the same time wherever the bytes
    // differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Splits "Scheme rest" into the scheme name and the rest.
std::string_view schemeOf(std::string_view header, std::string_view& rest)
{
    // Example: "  Basic  abc" gives the scheme "Basic" and the rest "abc". An empty header gives
    // an empty scheme, which matches neither scheme name.
    std::size_t i = 0;
    while (i < header.size() && header[i] == ' ')
        ++i;
    std::size_t end = i;
    while (end < header.size() && header[end] != ' ')
        ++end;
    rest = header.substr(end);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return header.substr(i, end - i);
}

}  // namespace

HttpAuthenticator::HttpAuthenticator(Scheme scheme, std::string user, std::string password, std::string realm)
    : scheme_(scheme), user_(std::move(user)), password_(std::move(password)), realm_(std::move(realm))
{
    // 16 random bytes become a 32-character hex nonce. std::random_device is used only if
    // RAND_bytes fails.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device rd;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        nonce_ += kHex[b >> 4];
        nonce_ += kHex[b & 15];
    }
}

std::string HttpAuthenticator::md5Hex(std::string_view text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // On failure the result is empty, and checkDigest rejects an empty expected value.
    if (EVP_Digest(text.data(), text.size(), md, &size, EVP_md5(), nullptr) != 1)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

std::string HttpAuthenticator::challenge() const
{
    if (scheme_ == Scheme::Basic)
        return "Basic realm=\"" + realm_ + "\"";
    return "Digest realm=\"" + realm_ + "\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce_ + "\"";
}

bool HttpAuthenticator::check(std::string_view method, std::string_view target, std::string_view authorization) const
{
    // With no scheme, every request passes, even one without a header.
    if (scheme_ == Scheme::None)
        return true;
    std::string_view rest;
    const std::string_view scheme = schemeOf(authorization, rest);
    if (scheme_ == Scheme::Basic)
        return equalNoCase(scheme, "Basic") && checkBasic(rest);
    return equalNoCase(scheme, "Digest") && checkDigest(method, target, rest);
}

bool HttpAuthenticator::checkBasic(std::string_view credentials) const
{
    while (!credentials.empty() && credentials.back() == ' ')
        credentials.remove_suffix(1);
    // Beast's decoder writes a partial last group beyond decoded_size(), so
    // only whole groups are taken.
    if (credentials.empty() || credentials.size() % 4 != 0)
        return false;
    namespace b64 = boost::beast::detail::base64;
    // decoded_size is an upper bound. result.first is the number of bytes written and
    // result.second the number of input characters consumed.
    std::string decoded(b64::decoded_size(credentials.size()), '\0');
    const auto result = b64::decode(decoded.data(), credentials.data(), credentials.size());
    // Only padding may follow the decoded characters.
    const std::string_view rest = credentials.substr(result.second);
    if (rest.size() > 2 || rest.find_first_not_of('=') != std::string_view::npos)
        return false;
    decoded.resize(result.first);
    // The first colon splits the pair, so a colon may occur in the password but not in the user
    // name.
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return false;
    const bool userOk = sameSecret(std::string_view(decoded).substr(0, colon), user_);
    // Both comparisons run before they are combined, so a wrong user name does not skip the
    // password comparison.
    const bool passwordOk = sameSecret(std::string_view(decoded).substr(colon + 1), password_);
    return userOk && passwordOk;
}

bool HttpAuthenticator::checkDigest(std::string_view method, std::string_view target, std::string_view text) const
{
    // A missing parameter reads as empty. A malformed list gives an empty map, so every lookup is
    // empty.
    const std::map<std::string, std::string> p = parseParams(text);
    auto get = [&](const char* key) -> std::string {
        auto it = p.find(key);
        return it == p.end() ? std::string() : it->second;
    };
    // The uri must equal the request target byte for byte.
    if (get("username") != user_ || get("realm") != realm_ || get("nonce") != nonce_ || get("uri") != target)
        return false;
    const std::string algorithm = get("algorithm");
    // A missing algorithm is taken to be MD5.
    if (!algorithm.empty() && !equalNoCase(algorithm, "MD5"))
        return false;
    const std::string qop = get("qop");
    const std::string ha1 = md5Hex(user_ + ":" + realm_ + ":" + password_);
    const std::string ha2 = md5Hex(std::string(method) + ":" + std::string(target));
    std::string expected;
    // Without qop the response is MD5(HA1:nonce:HA2). With qop "auth" it is
    // MD5(HA1:nonce:nc:cnonce:qop:HA2), built from the nc and cnonce the client sent.
    if (qop.empty())
        expected = md5Hex(ha1 + ":" + nonce_ + ":" + ha2);
    else if (qop == "auth" && !get("nc").empty() && !get("cnonce").empty())
        expected = md5Hex(ha1 + ":" + nonce_ + ":" + get("nc") + ":" + get("cnonce") + ":" + qop + ":" + ha2);
    else
        return false;
    // The response is lower-cased because md5Hex writes lower-case hex.
    std::string response = get("response");
    for (char& c : response)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !expected.empty() && sameSecret(response, expected);
}

std::map<std::string, std::string> HttpAuthenticator::parseParams(std::string_view s)
{
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            ++i;
    };
    auto isToken = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    };
    for (skip(); i < s.size(); skip()) {
        // More than kMaxParams pairs rejects the whole list rather than cutting it short.
        if (out.size() >= kMaxParams)
            return {};
        const std::size_t keyStart = i;
        while (i < s.size() && isToken(s[i]))
            ++i;
        // A missing name, as in "=x", makes the list malformed.
        if (i == keyStart)
            return {};
        std::string key(s.substr(keyStart, i - keyStart));
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i >= s.size() || s[i] != '=')
            return {};
        ++i;
        while (i < s.size() && s[i] == ' ')
            ++i;
        std::string value;
        // Inside quotes, a backslash takes the next byte literally: "a\"b" gives a"b. A quote that
        // is never closed makes the list malformed.
        if (i < s.size() && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < s.size())
                    c = s[i++];
                value += c;
            }
            if (!closed)
                return {};
        } else {
            // An unquoted value ends at a comma, space or tab.
            while (i < s.size() && s[i] != ',' && s[i] != ' ' && s[i] != '\t')
                value += s[i++];
        }
        // emplace keeps the first value when a name repeats.
        out.emplace(std::move(key), std::move(value));
    }
    return out;
}

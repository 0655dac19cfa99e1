#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The path and the percent-decoded query pairs of a request target.
class RequestQuery {
public:
    static constexpr std::size_t kMaxPairs = 64;

    explicit RequestQuery(std::string_view target);

    const std::string& path() const { return path_; }
    // Decoded pairs in request order ("+" reads as a space); empty pieces
    // between "&" are skipped; pairs beyond kMaxPairs are ignored.
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
    // The first value of a key.
    std::optional<std::string> get(const std::string& key) const;
    std::string get(const std::string& key, const std::string& fallback) const;

private:
    std::string path_;
    std::vector<std::pair<std::string, std::string>> pairs_;
};

/*
 * Splits a request target into the path before the first '?' and an ordered list of decoded query
 * pairs. Duplicates are kept in the order they arrived. get() returns the first pair whose key
 * matches.
 */
#include "RequestQuery.h"

#include "CKeyValue.h"

RequestQuery::RequestQuery(std::string_view target)
{
    const std::size_t mark = target.find('?');
    path_ = std::string(target.substr(0, mark));
    // Without a '?', the whole target is the path and there are no pairs.
    if (mark == std::string_view::npos)
        return;
    std::string_view query = target.substr(mark + 1);
    // Pairs beyond kMaxPairs are dropped. Empty pieces, as from "&&", are skipped and not counted.
    while (!query.empty() && pairs_.size() < kMaxPairs) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty())
            continue;
        const std::size_t eq = piece.find('=');
        const std::string key = CKeyValue::urlDecode(std::string(piece.substr(0, eq)));
        // Both "a" and "a=" give key "a" with an empty value.
        const std::string value =
            eq == std::string_view::npos ? std::string() : CKeyValue::urlDecode(std::string(piece.substr(eq + 1)));
        pairs_.emplace_back(key, value);
    }
}

std::optional<std::string> RequestQuery::get(const std::string& key) const
{
    // Example: with "?x=1&x=2", get("x") returns "1".
    for (const auto& [k, v] : pairs_)
        if (k == key)
            return v;
    return std::nullopt;
}

std::string RequestQuery::get(const std::string& key, const std::string& fallback) const
{
    std::optional<std::string> value = get(key);
    return value ? *value : fallback;
}

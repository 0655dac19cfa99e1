#pragma once
#include <map>
#include <string>

#include "IJsonable.h"

// Key/value pairs ("k=v" or "k:v", separated by "&" or line breaks) with
// case-insensitive keys; "k=" stores an empty value. An HTTP request line is
// stored under http_method, http_path and http_version.
class CKeyValue : public ZOR::IJsonable {
public:
    explicit CKeyValue(const std::string& text = std::string());

    void set(const std::string& key, const std::string& value);
    // Throws std::runtime_error carrying the key when it is missing.
    std::string get(const std::string& key) const;
    std::string get(const std::string& key, const std::string& fallback) const;
    // Throws boost::bad_lexical_cast when the value is not a plain decimal integer.
    int getInt(const std::string& key, int fallback) const;
    std::string getDecoded(const std::string& key, const std::string& fallback) const;

    static std::string urlDecode(const std::string& text);
    std::string toJson() const override;
    const std::map<std::string, std::string>& pairs() const { return pairs_; }

private:
    void parse(const std::string& text);
    static std::string lower(const std::string& text);

    std::map<std::string, std::string> pairs_;
};

#pragma once
#include <string>

namespace ZOR {

// Something that can write itself as JSON text.
class IJsonable {
public:
    virtual ~IJsonable() = default;
    virtual std::string toJson() const = 0;
};

}  // namespace ZOR

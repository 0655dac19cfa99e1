#pragma once
#include <string>

#include <boost/thread/thread.hpp>

namespace ZOR {

// Names threads for debuggers and tools (ps, top, gdb). Linux keeps at most 15
// bytes, so longer names are shortened on purpose: a name of the form
// "owner::Role()" keeps its role and as much of the owner as fits
// ("CameraLobby::Decoder()" gives "CameraL:Decoder"); any other name keeps its
// first 15 bytes. UTF-8 characters are never split.
class ThreadName {
public:
    static constexpr std::size_t kLimit = 15;

    static std::string fit(const std::string& name);
    // The calling thread.
    static bool setCurrent(const std::string& name);
    static bool set(boost::thread& thread, const std::string& name);
    // The calling thread's name as the system holds it.
    static std::string current();
};

}  // namespace ZOR

#pragma once

namespace ZOR {

// Keeps a loaded shared library in the process until it ends, so that
// closing the library that loaded it never unloads it. For libraries that
// cannot be unloaded cleanly: those that keep what they set up when they are
// loaded, and those whose pointers into our code (callbacks, handlers) others
// hold.
class LibraryResidency {
public:
    // The library that holds symbol (a function or object of it); nothing
    // when no loaded library holds it. Any thread.
    static void keep(const void* symbol);
};

}  // namespace ZOR

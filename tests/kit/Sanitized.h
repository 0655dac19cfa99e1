#pragma once

// Whether this build runs under AddressSanitizer, whose quarantine holds
// freed memory back and whose checks slow every step: figures of resident
// memory and of real-time steps are shown there, and held in the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

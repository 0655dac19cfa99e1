/*
 * Enters the section on construction and leaves it on destruction, also on exception; copying is
 * deleted, so each enter is matched by exactly one leave.
 */
#pragma once
#include "CriticalSection.h"

// Holds a CriticalSection for its own lifetime.
class ScopedCriticalSection {
public:
    // section is dereferenced at once, so it must not be null and must outlive this object.
    explicit ScopedCriticalSection(CriticalSection* section) : section_(section) { section_->enter(); }
    ~ScopedCriticalSection() { section_->leave(); }
    ScopedCriticalSection(const ScopedCriticalSection&) = delete;
    ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

private:
    CriticalSection* section_;
};

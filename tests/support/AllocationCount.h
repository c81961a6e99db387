#pragma once

#include <QtGlobal>

namespace kestrune::test {

// Counts what the thread that made it asks of the heap (malloc, calloc and realloc, so also
// every QString and container buffer) for as long as it lives: the bytes and the calls. A copy
// of a text shows as the text's size in bytes, whatever time it takes. Only one at a time.
// Linking it replaces the process's malloc with a counting one (under the address sanitizer it
// listens through the sanitizer's allocation hooks instead).
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount &) = delete;
    AllocationCount &operator=(const AllocationCount &) = delete;

    qint64 bytes() const;
    qint64 calls() const;
};

} // namespace kestrune::test

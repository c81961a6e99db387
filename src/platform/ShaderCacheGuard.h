#pragma once

#include <QString>

namespace kestrune {

// Mesa's on-disk shader cache keeps an index file it maps into memory and writes through the
// mapping whenever a new shader is stored. Mesa makes that file with ftruncate, so on a filesystem
// with no room left (a full tmpfs home) the first new shader kills the process with SIGBUS.
// Called before the first window: gives the index its blocks now, and turns the cache off for this
// run when they cannot be had.
class ShaderCacheGuard {
public:
    // Returns why the cache was turned off, or an empty string when it was left on.
    static QString prepare();

    // Where Mesa keeps its index for this environment.
    static QString indexPath();
};

} // namespace kestrune

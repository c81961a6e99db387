#pragma once

#include <QString>

namespace kestrune {

// Mesa's on-disk shader cache keeps an index file it maps into memory and writes through the
// mapping whenever a new shader is stored. Mesa makes that file with ftruncate, so on a filesystem
// with no room left (a full tmpfs home) the first new shader kills the process with SIGBUS.
// Called before the first window: gives the index its blocks now, and turns the cache off for this
// run when they cannot be had. It writes only in the cache's own folder, and only into Mesa's own
// index; an index that is a link or another file's name turns the cache off, as Mesa would write
// through it.
class ShaderCacheGuard {
public:
    // Returns why the cache was turned off, or an empty string when it was left on.
    static QString prepare();

    // The length Mesa gives every index: a count and 65536 keys of 20 bytes.
    static constexpr qint64 indexLength = 8 + 65536 * 20;

    // Where Mesa keeps its index for this environment.
    static QString indexPath();
};

} // namespace kestrune

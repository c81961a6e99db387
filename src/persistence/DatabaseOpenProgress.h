#pragma once

#include <atomic>
#include <functional>

namespace kestrune {

// What an opening of the database that reads or copies the whole file tells while it runs, and
// how it is asked to stop. The functions are called on the thread that opens.
struct DatabaseOpenProgress {
    enum class Stage {
        Checking, // read whole before it is brought up to date for this version
        Rechecking, // marked damaged once, but changed since: read whole to know
        Recovering, // damaged: what can be read is copied into a fresh file
        Upgrading, // the migrations run
    };
    std::function<void(Stage)> stageBegan;
    std::function<void(double done)> advanced; // 0 to 1 of the stage under way
    // Set to stop: a check or a copy ends at the next row and the opening gives up, having
    // changed nothing; a migration under way is finished first.
    const std::atomic<bool> *stop = nullptr;

    void begin(Stage stage) const
    {
        if (stageBegan)
            stageBegan(stage);
    }
    void advance(double done) const
    {
        if (advanced)
            advanced(done);
    }
    bool stopRequested() const { return stop && stop->load(); }
};

} // namespace kestrune

#pragma once

#include <chrono>
#include <vector>

class QProcess;

// What a command leaves running in the background (`python3 -m http.server 8765 &`), kept alive
// until it ends or Kestrune quits. Its supervisor, whose command has ended, waits for it; the
// output pipes it may still write to are read on and what it writes is discarded, so it never
// dies of a closed pipe at its first line: by the supervisor, which the runner hands the read
// ends to, or here where it could not take them. At quit every such tree is ended, and Kestrune
// exits only once it has. Main thread only.
namespace kestrune::BackgroundJobs {

// Takes over `supervisor` (a running kestrune-supervise whose command has ended) and the read
// ends of the command's output pipes, which it closes once their writers are gone or the tree
// has ended. `grace` is the tree's grace at quit.
void adopt(QProcess *supervisor, std::vector<int> outputFds, std::chrono::milliseconds grace);

// How many trees are kept.
int count();

// Asks every tree to end, all at once; returns at once.
void stopAll();
// Waits in place, without the event loop, until every tree has ended (stopping those not asked
// yet): bounded by the longest grace plus the supervisor's last-resort delays.
void finishNow();

} // namespace kestrune::BackgroundJobs

#pragma once

#include <QString>
#include <QTest>

namespace kestrune::test {

// What a test may need of the machine. Where the machine offers it, a test that still finds it
// missing fails rather than skips: CI runs as root with a writable cgroup v2, so there a skip
// for want of either is a fault of what the test checks.
enum class MachineNeed {
    Root, // the superuser with its powers (mounting, changing owners)
    CgroupV2, // cgroup v2 mounted at /sys/fs/cgroup, with this process's own group writable
    // A cgroup v1 hierarchy with the freezer, mounted (a frozen process outlives SIGKILL there,
    // which v2's freezer does not give)
    CgroupV1Freezer,
    // A temporary folder on a disk, not in memory: the page cache lets go of its files' pages when
    // asked, so that a test can read a file cold
    DiskBackedTemp,
    // What scripts/setup installs, and the session scripts/test runs the suite in: Xvfb and
    // xdotool, dbus-run-session and a Secret Service (gnome-keyring-daemon), pulseaudio,
    // pocketsphinx's model and recordings, node and npx, python3, unshare. Seen by each test for
    // itself; only promised here
    SetUpTools,
};

// Whether the machine offers `need`: seen on the machine, or promised in
// KESTRUNE_TEST_MACHINE_OFFERS (words "root", "cgroup2", "freezer1", "disk" and "setup"), as
// .ci/run promises the first two and scripts/test, once it has run scripts/setup, the last.
bool machineOffers(MachineNeed need);

} // namespace kestrune::test

// Skips the test for want of NEED with REASON where the machine does not offer it; fails it
// where the machine does.
#define KESTRUNE_SKIP_FOR_WANT_OF(need, reason)                                                                        \
    do {                                                                                                               \
        const QString kestruneWhy_ = (reason);                                                                         \
        if (::kestrune::test::machineOffers(need))                                                                     \
            QFAIL(qPrintable(QStringLiteral("this machine offers what the test needs, yet: ") + kestruneWhy_));        \
        QSKIP(qPrintable(kestruneWhy_));                                                                               \
    } while (false)

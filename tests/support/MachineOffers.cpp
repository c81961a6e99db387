/*
 * Answers a need first from the words of an environment variable and, failing that, for all but
 * the set-up tools, by probing the running system through /proc, statfs and access. A probe that
 * cannot open or query its source answers false, so an unknown state counts as not offered.
 * Nothing is cached: each question reads the variable and the system again.
 */
#include "support/MachineOffers.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/statfs.h>
#include <unistd.h>

#ifndef CGROUP2_SUPER_MAGIC
#define CGROUP2_SUPER_MAGIC 0x63677270
#endif
#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif
#ifndef RAMFS_MAGIC
#define RAMFS_MAGIC 0x858458f6
#endif

namespace kestrune::test {

namespace {

// Words are compared whole and with case: "root cgroup2" promises two needs, while "cgroup" alone
// would promise neither cgroup need. An unset variable gives an empty list, hence no promise.
bool promised(const char *word)
{
    const QStringList words
        = qEnvironmentVariable("KESTRUNE_TEST_MACHINE_OFFERS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.contains(QLatin1String(word));
}

bool rootWithItsPowers()
{
    if (::geteuid() != 0)
        return false;
    // Root in a container may lack CAP_SYS_ADMIN (bit 21), and with it mounting.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            // The mask is hexadecimal without a prefix, hence base 16. Bit 21 is 0x200000:
            // 000001ffffffffff has it set, 00000000a80425fb does not.
            const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (caps & (1ULL << 21)) != 0;
        }
    }
    return false;
}

bool writableCgroupV2()
{
    struct statfs fs { };
    if (::statfs("/sys/fs/cgroup", &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC)
        return false;
    QFile own(QStringLiteral("/proc/self/cgroup"));
    if (!own.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : own.readAll().split('\n')) {
        // The v2 entry has hierarchy 0 and no controller list: "0::/user.slice" leads to
        // /sys/fs/cgroup/user.slice.
        if (line.startsWith("0::")) {
            const QByteArray folder = "/sys/fs/cgroup" + line.mid(3).trimmed();
            return ::access(folder.constData(), W_OK) == 0;
        }
    }
    return false;
}

bool mountedV1Freezer()
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        // The number of optional fields before " - " varies, so fields are counted from behind it:
        // type, source, super options. In "- cgroup cgroup rw,freezer" the third splits into "rw"
        // and "freezer".
        const qsizetype separator = line.indexOf(" - ");
        const QList<QByteArray> after = line.mid(separator + 3).split(' ');
        if (separator >= 0 && after.value(0) == "cgroup" && after.value(2).split(',').contains("freezer"))
            return true;
    }
    return false;
}

bool tempOnADisk()
{
    struct statfs fs { };
    if (::statfs(QFile::encodeName(QDir::tempPath()).constData(), &fs) != 0)
        return false;
    return fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
}

} // namespace

bool machineOffers(MachineNeed need)
{
    switch (need) {
    case MachineNeed::Root:
        return promised("root") || rootWithItsPowers();
    case MachineNeed::CgroupV2:
        return promised("cgroup2") || writableCgroupV2();
    case MachineNeed::CgroupV1Freezer:
        // Here the mounted hierarchy is not enough: the process must also be root with
        // CAP_SYS_ADMIN, unless the word is promised.
        return promised("freezer1") || (rootWithItsPowers() && mountedV1Freezer());
    case MachineNeed::DiskBackedTemp:
        return promised("disk") || tempOnADisk();
    case MachineNeed::SetUpTools:
        return promised("setup");
    }
    return false;
}

} // namespace kestrune::test

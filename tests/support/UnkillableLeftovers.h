#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace kestrune::test {

// What killed Kestrunes leave when their processes cannot be ended (stuck in the kernel): for
// each, an instance folder in the cgroup v2 folder `parent` holding a process that the cgroup
// v1 freezer holds frozen (SIGKILL does not end it until it is thawed), and the record that
// names the folder in the registry of the runtime folder `runtime`. Needs root and a v1 freezer
// hierarchy, mounted or mountable: available() says whether they were made, skipReason() why
// not. Thawed, ended and removed on destruction.
class UnkillableLeftovers {
public:
    UnkillableLeftovers(int count, const QString &parent, const QString &runtime);
    ~UnkillableLeftovers();
    UnkillableLeftovers(const UnkillableLeftovers &) = delete;
    UnkillableLeftovers &operator=(const UnkillableLeftovers &) = delete;

    bool available() const { return m_reason.isEmpty(); }
    QString skipReason() const { return m_reason; }
    QList<qint64> pids() const;
    const QStringList &folders() const { return m_folders; }
    const QStringList &records() const { return m_records; }

    // Lets them go: they die of a SIGKILL sent while they were frozen.
    void thaw();

private:
    bool findFreezer();
    void makeOne(const QString &parent, const QString &registry);

    QString m_reason;
    QString m_mounted; // a v1 freezer hierarchy mounted here, to be unmounted
    QString m_freezer; // the frozen cgroup
    QStringList m_folders;
    QStringList m_records;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace kestrune::test

#pragma once

#include <QString>

namespace kestrune::test {

// A small file system of its own (tmpfs, mounted at a temporary folder) that a test fills to
// the last block and frees again. Mounting needs root: available() is false elsewhere, with
// the reason in skipReason(), and the test skips (fails where the machine offers root: see
// MachineOffers.h). Unmounted on destruction.
class FullDisk {
public:
    // Mounts `sizeKiB` of tmpfs at `folder` (made when missing), with `moreOptions` of tmpfs
    // ("nr_inodes=0": no limit on files, reported as no free inodes).
    FullDisk(const QString &folder, int sizeKiB = 512, const QByteArray &moreOptions = {});
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool available() const { return m_mounted; }
    QString skipReason() const { return m_reason; }
    QString folder() const { return m_folder; }

    // Writes a filler file until the file system refuses another byte.
    void fill();
    // Removes the filler.
    void release();
    // Remounts the file system read-only, or writable again.
    bool setReadOnly(bool readOnly);

private:
    QString m_folder;
    QString m_reason;
    bool m_mounted = false;
};

} // namespace kestrune::test

#pragma once

#include "core/FileDescriptor.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace kestrune {

// A folder of Kestrune's own data, held open so that what is removed or made in it stays in it:
// entries are looked at, removed and made relative to the open folder (openat, unlinkat), a link
// among them is removed as the link itself, and a subfolder is entered only when it is a real
// folder. The folder's own path is resolved as the kernel resolves it: a user who moved a data
// folder to another disk leaves a link in its place, and means it to be followed.
class OwnedFolder {
public:
    struct Entry {
        QString name;
        mode_t type = 0; // S_IFREG, S_IFLNK, S_IFDIR, ... of the entry itself, never of a link's target
        QDateTime modified; // of the entry itself, UTC
    };

    // Opens the folder at `path`; isOpen() is false when there is none.
    explicit OwnedFolder(const QString &path);
    // The subfolder `name` of `parent`, only when it is a real folder: a link there is not entered.
    OwnedFolder(const OwnedFolder &parent, const QString &name);

    bool isOpen() const { return m_fd.get() >= 0; }
    int fd() const { return m_fd.get(); }
    // As given, for messages.
    const QString &path() const { return m_path; }
    // Why the folder could not be opened.
    const QString &errorString() const { return m_error; }

    // Every entry but "." and "..".
    QList<Entry> entries() const;
    // What `name` is, looked at without following a link; nothing when it is missing.
    std::optional<Entry> entry(const QString &name) const;
    // Removes `name`: a file or a link (the link, never what it points to) is unlinked, a folder
    // only when it is empty. A missing name counts as removed.
    bool remove(const QString &name, QString *errorText = nullptr) const;
    // Removes `name` with everything in it: a real folder is entered (never a link in its place)
    // and emptied first; anything else goes as remove() takes it. A missing name counts as removed.
    bool removeTree(const QString &name, QString *errorText = nullptr) const;
    // Makes the folder `name` (mode 0755 less the umask); one already there counts as made.
    bool makeFolder(const QString &name, QString *errorText = nullptr) const;

    // One component that names an entry of a folder: not empty, no slash or NUL, not "." or "..".
    static bool isEntryName(const QString &name);

private:
    FileDescriptor m_fd;
    QString m_path;
    QString m_error;
};

} // namespace kestrune

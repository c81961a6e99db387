#pragma once

#include "core/FileDescriptor.h"

#include <QString>
#include <sys/stat.h>

namespace kestrune {

// Where a write to a path lands, as the kernel resolves the path: links at the name and on the
// way (and ".." after a link) are followed as open() follows them, and a dangling link leads to
// the name it points at. The folder that comes out is held open with the file's name in it, and
// the real path is read back from the opened descriptors, never worked out from a link's text.
class WriteTarget {
public:
    // Resolves `path` (absolute; not cleaned, so that ".." is taken as the kernel takes it).
    static WriteTarget resolve(const QString &path);
    // Makes the missing folders of `path` one at a time, each found as the kernel finds it.
    [[nodiscard]] static bool makeFolders(const QString &path, QString *errorText = nullptr);

    bool isValid() const { return m_error.isEmpty(); }
    const QString &errorString() const { return m_error; }

    // The folder the file is in, open for reading; the file's name in it; the real path.
    int folderFd() const { return m_folder.get(); }
    const QString &name() const { return m_name; }
    const QString &path() const { return m_path; }

    // Something was found at the end of the path: a regular file, or anything else (a folder, a
    // FIFO...), never opened for reading or writing; fileFd() holds it as an O_PATH descriptor.
    bool exists() const { return m_file.get() >= 0; }
    int fileFd() const { return m_file.get(); }
    const struct stat &status() const { return m_status; }
    // The name in the folder is still what resolve() found there: the same file, or nothing.
    bool unchanged() const;

private:
    FileDescriptor m_folder;
    FileDescriptor m_file;
    struct stat m_status { };
    QString m_name;
    QString m_path;
    QString m_error;
};

} // namespace kestrune

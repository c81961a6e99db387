#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QTemporaryFile>

namespace kestrune {

// Writes a file that appears whole or not at all, like QSaveFile, but never through a link:
// QSaveFile resolves a link at the name and replaces the file it points to. Here the bytes go
// to a new file beside the name, and commit() renames it over the name, which replaces a link
// there with the file itself. Not for a name that is a folder (the rename fails).
class AtomicReplaceFile {
public:
    explicit AtomicReplaceFile(QString path);

    // Creates the file beside the name with exactly `permissions` (umask aside).
    bool open(QFileDevice::Permissions permissions);
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Flushes to the disk and renames over the name; the new file is removed when this fails.
    bool commit();
    // Drops what was written; the name is left as it was. Also done on destruction.
    void cancel();

    QString fileName() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &why);

    QString m_path;
    QTemporaryFile m_temp;
    QString m_error;
};

} // namespace kestrune

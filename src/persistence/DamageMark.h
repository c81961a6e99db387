#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrune {

// The note left beside a database file found damaged ("<file>-damaged"), so that the next
// launch writes nothing more into it. It names the file it was made for by what the file
// system and the file's own header say of it: a file restored, repaired or replaced since no
// longer matches, and is checked again rather than refused.
class DamageMark {
public:
    struct FileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        QByteArray header; // the first 100 bytes, SQLite's header

        bool operator==(const FileIdentity &other) const = default;
    };

    QString reason;
    QDateTime foundAt; // UTC
    // The file as it was when marked; absent in the plain-text marks of older builds, which
    // therefore match no file.
    std::optional<FileIdentity> file;
    // Where the damaged file goes once its recovery has begun ("<file>.damaged-<stamp>").
    QString asidePath;

    static QString pathFor(const QString &databasePath);
    // What the file at `path` is now; nothing when it cannot be read.
    static std::optional<FileIdentity> identify(const QString &path);

    // A mark of the file at `databasePath` as it is now, found damaged for `reason`.
    static DamageMark make(const QString &databasePath, const QString &reason);
    static std::optional<DamageMark> read(const QString &databasePath);
    // Written whole or not at all. False when it could not be written.
    [[nodiscard]] bool write(const QString &databasePath) const;

    // Whether `databasePath` is still the very file this mark was made for.
    bool marks(const QString &databasePath) const;
};

} // namespace kestrune

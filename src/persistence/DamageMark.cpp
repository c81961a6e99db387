/*
 * Keeps a small JSON note beside a database file and tells whether the file there now is still the
 * one the note describes. make() takes the file's identity through identify(), write() stores it
 * through toJson(), and read() rebuilds it through identityFrom(). marks() then calls identify()
 * afresh and compares the two, so any later change to size, time or header ends the match.
 */
#include "persistence/DamageMark.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <sys/stat.h>

namespace kestrune {

namespace {

// The 64-bit values go in as strings because a JSON number read as a double is exact only up to
// 2^53, about 9.0e15, while a present-day time in nanoseconds is about 1.7e18.
QJsonObject toJson(const DamageMark::FileIdentity &file)
{
    return {{QStringLiteral("device"), QString::number(file.device)},
        {QStringLiteral("inode"), QString::number(file.inode)}, {QStringLiteral("size"), QString::number(file.size)},
        {QStringLiteral("modifiedNs"), QString::number(file.modifiedNs)},
        {QStringLiteral("header"), QString::fromLatin1(file.header.toHex())}};
}

std::optional<DamageMark::FileIdentity> identityFrom(const QJsonObject &json)
{
    // A note without a "file" object arrives here as an empty object, so this one key decides
    // between no identity and an identity. Other keys that are missing or malformed read as 0 or
    // empty.
    if (!json.contains(QStringLiteral("inode")))
        return std::nullopt;
    DamageMark::FileIdentity file;
    file.device = json.value(QStringLiteral("device")).toString().toULongLong();
    file.inode = json.value(QStringLiteral("inode")).toString().toULongLong();
    file.size = json.value(QStringLiteral("size")).toString().toLongLong();
    file.modifiedNs = json.value(QStringLiteral("modifiedNs")).toString().toLongLong();
    file.header = QByteArray::fromHex(json.value(QStringLiteral("header")).toString().toLatin1());
    return file;
}

} // namespace

QString DamageMark::pathFor(const QString &databasePath)
{
    return databasePath + QStringLiteral("-damaged");
}

std::optional<DamageMark::FileIdentity> DamageMark::identify(const QString &path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    FileIdentity file;
    file.device = status.st_dev;
    file.inode = status.st_ino;
    file.size = status.st_size;
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    file.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    QFile content(path);
    if (!content.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.header = content.read(100);
    return file;
}

DamageMark DamageMark::make(const QString &databasePath, const QString &reason)
{
    DamageMark mark;
    mark.reason = reason.left(400);
    mark.foundAt = QDateTime::currentDateTimeUtc();
    mark.file = identify(databasePath);
    return mark;
}

std::optional<DamageMark> DamageMark::read(const QString &databasePath)
{
    QFile file(pathFor(databasePath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A longer note is cut here, no longer parses as JSON and falls to the plain-text branch
    // below.
    const QByteArray content = file.read(64 * 1024);
    DamageMark mark;
    const QJsonObject json = QJsonDocument::fromJson(content).object();
    if (json.isEmpty()) {
        // An older build's mark: its reason alone, tied to no file.
        mark.reason = QString::fromUtf8(content.left(400)).trimmed();
        mark.foundAt = file.fileTime(QFileDevice::FileModificationTime).toUTC();
        return mark;
    }
    mark.reason = json.value(QStringLiteral("reason")).toString();
    mark.foundAt = QDateTime::fromString(json.value(QStringLiteral("foundAt")).toString(), Qt::ISODateWithMs);
    mark.file = identityFrom(json.value(QStringLiteral("file")).toObject());
    // Only a dated name beside the file itself: the mark is never a way to move it elsewhere.
    const QString aside = json.value(QStringLiteral("aside")).toString();
    // For /data/a.db, /data/a.db.damaged-1 is accepted; /tmp/a.db.damaged-1 and a bare
    // /data/a.db.damaged- are not. A refused path leaves asidePath empty, and the rest of the mark
    // is still returned.
    const QString prefix = QFileInfo(databasePath).fileName() + QStringLiteral(".damaged-");
    const QFileInfo asideInfo(aside);
    if (asideInfo.absolutePath() == QFileInfo(databasePath).absolutePath() && asideInfo.fileName().startsWith(prefix)
        && asideInfo.fileName().size() > prefix.size())
        mark.asidePath = aside;
    return mark;
}

bool DamageMark::write(const QString &databasePath) const
{
    QJsonObject json {
        {QStringLiteral("reason"), reason}, {QStringLiteral("foundAt"), foundAt.toUTC().toString(Qt::ISODateWithMs)}};
    if (file)
        json.insert(QStringLiteral("file"), toJson(*file));
    if (!asidePath.isEmpty())
        json.insert(QStringLiteral("aside"), asidePath);
    QSaveFile out(pathFor(databasePath));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the earlier note in place.
    out.write(QJsonDocument(json).toJson());
    return out.commit();
}

bool DamageMark::marks(const QString &databasePath) const
{
    // An unreadable file gives an empty optional, which never equals the stored identity.
    return file && identify(databasePath) == file;
}

} // namespace kestrune

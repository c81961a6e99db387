#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

// Small helpers of the file tools' tests: a file's bytes, status and attributes.
namespace kestrune::test {

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

inline struct stat statusOf(const QString &path)
{
    struct stat st { };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

inline QByteArray attribute(const QString &path, const char *name)
{
    char buffer[4096];
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, buffer, sizeof buffer);
    return size < 0 ? QByteArray("<none>") : QByteArray(buffer, size);
}

// An access list as the kernel keeps it in system.posix_acl_access: owner, one named user,
// group, mask and others, each read-write but the others' read.
inline QByteArray accessList(uid_t namedUser)
{
    QByteArray blob;
    auto add32 = [&blob](quint32 value) { blob.append(reinterpret_cast<const char *>(&value), 4); };
    auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        blob.append(reinterpret_cast<const char *>(&tag), 2);
        blob.append(reinterpret_cast<const char *>(&perm), 2);
        add32(id);
    };
    add32(2); // version
    entry(0x01, 6, 0xFFFFFFFF); // owner
    entry(0x02, 6, namedUser); // named user
    entry(0x04, 6, 0xFFFFFFFF); // group
    entry(0x10, 6, 0xFFFFFFFF); // mask
    entry(0x20, 4, 0xFFFFFFFF); // others
    return blob;
}

} // namespace kestrune::test

#include "core/AtomicReplaceFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace kestrune {

AtomicReplaceFile::AtomicReplaceFile(QString path)
    : m_path(std::move(path))
{
    const QFileInfo info(m_path);
    // Hidden and in the same folder, so that the rename stays on one file system.
    m_temp.setFileTemplate(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
}

bool AtomicReplaceFile::open(QFileDevice::Permissions permissions)
{
    if (!m_temp.open()) // O_CREAT | O_EXCL, mode 0600: nothing is followed
        return fail(m_temp.errorString());
    if (!m_temp.setPermissions(permissions))
        return fail(m_temp.errorString());
    return true;
}

bool AtomicReplaceFile::write(const char *data, qint64 size)
{
    if (m_temp.write(data, size) != size)
        return fail(m_temp.errorString());
    return true;
}

bool AtomicReplaceFile::commit()
{
    if (!m_temp.isOpen())
        return fail(QStringLiteral("the file is not open"));
    if (!m_temp.flush())
        return fail(m_temp.errorString());
    if (::fsync(m_temp.handle()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (std::rename(QFile::encodeName(m_temp.fileName()).constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_temp.setAutoRemove(false); // it is the file at the name now
    m_temp.close();
    return true;
}

void AtomicReplaceFile::cancel()
{
    m_temp.remove();
}

bool AtomicReplaceFile::fail(const QString &why)
{
    m_error = why;
    cancel();
    return false;
}

} // namespace kestrune

#include "persistence/WriteJournal.h"

#include "core/DescriptorIo.h"
#include "core/DiagnosticLogger.h"
#include "core/LockedFile.h"
#include "core/StoredValues.h"
#include "persistence/FileBackups.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrune {

namespace {

std::function<void()> g_entryWritten;

// An entry is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 kEntryLimit = 64 * 1024;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A new file `name` of `folder` holding `bytes`, synced and held (locked) while its descriptor
// is open; the descriptor, or -1 with errno set.
FileDescriptor createSynced(int folder, const QByteArray &name, const QByteArray &bytes)
{
    FileDescriptor fd = LockedFile::create(folder, name);
    if (fd.get() < 0)
        return fd;
    if (!DescriptorIo::writeAll(fd.get(), bytes.constData(), bytes.size()) || ::fsync(fd.get()) != 0) {
        const int error = errno;
        ::unlinkat(folder, name.constData(), 0);
        errno = error;
        return FileDescriptor();
    }
    return fd;
}

// The entry `name` of `folder` holding `bytes`, locked before its first byte is written and
// given its name only once it is whole and synced: a start that finds it by that name finds it
// held by its writer, never empty or half written and free to take up. Its descriptor, or -1
// with errno set.
FileDescriptor createLockedEntry(int folder, const QByteArray &name, const QByteArray &bytes)
{
    const QByteArray partial
        = name.chopped(qsizetype(std::strlen(WriteJournal::entrySuffix))) + WriteJournal::partialSuffix;
    FileDescriptor fd = LockedFile::create(folder, partial);
    if (fd.get() < 0)
        return fd;
    const bool stored = DescriptorIo::writeAll(fd.get(), bytes.constData(), bytes.size()) && ::fsync(fd.get()) == 0;
    if (stored && g_entryWritten)
        g_entryWritten();
    if (!stored || ::renameat(folder, partial.constData(), folder, name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(folder, partial.constData(), 0);
        errno = error;
        return FileDescriptor();
    }
    return fd;
}

QString kindText(WriteJournalEntry::Kind kind)
{
    return kind == WriteJournalEntry::Kind::Revert ? QStringLiteral("revert") : QStringLiteral("write");
}

// "<UUID>" of "<UUID><suffix>", or nothing.
std::optional<QString> idOf(const QString &name, const char *suffix)
{
    const QLatin1String tail(suffix);
    if (!name.endsWith(tail))
        return std::nullopt;
    const QString id = name.chopped(tail.size());
    if (QUuid::fromString(id).isNull())
        return std::nullopt;
    return id;
}

std::optional<WriteJournalEntry> readEntry(int fd)
{
    struct stat st { };
    // Made by this user for this user alone, as begin() makes it: a file another program (or a
    // tool's write into this folder) left here is not taken for one, since taking it up writes
    // the file it names.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kEntryLimit || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0)
        return std::nullopt;
    QByteArray json(qsizetype(st.st_size), Qt::Uninitialized);
    if (::pread(fd, json.data(), size_t(json.size()), 0) != ssize_t(json.size()))
        return std::nullopt;
    return WriteJournalEntry::fromJson(json);
}

} // namespace

QByteArray WriteJournalEntry::toJson() const
{
    QJsonObject object {
        {QStringLiteral("kind"), kindText(kind)},
        {QStringLiteral("inPlace"), inPlace},
        {QStringLiteral("target"), target},
        {QStringLiteral("device"), QString::number(device)},
        {QStringLiteral("inode"), QString::number(inode)},
        {QStringLiteral("backup"), backup},
        {QStringLiteral("backupDigest"), backupDigest},
        {QStringLiteral("source"), source},
        {QStringLiteral("writtenDigest"), writtenDigest},
        {QStringLiteral("startedAt"), StoredValues::dateText(startedAt)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<WriteJournalEntry> WriteJournalEntry::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    bool ok[3] = {};
    WriteJournalEntry entry;
    entry.kind = text("kind") == QLatin1String("revert") ? Kind::Revert : Kind::Write;
    entry.inPlace = object.value(QLatin1String("inPlace")).toBool();
    entry.target = text("target");
    entry.device = text("device").toULongLong(&ok[0]);
    entry.inode = text("inode").toULongLong(&ok[1]);
    entry.backup = text("backup");
    entry.backupDigest = text("backupDigest");
    entry.source = text("source");
    entry.writtenDigest = text("writtenDigest");
    const std::optional<QDateTime> started = StoredValues::parseDate(text("startedAt"));
    ok[2] = started.has_value();
    if (std::find(std::begin(ok), std::end(ok), false) != std::end(ok) || !entry.target.startsWith(u'/')
        || !entry.backup.startsWith(u'/') || entry.backupDigest.isEmpty() || entry.writtenDigest.isEmpty()
        || (entry.inPlace && !entry.source.startsWith(u'/')))
        return std::nullopt;
    entry.startedAt = *started;
    return entry;
}

std::optional<PendingWrite> PendingWrite::begin(WriteJournalEntry entry, const QByteArray *content, QString *errorText)
{
    auto fail = [errorText](const QString &why) -> std::optional<PendingWrite> {
        if (errorText)
            *errorText = why;
        return std::nullopt;
    };
    QString folderError;
    const OwnedFolder folder = FileBackups::openFolder(&folderError);
    if (!folder.isOpen())
        return fail(folderError);
    PendingWrite pending;
    pending.m_folder.reset(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (pending.m_folder.get() < 0)
        return fail(errnoText(errno));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (content) {
        pending.m_contentName = QFile::encodeName(id + QLatin1String(WriteJournal::contentSuffix));
        pending.m_contentLock = createSynced(folder.fd(), pending.m_contentName, *content);
        if (pending.m_contentLock.get() < 0)
            return fail(errnoText(errno));
        entry.source = folder.path() + u'/' + QFile::decodeName(pending.m_contentName);
    }
    pending.m_name = QFile::encodeName(id + QLatin1String(WriteJournal::entrySuffix));
    pending.m_entry = std::move(entry);
    pending.m_open = true; // from here on, a failure removes what was made
    // Locked before the file is touched, and for as long as the write goes on: the next start
    // takes up only entries whose writer has ended.
    pending.m_lock = createLockedEntry(folder.fd(), pending.m_name, pending.m_entry.toJson());
    if (pending.m_lock.get() < 0 || !FileBackups::syncFolder(folder.fd()))
        return fail(errnoText(errno));
    return pending;
}

PendingWrite::PendingWrite(PendingWrite &&other) noexcept
    : m_entry(std::move(other.m_entry))
    , m_folder(std::move(other.m_folder))
    , m_lock(std::move(other.m_lock))
    , m_contentLock(std::move(other.m_contentLock))
    , m_name(std::move(other.m_name))
    , m_contentName(std::move(other.m_contentName))
    , m_open(std::exchange(other.m_open, false))
{
}

PendingWrite &PendingWrite::operator=(PendingWrite &&other) noexcept
{
    if (this != &other) {
        finish();
        m_entry = std::move(other.m_entry);
        m_folder = std::move(other.m_folder);
        m_lock = std::move(other.m_lock);
        m_contentLock = std::move(other.m_contentLock);
        m_name = std::move(other.m_name);
        m_contentName = std::move(other.m_contentName);
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

PendingWrite::~PendingWrite()
{
    if (m_open)
        finish();
}

void PendingWrite::finish()
{
    if (!m_open)
        return;
    m_open = false;
    ::unlinkat(m_folder.get(), m_name.constData(), 0);
    if (!m_contentName.isEmpty())
        ::unlinkat(m_folder.get(), m_contentName.constData(), 0);
    m_lock.reset(-1);
    m_contentLock.reset(-1);
}

void PendingWrite::keep()
{
    m_open = false;
    m_lock.reset(-1);
    m_contentLock.reset(-1);
}

namespace WriteJournal {

namespace {

std::atomic<int> g_unsettled {0};
std::atomic<bool> g_quitting {false};
// The event loops of waitUntilSettled(), told when the last write settles.
std::mutex g_waitersMutex;
QList<QEventLoop *> g_waiters;

void settleOne()
{
    std::lock_guard lock(g_waitersMutex);
    if (--g_unsettled > 0)
        return;
    for (QEventLoop *loop : std::as_const(g_waiters))
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
}

class HeldEntry final : public WriteHold {
public:
    explicit HeldEntry(PendingWrite pending)
        : m_pending(std::move(pending))
    {
        ++g_unsettled;
    }
    ~HeldEntry() override
    {
        if (!std::exchange(m_open, false))
            return;
        // Never recorded: while quitting, the next start tells what the write did.
        if (g_quitting.load())
            m_pending.keep();
        else
            m_pending.finish();
        settleOne();
    }
    void settle() override
    {
        if (!std::exchange(m_open, false))
            return;
        m_pending.finish();
        settleOne();
    }

private:
    PendingWrite m_pending;
    bool m_open = true;
};

} // namespace

Underway::Underway()
{
    ++g_unsettled;
}

Underway::~Underway()
{
    settleOne();
}

std::shared_ptr<WriteHold> holdUntilRecorded(PendingWrite pending)
{
    return std::make_shared<HeldEntry>(std::move(pending));
}

int unsettled()
{
    return g_unsettled.load();
}

bool waitUntilSettled(std::chrono::milliseconds bound)
{
    const QDeadlineTimer deadline(bound);
    QEventLoop loop;
    QTimer expiry;
    expiry.setSingleShot(true);
    QObject::connect(&expiry, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Another write may begin as the last one settles: the wait goes on for it within the bound.
    while (!deadline.hasExpired()) {
        {
            std::lock_guard lock(g_waitersMutex);
            if (g_unsettled.load() == 0)
                return true;
            g_waiters.append(&loop);
        }
        expiry.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
        loop.exec();
        std::lock_guard lock(g_waitersMutex);
        g_waiters.removeOne(&loop);
    }
    return g_unsettled.load() == 0;
}

void beginQuit()
{
    g_quitting = true;
}

bool quitting()
{
    return g_quitting.load();
}

void endQuitForTesting()
{
    g_quitting = false;
}

void setEntryWrittenHookForTesting(std::function<void()> hook)
{
    g_entryWritten = std::move(hook);
}

std::vector<Orphan> takeOrphans()
{
    std::vector<Orphan> orphans;
    const OwnedFolder folder = FileBackups::openFolder();
    const QList<OwnedFolder::Entry> entries = folder.entries();
    QSet<QString> ids;
    for (const OwnedFolder::Entry &item : entries) {
        const std::optional<QString> id = idOf(item.name, entrySuffix);
        if (!id || item.type != S_IFREG)
            continue;
        ids.insert(*id);
        FileDescriptor lock(
            ::openat(folder.fd(), QFile::encodeName(item.name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // A write still under way holds its entry: it is not ours to take up.
        if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const std::optional<WriteJournalEntry> entry = readEntry(lock.get());
        if (!entry) {
            // Cut short while it was stored, before the file was touched.
            DiagnosticLogger::warn(QStringLiteral("FileWriteTool"),
                QStringLiteral("A write's unreadable entry was removed: ") + item.name);
            folder.remove(item.name);
            folder.remove(*id + QLatin1String(contentSuffix));
            continue;
        }
        orphans.push_back(Orphan {item.name, *entry, std::move(lock)});
    }
    // What a write that ended before its entry was whole left: the part of the entry and the
    // copy of its content. What a write still being stored holds stays.
    for (const OwnedFolder::Entry &item : entries) {
        std::optional<QString> id = idOf(item.name, partialSuffix);
        if (!id)
            id = idOf(item.name, contentSuffix);
        if (!id || item.type != S_IFREG || ids.contains(*id))
            continue;
        const FileDescriptor left(
            ::openat(folder.fd(), QFile::encodeName(item.name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (left.get() >= 0 && ::flock(left.get(), LOCK_EX | LOCK_NB) == 0)
            folder.remove(item.name);
    }
    std::sort(orphans.begin(), orphans.end(),
        [](const Orphan &a, const Orphan &b) { return a.entry.startedAt < b.entry.startedAt; });
    return orphans;
}

void remove(const Orphan &orphan)
{
    const OwnedFolder folder = FileBackups::openFolder();
    folder.remove(orphan.name);
    if (const std::optional<QString> id = idOf(orphan.name, entrySuffix))
        folder.remove(*id + QLatin1String(contentSuffix));
}

QSet<QString> namesInUse(const OwnedFolder &folder)
{
    QSet<QString> names;
    for (const OwnedFolder::Entry &item : folder.entries()) {
        if (!idOf(item.name, entrySuffix) || item.type != S_IFREG)
            continue;
        const FileDescriptor fd(
            ::openat(folder.fd(), QFile::encodeName(item.name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (const std::optional<WriteJournalEntry> entry = fd.get() >= 0 ? readEntry(fd.get()) : std::nullopt) {
            names.insert(QFileInfo(entry->backup).fileName());
            names.insert(QFileInfo(entry->source).fileName());
        }
    }
    return names;
}

} // namespace WriteJournal

} // namespace kestrune

#pragma once

#include "core/TextFile.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QString>

#include <algorithm>
#include <optional>
#include <utility>

#include <unistd.h>

namespace kestrune {

// What tells a file's version apart: device, inode, size, and the modification and change
// times in nanoseconds. The change time cannot be set back by anyone, so a rewritten file
// differs from the one read unless it was rewritten within one tick of the kernel's clock.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    // Nothing when `name` in the open folder `folderFd` cannot be stat'ed.
    static std::optional<FileStamp> of(int folderFd, const QByteArray &name);
    // True when the file changed less than `window` ago: a second write within the same tick
    // of the clock would not show in the stamp, so such a file is not trusted to the cache.
    bool changedWithin(qint64 windowNs) const;

    bool operator==(const FileStamp &) const = default;
};

// The names in a folder (not "." and ".."), in no order, without a stat of each. Nothing when
// the folder cannot be opened; `folderFd` then is -1, else the caller closes it.
std::optional<QStringList> listFolder(const QString &folder, int *folderFd);

// A file of a folder that was left out, and why, in words.
struct UnreadFile {
    QString name;
    QString why;

    bool operator==(const UnreadFile &) const = default;
};

// The parsed form of each file of a folder read over and over (memories, skills: every
// prompt reads them all), kept while the file is unchanged; one folder at a time. A file is
// read and parsed again when its stamp differs, and always while it changed within the last
// `windowNs` (the stamp may not show a second write in the same tick). Thread-safe.
template <typename T>
class ParsedFileCache {
public:
    explicit ParsedFileCache(qint64 windowNs = 2'000'000'000) : m_windowNs(windowNs) {}

    // The parsed files of `folder` whose names `accept(name)` takes, in the order `less` gives
    // the names: `parse(text, name)` gives std::optional<T> for a file's UTF-8 text. A file
    // that cannot be read or that parse refuses is left out (and not kept); one that is there
    // but cannot be read is added to `unread`, when given, with why. Empty when the folder
    // cannot be listed.
    template <typename Accept, typename Less, typename Parse>
    QList<T> loadFolder(
        const QString &folder, Accept &&accept, Less &&less, Parse &&parse, QList<UnreadFile> *unread = nullptr)
    {
        int folderFd = -1;
        std::optional<QStringList> names = listFolder(folder, &folderFd);
        if (!names)
            return {};
        names->removeIf([&accept](const QString &name) { return !accept(name); });
        std::sort(names->begin(), names->end(), less);
        QList<T> values;
        values.reserve(names->size());
        QHash<QString, Entry> kept;
        kept.reserve(names->size());
        QMutexLocker lock(&m_mutex);
        if (folder != m_folder)
            m_entries.clear();
        for (const QString &name : std::as_const(*names)) {
            const std::optional<FileStamp> stamp = FileStamp::of(folderFd, QFile::encodeName(name));
            const auto found = m_entries.constFind(name);
            if (stamp && found != m_entries.cend() && found->stamp == *stamp) {
                values.append(found->value);
                kept.insert(name, *found);
                continue;
            }
            std::optional<T> value;
            const TextFile::Read read = TextFile::readBounded(folder + u'/' + name, TextFile::maxBytes);
            if (read.text)
                value = parse(*read.text, name);
            else if (unread && !read.missing) // gone since the listing: nothing to tell
                unread->append(UnreadFile {name, read.why});
            if (!value)
                continue;
            // The stamp taken before the read: a write during it makes the next load read again.
            if (stamp && !stamp->changedWithin(m_windowNs))
                kept.insert(name, Entry {*stamp, *value});
            values.append(std::move(*value));
        }
        ::close(folderFd);
        m_folder = folder;
        m_entries = std::move(kept);
        return values;
    }

private:
    struct Entry {
        FileStamp stamp;
        T value;
    };
    const qint64 m_windowNs;
    QMutex m_mutex;
    QString m_folder;
    QHash<QString, Entry> m_entries; // by file name, for m_folder
};

} // namespace kestrune

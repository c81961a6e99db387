/*
 * Keeps notes as one Markdown file each, with a front matter of id, type, title and dates, beside
 * an index file derived from them. Saving or removing a note touches its own file first, then
 * reloads the whole folder, sorts it newest first and writes the index anew, so the index holds
 * nothing that the notes do not. Loading goes through a process-wide cache of parsed files, which
 * searching and index building share. A cheaper check compares names and file times to tell
 * whether the index still fits the folder.
 */
#include "persistence/MemoryStore.h"

#include "core/AtomicReplaceFile.h"
#include "core/ParsedFileCache.h"
#include "core/TextFile.h"

#include "core/AppConstants.h"
#include "core/StoredValues.h"
#include "core/TextBreaks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

const QString kMarker = QStringLiteral("---");

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Only spaces and tabs go, at both ends; text of nothing but blanks gives an empty string.
QString trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

// A title stays on its one front-matter line: every line break becomes a blank (CR LF one
// blank) and a run of hyphens cannot form the front-matter marker.
QString safeTitle(const QString &title)
{
    QString result;
    result.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title[i];
        // The CR of a CR LF is dropped and the LF then becomes the blank: "a\r\nb" turns into "a
        // b".
        if (c == u'\r' && i + 1 < title.size() && title[i + 1] == u'\n')
            continue;
        result.append(isLineBreak(c) ? QChar(u' ') : c);
    }
    // One pass is not enough, since shortened runs can join up again: five hyphens become four,
    // then three, then two. Without the marker in it, a title cannot split the front matter when
    // parseEntryFile() cuts the text at each marker.
    while (result.contains(kMarker))
        result.replace(kMarker, QStringLiteral("--"));
    return result;
}

// The day is the UTC one, so 23:30 on 1 May at five hours behind UTC is stored as 2 May.
QString dateText(const QDateTime &when)
{
    return when.toUTC().date().toString(Qt::ISODate);
}

std::optional<QDateTime> parseDateText(const QString &text)
{
    QDate day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid() && text.size() > 10) {
        // A hand-edited date with a time of day counts as its UTC day.
        const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
        if (moment.isValid())
            day = moment.toUTC().date();
    }
    if (!day.isValid())
        return std::nullopt;
    // Midnight UTC stands for a day without a time; sortNewestFirst() looks for exactly that time
    // before it refines a key.
    return QDateTime(day, QTime(0, 0), Qt::UTC);
}

bool writeAtomically(const QString &path, const QString &text, QString *errorText)
{
    QString error;
    if (AtomicReplaceFile::writeWhole(path, text.toUtf8(), &error))
        return true;
    if (errorText)
        *errorText = QStringLiteral("Could not write ") + QDir::toNativeSeparators(path) + QStringLiteral(": ") + error;
    return false;
}

// When the file was last written, in UTC; invalid when it cannot be stat'ed. Read directly:
// every prompt sorts every note, and a local-time conversion per file would cost more than the
// rest of the sort.
QDateTime writtenAt(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Nanoseconds are cut down to whole milliseconds: 250,000,000 ns adds 250.
    return QDateTime::fromMSecsSinceEpoch(
        qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
}

// The index lies in the same folder as the notes, so it is kept out by name, or it would be parsed
// and counted as one of them.
bool isEntryFileName(const QString &name)
{
    return name.endsWith(QStringLiteral(".md")) && name != QLatin1String(MemoryStore::indexFileName);
}

// The entry file names that an index's lines point at, or nothing when one is named twice.
std::optional<QSet<QString>> indexedFileNames(const QString &indexText)
{
    // Titles are written unchanged, so a line is read from its end.
    static const QRegularExpression line(
        QStringLiteral("^- \\[.*\\]\\(([^()/]+\\.md)\\) \u2014 [a-z]+, [0-9-]+$"), QRegularExpression::MultilineOption);
    // The pattern must fit the lines indexText() writes; a change to one needs the same change in
    // the other. Its greedy title part reaches to the last "](" that still lets the line match, so
    // a title that itself contains "](b.md)" does not hide the real file name.
    QSet<QString> names;
    for (auto it = line.globalMatch(indexText); it.hasNext();) {
        const QString name = it.next().captured(1);
        // In a set a repeated name would vanish: three lines naming two files would count as two
        // and pass the comparison of counts in indexMatchesEntries().
        if (names.contains(name))
            return std::nullopt;
        names.insert(name);
    }
    return names;
}

// The memory folder, or nothing (with the reason) when it cannot be made.
std::optional<QString> ensureDirectory(QString *errorText)
{
    const QString path = MemoryStore::directory();
    if (QFileInfo(path).isDir())
        return path;
    if (errorText)
        *errorText = QStringLiteral("Could not create the memory folder ") + QDir::toNativeSeparators(path);
    return std::nullopt;
}

} // namespace

QString memoryTypeText(MemoryType type)
{
    switch (type) {
    case MemoryType::User:
        return QStringLiteral("user");
    case MemoryType::Feedback:
        return QStringLiteral("feedback");
    case MemoryType::Project:
        return QStringLiteral("project");
    case MemoryType::Reference:
        return QStringLiteral("reference");
    case MemoryType::Reflexion:
        return QStringLiteral("reflexion");
    }
    return QStringLiteral("user");
}

std::optional<MemoryType> memoryTypeFromText(const QString &text)
{
    // Compares with the texts memoryTypeText() gives, case included, so the two directions cannot
    // drift apart. A new type must also join the list in allMemoryTypes(), or its text is not
    // recognised and parseEntryFile() reads such a note as User.
    for (MemoryType type : allMemoryTypes()) {
        if (memoryTypeText(type) == text)
            return type;
    }
    return std::nullopt;
}

const QList<MemoryType> &allMemoryTypes()
{
    static const QList<MemoryType> types {
        MemoryType::User, MemoryType::Feedback, MemoryType::Project, MemoryType::Reference, MemoryType::Reflexion};
    return types;
}

MemoryEntry MemoryEntry::make(MemoryType type, QString title, QString content)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return MemoryEntry {QUuid::createUuid(), type, std::move(title), std::move(content), now, now};
}

QString MemoryStore::directory()
{
    return AppConstants::memoryDirectory();
}

QString MemoryStore::fileName(const QUuid &id)
{
    // The name depends on the ID alone, so a note saved again under another title replaces its own
    // file.
    return StoredValues::uuidText(id) + QStringLiteral(".md");
}

QString MemoryStore::entryFileText(const MemoryEntry &entry)
{
    // The content goes in unescaped, even with markers in it, because parseEntryFile() joins the
    // later pieces again.
    return kMarker + u'\n' + QStringLiteral("id: ") + StoredValues::uuidText(entry.id) + u'\n'
        + QStringLiteral("type: ") + memoryTypeText(entry.type) + u'\n' + QStringLiteral("title: ")
        + safeTitle(entry.title) + u'\n' + QStringLiteral("created: ") + dateText(entry.createdAt) + u'\n'
        + QStringLiteral("updated: ") + dateText(entry.updatedAt) + u'\n' + kMarker + u'\n' + u'\n' + entry.content;
}

std::optional<MemoryEntry> MemoryStore::parseEntryFile(const QString &text, const QString &fileName)
{
    // The pieces are the text before the first marker, the front matter, then the content, cut
    // wherever it holds a marker itself. Fewer than three means the front matter was never closed.
    const QStringList pieces = text.split(kMarker);
    if (pieces.size() < 3)
        return std::nullopt;

    QHash<QString, QString> fields;
    const QString &frontMatter = pieces[1];
    qsizetype lineStart = 0;
    // Runs one step past the last character, so that a final line without a break is taken too. A
    // CR LF yields an extra empty line, which has no colon and is skipped.
    for (qsizetype i = 0; i <= frontMatter.size(); ++i) {
        if (i < frontMatter.size() && !isLineBreak(frontMatter[i]))
            continue;
        const QString line = trimBlanks(QStringView(frontMatter).mid(lineStart, i - lineStart));
        lineStart = i + 1;
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        // Only the first colon divides, so "title: Build: step 2" keeps "Build: step 2" as its
        // value. A key given twice keeps its last value.
        fields.insert(trimBlanks(QStringView(line).left(colon)), trimBlanks(QStringView(line).mid(colon + 1)));
    }
    if (fields.isEmpty())
        return std::nullopt;

    // The id line alone gives the note its identity; the file name serves only as a title when
    // there is no title line.
    const std::optional<QUuid> id = StoredValues::parseUuid(fields.value(QStringLiteral("id")));
    if (!id)
        return std::nullopt;

    MemoryEntry entry;
    entry.id = *id;
    // A missing type and an unknown one both end as User, so neither makes the note unreadable.
    entry.type
        = memoryTypeFromText(fields.value(QStringLiteral("type"), QStringLiteral("user"))).value_or(MemoryType::User);
    entry.title = fields.contains(QStringLiteral("title")) ? fields.value(QStringLiteral("title")) : fileName;
    entry.content = pieces.mid(2).join(kMarker).trimmed();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A missing or unreadable date counts as the moment of parsing.
    entry.createdAt = parseDateText(fields.value(QStringLiteral("created"))).value_or(now);
    entry.updatedAt = parseDateText(fields.value(QStringLiteral("updated"))).value_or(now);
    return entry;
}

// Lines follow the order given, so the caller sorts first. The line for an empty list does not
// match the pattern in indexedFileNames() and so counts as no entry.
QString MemoryStore::indexText(const QList<MemoryEntry> &sortedEntries)
{
    QString text = QStringLiteral("# Memory Index\n\n");
    if (sortedEntries.isEmpty())
        return text + QStringLiteral("*(No memories stored yet.)*\n");
    for (const MemoryEntry &entry : sortedEntries) {
        text += QStringLiteral("- [") + safeTitle(entry.title) + QStringLiteral("](") + fileName(entry.id)
            + QStringLiteral(") \u2014 ") + memoryTypeText(entry.type) + QStringLiteral(", ")
            + dateText(entry.updatedAt) + u'\n';
    }
    return text;
}

bool MemoryStore::save(const MemoryEntry &entry, QString *errorText)
{
    bool written = false;
    if (const std::optional<QString> folder = ensureDirectory(errorText))
        written = writeAtomically(*folder + u'/' + fileName(entry.id), entryFileText(entry), errorText);
    // Comes after the note's file, as indexMatchesEntries() wants an index no older than any note.
    // It runs after a failed write too, and its own failure does not change the result, which
    // tells of the note alone.
    rebuildIndex();
    return written;
}

bool MemoryStore::remove(const QUuid &id, QString *errorText)
{
    bool removed = false;
    const QString path = directory() + u'/' + fileName(id);
    QFile file(path);
    if (!file.exists()) {
        if (errorText)
            *errorText = QStringLiteral("No memory with ID ") + StoredValues::uuidText(id);
    } else if (!file.remove()) {
        if (errorText)
            *errorText = QStringLiteral("Could not remove ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
                + file.errorString();
    } else {
        removed = true;
    }
    // Also runs when the file was not there, which drops a line the index may still have for it.
    rebuildIndex();
    return removed;
}

QList<MemoryEntry> MemoryStore::loadAll()
{
    // Every prompt reads every memory: unchanged files are not read and parsed anew.
    static ParsedFileCache<MemoryEntry> cache;
    return cache.loadFolder(
        directory(), isEntryFileName,
        // Code-point order, not UTF-16 order.
        [](const QString &a, const QString &b) { return a.toStdU32String() < b.toStdU32String(); },
        [](const QString &text, const QString &name) { return parseEntryFile(text, name); });
}

QList<MemoryEntry> MemoryStore::search(const QString &query)
{
    const QString needle = query.toLower();
    QList<MemoryEntry> found;
    // Looping over the non-const list detaches it from any shared copy, so moving entries out
    // cannot empty those of another holder. An empty query matches every note.
    for (MemoryEntry &entry : loadAll()) {
        if (entry.title.toLower().contains(needle) || entry.content.toLower().contains(needle))
            found.append(std::move(entry));
    }
    return found;
}

void MemoryStore::sortNewestFirst(QList<MemoryEntry> &entries)
{
    // The files keep only the day. Within it, the time the entry's file was last written tells
    // which came later, but only where that time falls on the stored day: a copy that did not
    // keep its files' times, or a hand-edited date, leaves the entry at the start of its day.
    const QString folder = directory() + u'/';
    // Times are looked up once per entry here, not at each comparison, and the indexes let every
    // entry be moved just once at the end.
    QList<std::pair<QDateTime, qsizetype>> keys;
    keys.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QDateTime key = entries[i].updatedAt;
        const QDateTime written = writtenAt(folder + fileName(entries[i].id));
        // A note of 1 May whose file was written at 14:30 UTC that day sorts as 14:30; one written
        // on 3 May stays at 00:00. A failed stat gives an invalid date, which equals no valid day
        // and leaves the key alone.
        if (key.isValid() && key.toUTC().time() == QTime(0, 0) && written.date() == key.toUTC().date())
            key = written;
        keys.append({key, i});
    }
    // Stable, so entries with equal keys keep the order they came in.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<MemoryEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto &key : std::as_const(keys))
        sorted.append(std::move(entries[key.second]));
    entries = std::move(sorted);
}

bool MemoryStore::indexMatchesEntries()
{
    const QString folder = directory();
    const QString index = QString::fromLatin1(indexFileName);
    const TextFile::Read read = TextFile::readBounded(folder + u'/' + index, 64 * 1024 * 1024);
    if (!read.text)
        return false;
    const std::optional<QSet<QString>> listed = indexedFileNames(*read.text);
    int folderFd = -1;
    std::optional<QStringList> names = listFolder(folder, &folderFd);
    if (!listed || !names)
        return false;
    // Only the names and times are looked at: a launch does not read every note.
    const std::optional<FileStamp> indexStamp = FileStamp::of(folderFd, QFile::encodeName(index));
    bool matches = indexStamp.has_value();
    qsizetype entries = 0;
    for (const QString &name : std::as_const(*names)) {
        if (!matches || !isEntryFileName(name))
            continue;
        ++entries;
        const std::optional<FileStamp> stamp = FileStamp::of(folderFd, QFile::encodeName(name));
        // Equal times pass; a note changed after the index was written does not.
        matches = listed->contains(name) && stamp && stamp->modifiedNs <= indexStamp->modifiedNs;
    }
    ::close(folderFd);
    // Each note found is listed by now, so equal counts mean equal sets: three names listed with
    // two files present shows that one is gone.
    return matches && entries == listed->size();
}

bool MemoryStore::rebuildIndex()
{
    QList<MemoryEntry> entries = loadAll();
    sortNewestFirst(entries);
    const QString folder = directory();
    // A missing folder is not made here just to hold an empty index.
    if (!QFileInfo(folder).isDir())
        return false;
    return writeAtomically(folder + u'/' + QString::fromLatin1(indexFileName), indexText(entries), nullptr);
}

} // namespace kestrune

/*
 * Keeps the user's answers as a short Markdown section inside a larger memory text, either the
 * legacy file or a stored user memory. load() asks the file first, then the memories from newest
 * to oldest, and takes the first text that parse() finds an answer in. Both writers build their
 * result with text(), which merges the section into the existing content and returns a null string
 * when there is nothing to write. replaceInMemoryStore does not fall back to the file itself:
 * NotHeld leaves that choice to its caller.
 */
#include "persistence/UserProfileStore.h"

#include "core/AtomicReplaceFile.h"
#include "persistence/MemoryStore.h"

#include <QStringList>

namespace kestrune {

// Scans the whole text without looking for the "## User" heading; the first non-empty value of
// each kind wins. The offsets 8 and 11 are the lengths of the prefixes, trailing space included.
UserProfile UserProfileStore::parse(const QString &text)
{
    UserProfile profile;
    QString *continued = nullptr; // the context runs on over the lines below it
    const QStringList lines = text.split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("- Name: ")) && profile.name.isEmpty()) {
            profile.name = line.mid(8);
            continued = nullptr;
        } else if (line.startsWith(QLatin1String("- Role: ")) && profile.role.isEmpty()) {
            profile.role = line.mid(8);
            continued = nullptr;
        } else if (line.startsWith(QLatin1String("- Context: ")) && profile.context.isEmpty()) {
            profile.context = line.mid(11);
            // Following lines are appended through this pointer until a blank line, a heading or a
            // "- " line: "- Context: a", "b", "", "c" gives "a\nb".
            continued = &profile.context;
        } else if (continued && !line.isEmpty() && !line.startsWith(u'#') && !line.startsWith(QLatin1String("- "))) {
            *continued += u'\n' + line;
        } else {
            continued = nullptr;
        }
    }
    return profile;
}

UserProfile UserProfileStore::load()
{
    if (const std::optional<QString> legacy = MemoryStore::readLegacyFile().text) {
        const UserProfile profile = parse(*legacy);
        if (!profile.isEmpty())
            return profile;
    }
    QList<MemoryEntry> entries = MemoryStore::loadAll();
    MemoryStore::sortNewestFirst(entries);
    // The heading test is only a filter; a memory that has the heading but no answers is passed
    // over for an older one.
    for (const MemoryEntry &entry : std::as_const(entries)) {
        if (entry.type != MemoryType::User || !entry.content.contains(QLatin1String("## User")))
            continue;
        const UserProfile profile = parse(entry.content);
        if (!profile.isEmpty())
            return profile;
    }
    return {};
}

QString UserProfileStore::text(const UserProfile &profile, const QString &existing)
{
    if (profile.isEmpty())
        return {};
    QStringList block {QStringLiteral("## User")};
    if (!profile.name.isEmpty())
        block << QStringLiteral("- Name: ") + profile.name;
    if (!profile.role.isEmpty())
        block << QStringLiteral("- Role: ") + profile.role;
    if (!profile.context.isEmpty())
        block << QStringLiteral("- Context: ") + profile.context;
    // The empty element becomes the blank line that separates the section from what follows.
    block << QString();

    const QString trimmed = existing.trimmed();
    if (trimmed.isEmpty() || trimmed == MemoryStore::legacyPlaceholderText().trimmed())
        return (QStringList {QStringLiteral("# Agent Memory"), QString()} + block).join(u'\n');

    // Keep what the user or the agent wrote; only the "## User" section is the wizard's.
    QStringList lines = existing.split(u'\n');
    // Matches the whole line exactly, as holdsProfile in replaceInMemoryStore does, so a memory
    // chosen there has its section replaced and does not gain a second one.
    const qsizetype start = lines.indexOf(QStringLiteral("## User"));
    if (start >= 0) {
        // The section ends at the next line starting with '#', of whatever level, or at the end of
        // the text. An answer now left empty loses its old line.
        qsizetype end = start + 1;
        while (end < lines.size() && !lines.at(end).startsWith(u'#'))
            ++end;
        lines.remove(start, end - start);
        for (qsizetype i = 0; i < block.size(); ++i)
            lines.insert(start + i, block.at(i));
    } else {
        // Without a section, the first line stays on top as the title and the blank lines after it
        // are dropped: "# T", "", "x" becomes "# T", "", the block, "x".
        qsizetype rest = 1;
        while (rest < lines.size() && lines.at(rest).trimmed().isEmpty())
            ++rest;
        QStringList merged {lines.constFirst(), QString()};
        merged += block;
        merged += lines.mid(rest);
        lines = merged;
    }
    return lines.join(u'\n');
}

UserProfileStore::MemoryUpdate UserProfileStore::replaceInMemoryStore(const UserProfile &profile, QString *errorText)
{
    const auto holdsProfile = [](const QString &text) { return text.split(u'\n').contains(QStringLiteral("## User")); };
    // While memory.md holds the profile, it is written there as before.
    const std::optional<QString> legacy = MemoryStore::readLegacyFile().text;
    if (legacy && holdsProfile(*legacy))
        return MemoryUpdate::NotHeld;
    QList<MemoryEntry> entries = MemoryStore::loadAll();
    MemoryStore::sortNewestFirst(entries);
    for (MemoryEntry &entry : entries) {
        if (entry.type != MemoryType::User || !holdsProfile(entry.content))
            continue;
        // A wizard finished again replaces the section of the memory that holds it, keeping the
        // rest of that memory, instead of adding a second profile beside the first.
        const QString replaced = text(profile, entry.content);
        // Empty answers or an unchanged text count as done without saving, so updatedAt does not
        // move.
        if (replaced.isNull() || replaced == entry.content)
            return MemoryUpdate::Done;
        entry.content = replaced;
        entry.updatedAt = QDateTime::currentDateTimeUtc();
        return MemoryStore::save(entry, errorText) ? MemoryUpdate::Done : MemoryUpdate::Failed;
    }
    return MemoryUpdate::NotHeld;
}

bool UserProfileStore::writeLegacyFile(const UserProfile &profile, QString *errorText)
{
    const QString path = MemoryStore::legacyFilePath();
    const MemoryStore::LegacyFile current = MemoryStore::readLegacyFile(path);
    // A file that cannot be read is left alone rather than replaced without its content.
    if (current.exists && !current.text) {
        if (errorText)
            *errorText = current.notRead() + QStringLiteral(", so the profile was not written into it");
        return false;
    }
    // A missing file counts as empty text, for which text() starts a new document with its own
    // title.
    const QString replaced = text(profile, current.text.value_or(QString()));
    // Empty answers are a success that leaves the file untouched.
    if (replaced.isNull())
        return true;
    return AtomicReplaceFile::writeWhole(path, replaced.toUtf8(), errorText);
}

} // namespace kestrune

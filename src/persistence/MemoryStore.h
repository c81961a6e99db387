#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

enum class MemoryType { User, Feedback, Project, Reference, Reflexion };

// "user", "feedback", "project", "reference", "reflexion".
QString memoryTypeText(MemoryType type);
// Exactly the five raw values, case-sensitive; nothing for any other text.
std::optional<MemoryType> memoryTypeFromText(const QString &text);
const QList<MemoryType> &allMemoryTypes();

// One long-term memory, stored as one Markdown file with front matter.
struct MemoryEntry {
    QUuid id;
    MemoryType type = MemoryType::User;
    QString title;
    QString content;
    QDateTime createdAt;
    QDateTime updatedAt;

    // A new entry with a random id, created and updated now.
    static MemoryEntry make(MemoryType type, QString title, QString content);
    bool operator==(const MemoryEntry &) const = default;
};

// The agent's long-term memory: one file per entry in the `memory` folder of the application-
// support folder, named after the entry's id, and the index MEMORY.md, regenerated after every
// change. Every operation reads the folder afresh; there is no cache.
class MemoryStore {
public:
    // Writes the entry's file atomically (replacing the file of the same id) and rebuilds the
    // index. False, with the reason in `errorText`, when the entry could not be written.
    [[nodiscard]] static bool save(const MemoryEntry &entry, QString *errorText = nullptr);
    // Removes the entry's file and rebuilds the index. False, with the reason in `errorText`,
    // when there was no such entry or the file could not be removed.
    [[nodiscard]] static bool remove(const QUuid &id, QString *errorText = nullptr);
    // Every valid entry file, in ascending order of file name.
    static QList<MemoryEntry> loadAll();
    // Entries whose title or content contains `query`, ignoring case, in load order.
    static QList<MemoryEntry> search(const QString &query);
    // Newest `updatedAt` first; within the stored day, by the time the entry's file was last
    // written when that falls on the same day; otherwise equal dates keep their order.
    static void sortNewestFirst(QList<MemoryEntry> &entries);
    // Regenerates MEMORY.md from the entry files; false when it could not be written.
    static bool rebuildIndex();
    // Whether MEMORY.md lists every entry file once and no other, and was written after each of
    // them: a kill between a change and its index's rewrite leaves it otherwise. Reads the
    // index and the folder's names and times, not the entries.
    static bool indexMatchesEntries();

    // One entry file's text and its parse; `fileName` includes ".md".
    static QString entryFileText(const MemoryEntry &entry);
    static std::optional<MemoryEntry> parseEntryFile(const QString &text, const QString &fileName);
    static QString indexText(const QList<MemoryEntry> &sortedEntries);

    static QString directory();
    static QString fileName(const QUuid &id);
    static constexpr const char *indexFileName = "MEMORY.md";

    // The legacy single memory file memory.md in the application-support folder: made with the
    // placeholder when missing; real content in it is turned into typed entries, and the file is
    // moved aside once every entry is saved. Synchronous. What the user is to be told when the
    // file had to stay (an entry could not be saved, or the file could not be moved), else nothing;
    // other failures are ignored.
    // Writes the placeholder memory.md when none exists, then ensureMemoryDirectory().
    static std::optional<QString> ensureMemoryFile();
    // Makes the memory folder, migrates memory.md when it exists, writes a missing index.
    static std::optional<QString> ensureMemoryDirectory();
    // Saves the real content of memory.md as entries, then moves the file aside. Each entry's id
    // comes from the legacy text, so a migration cut short and run again replaces what it saved
    // rather than saving it twice.
    static std::optional<QString> migrateLegacy();
    // Tests only: the process kills itself before the migration's `step`-th step (each save, then
    // the move); 0 turns it off.
    static void setStopBeforeStepForTesting(int step);
    static QString legacyFilePath();

    // memory.md as every reader of it reads it: only a regular file of at most legacyMaxBytes is
    // read, as strict UTF-8; a FIFO, a device or a huge file in its place is never waited on nor
    // read into memory.
    struct LegacyFile {
        bool exists = false; // something is there under the name, read or not
        std::optional<QString> text;
        QString why; // once it exists and has no text: why, in words ("it is not a regular file")
        bool refused = false; // not read at all for what it is (not a regular file, too large)
        // "memory.md was not read: " and why.
        QString notRead() const;
    };
    static constexpr qint64 legacyMaxBytes = 4 * 1024 * 1024;
    static LegacyFile readLegacyFile(const QString &path = legacyFilePath());

    // "# Agent Memory", an empty line and "*(Empty — I'll add things here as I learn them.)*".
    static QString legacyPlaceholderText();
};

} // namespace kestrune

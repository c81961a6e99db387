#pragma once

#include <QString>

namespace kestrune {

// The answers the first-run wizard asks for.
struct UserProfile {
    QString name;
    QString role;
    QString context;

    bool isEmpty() const { return name.isEmpty() && role.isEmpty() && context.isEmpty(); }
};

// The profile as the agent's memory holds it: the "- Name:", "- Role:" and "- Context:" lines
// of a "## User" section, in memory.md until launching moves that file into the memory store,
// then in the newest user memory holding them. Synchronous.
class UserProfileStore {
public:
    // The answers a finished wizard left, from memory.md or else from the memory store; empty
    // answers when there are none.
    static UserProfile load();
    static UserProfile parse(const QString &text);

    // The text for this profile over a file's current text (null when the file is missing);
    // null when every answer is empty and the file stays as it is.
    static QString text(const UserProfile &profile, const QString &existing);

    // NotHeld: memory.md still holds the profile, or no memory does. Failed: the memory holding
    // it could not be written, the reason in `errorText`.
    enum class MemoryUpdate { NotHeld, Done, Failed };
    // Rewrites the profile section of the newest user memory holding one.
    static MemoryUpdate replaceInMemoryStore(const UserProfile &profile, QString *errorText = nullptr);
    // Writes the profile into memory.md, keeping the rest of the file. False, with the reason in
    // `errorText`, when the file could not be read or written.
    [[nodiscard]] static bool writeLegacyFile(const UserProfile &profile, QString *errorText = nullptr);
};

} // namespace kestrune

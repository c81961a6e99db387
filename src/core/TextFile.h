#pragma once

#include <QString>
#include <optional>

namespace kestrune::TextFile {

// The most readUtf8 reads: text files here are a few kilobytes, and a larger one is not a skill,
// playbook or memory.
inline constexpr qint64 maxBytes = 16 * 1024 * 1024;

// The file's text, strictly UTF-8 (a leading byte-order mark is skipped). Nothing when the file
// cannot be opened or read, or holds bytes that are not UTF-8; `errorText` then says why.
std::optional<QString> readUtf8(const QString &path, QString *errorText = nullptr);

// What a bounded read found: the text, or why there is none.
struct Read {
    std::optional<QString> text;
    bool missing = false; // nothing is at the path (a link to nothing counts as nothing)
    // Not read at all for what it is.
    enum class Refused { No, NotARegularFile, TooLarge } refused = Refused::No;
    QString why; // in words, when there is no text
};
// As readUtf8, of a regular file of at most `maxBytes`.
Read readBounded(const QString &path, qint64 maxBytes);

// Replaces the file atomically with `text` in UTF-8: a reader sees the old or the new file,
// never a part. False, with the reason in `errorText`, when it could not be written.
[[nodiscard]] bool writeUtf8(const QString &path, const QString &text, QString *errorText = nullptr);

} // namespace kestrune::TextFile

#pragma once

#include <QString>
#include <optional>

namespace kestrune::TextFile {

// The file's text, strictly UTF-8 (a leading byte-order mark is skipped). Nothing when the file
// cannot be opened or read, or holds bytes that are not UTF-8; `errorText` then says why.
std::optional<QString> readUtf8(const QString &path, QString *errorText = nullptr);

// Replaces the file atomically with `text` in UTF-8: a reader sees the old or the new file,
// never a part. False, with the reason in `errorText`, when it could not be written.
[[nodiscard]] bool writeUtf8(const QString &path, const QString &text, QString *errorText = nullptr);

} // namespace kestrune::TextFile

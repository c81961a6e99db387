#pragma once

#include "core/ToolDefinition.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What every built-in tool shares: how it declares its input, reads parameters, names paths
// and marks text that comes from outside the user's control.
namespace kestrune::ToolConventions {

// One row of a tool's constant input table.
struct ToolProperty {
    QString name;
    QString type; // "string", "integer" or "boolean"
    QString description;
    std::optional<QStringList> allowedValues = std::nullopt;
};

// An "object" schema built from the table; order of the rows does not matter.
ToolDefinition makeDefinition(const QString &name, const QString &description, const QList<ToolProperty> &properties,
    const QStringList &required);

// Parameter readers. A value of another JSON type counts as absent: a string "5" is no
// integer, 5.5 is none either, but 5.0 is 5.
std::optional<QString> readString(const QJsonObject &input, const QString &key);
std::optional<qint64> readInteger(const QJsonObject &input, const QString &key);
std::optional<bool> readBoolean(const QJsonObject &input, const QString &key);
// Throws ToolError::missingParameter(key) when the string is absent.
QString requireString(const QJsonObject &input, const QString &key);

// "~" or "~user" at the start becomes that user's home folder; anything else is unchanged.
QString expandTilde(const QString &path);
// Tilde-expanded, made absolute against the current folder, with ".", ".." and doubled
// separators removed. Symbolic links are kept as they are.
QString standardizedPath(const QString &path);

// First line of a result whose body the user does not control (file contents, web pages).
inline constexpr char16_t untrustedMarker[] = u"[UNTRUSTED]\n";
QString markUntrusted(const QString &body);

// Child output as text. Invalid UTF-8 sequences become U+FFFD rather than losing the whole
// output, so one stray byte never hides every match.
QString decodeOutput(const QByteArray &bytes);

} // namespace kestrune::ToolConventions

/*
 * Holds what the tools share: building a tool's definition, reading typed values from JSON input,
 * and preparing paths and output text. The readers report a missing or mistyped value alike, as no
 * value, and requireString() turns that into an error. Path handling goes from standardizedPath()
 * through expandTilde() to a home folder lookup.
 */
#include "tools/ToolConventions.h"

#include "core/Tool.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QVariant>
#include <cmath>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kestrune::ToolConventions {

// Properties are stored by name, so names must differ; 'required' is copied without being checked
// against them.
ToolDefinition makeDefinition(
    const QString &name, const QString &description, const QList<ToolProperty> &properties, const QStringList &required)
{
    ToolDefinition definition;
    definition.name = name;
    definition.description = description;
    definition.inputSchema.type = QStringLiteral("object");
    for (const ToolProperty &property : properties) {
        ToolPropertySchema schema;
        schema.type = property.type;
        schema.description = property.description;
        schema.enumValues = property.allowedValues;
        definition.inputSchema.properties.insert(property.name, schema);
    }
    definition.inputSchema.required = required;
    return definition;
}

std::optional<QString> readString(const QJsonObject &input, const QString &key)
{
    const QJsonValue value = input.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> readInteger(const QJsonObject &input, const QString &key)
{
    const QJsonValue value = input.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // Parsed JSON keeps integers that fit in 64 bits exactly; only doubles need the check.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // The upper bound is exclusive because 2^63 is one past the largest qint64, while -2^63 fits.
    // A double of 1000.0 gives 1000, while 2.5 and 1e19 give no value; casting an out-of-range
    // double would be undefined behaviour.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
        return std::nullopt;
    return qint64(number);
}

std::optional<bool> readBoolean(const QJsonObject &input, const QString &key)
{
    const QJsonValue value = input.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

QString requireString(const QJsonObject &input, const QString &key)
{
    auto value = readString(input, key);
    if (!value)
        throw ToolError::missingParameter(key);
    return *value;
}

namespace {

std::optional<QString> homeOfUser(const QString &user)
{
    if (user.isEmpty())
        return QDir::homePath();
    const QByteArray name = user.toLocal8Bit();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() may return -1 when it has no limit to give. The passwd strings point into this
    // buffer, so pw_dir must be decoded before it goes out of scope.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return QFile::decodeName(found->pw_dir);
}

} // namespace

QString expandTilde(const QString &path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    // For "~build/docs" the slash is at 6, so 5 characters from index 1 give "build" and the rest
    // is "/docs". "~" and "~/x" give an empty user, meaning the current one.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const auto home = homeOfUser(user);
    if (!home)
        return path;
    QString rest = slash < 0 ? QString() : path.mid(slash);
    // "/" as home must not turn "~/x" into "//x".
    if (home->endsWith(u'/') && rest.startsWith(u'/'))
        rest.remove(0, 1);
    return *home + rest;
}

QString standardizedPath(const QString &path)
{
    const QString expanded = expandTilde(path);
    // cleanPath() works on the text alone: with /srv as current folder, "a/../b" becomes "/srv/b",
    // with symbolic links unresolved and existence unchecked.
    return QDir::cleanPath(QDir::isAbsolutePath(expanded) ? expanded : QDir::currentPath() + u'/' + expanded);
}

QString markUntrusted(const QString &body)
{
    return QString::fromUtf16(untrustedMarker) + body;
}

QString decodeOutput(const QByteArray &bytes)
{
    // Bytes that are not valid UTF-8 become replacement characters rather than an error.
    return QString::fromUtf8(bytes);
}

} // namespace kestrune::ToolConventions

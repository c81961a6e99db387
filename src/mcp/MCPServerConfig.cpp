/*
 * Decodes the JSON server list into one config per name, and separately checks whether a command
 * may be launched. Decoding is all or nothing: the helpers throw at the first wrong value, and
 * decodeFile() turns that into nullopt plus an error text. It does not call validateCommand(), so
 * a decoded config can still hold a command that the check refuses; the caller must run it before
 * a launch.
 */
#include "mcp/MCPServerConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// A type of its own, so the catch in decodeFile() takes decoding failures only and lets others,
// such as std::bad_alloc, pass through.
struct DecodeError {
    QString text;
};

std::optional<QStringList> decodeArgs(const QJsonValue &value, const QString &server)
{
    // Absent and null both count as not set, while [] gives an empty list.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isArray())
        throw DecodeError {QStringLiteral("\"args\" of server '%1' is not a list").arg(server)};
    QStringList args;
    for (const QJsonValue &entry : value.toArray()) {
        // Nothing is converted: ["--port", 8080] is refused, and the number has to be written as
        // "8080".
        if (!entry.isString())
            throw DecodeError {QStringLiteral("\"args\" of server '%1' holds a value that is not a text").arg(server)};
        args.append(entry.toString());
    }
    return args;
}

std::optional<QMap<QString, QString>> decodeEnv(const QJsonValue &value, const QString &server)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw DecodeError {QStringLiteral("\"env\" of server '%1' is not an object").arg(server)};
    QMap<QString, QString> env;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The message names the variable but not its value, which may be a secret and would end up
        // in the log.
        if (!it.value().isString())
            throw DecodeError {
                QStringLiteral("\"env\" variable '%1' of server '%2' is not a text").arg(it.key(), server)};
        env.insert(it.key(), it.value().toString());
    }
    return env;
}

} // namespace

std::optional<QMap<QString, MCPServerConfig>> MCPServerConfig::decodeFile(const QByteArray &json, QString *error)
{
    try {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw DecodeError {QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)};
        if (!document.isObject())
            throw DecodeError {QStringLiteral("the top level is not an object")};
        const QJsonValue servers = document.object().value(QLatin1String("mcpServers"));
        // An empty object passes and gives an empty map; only a missing or wrongly typed member is
        // an error.
        if (!servers.isObject())
            throw DecodeError {QStringLiteral("\"mcpServers\" is missing or not an object")};
        QMap<QString, MCPServerConfig> configs;
        const QJsonObject object = servers.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.value().isObject())
                throw DecodeError {QStringLiteral("server '%1' is not an object").arg(it.key())};
            const QJsonObject entry = it.value().toObject();
            const QJsonValue command = entry.value(QLatin1String("command"));
            // An absent member reads as undefined and fails here too. An empty text passes and is
            // left to validateCommand().
            if (!command.isString())
                throw DecodeError {QStringLiteral("server '%1' has no \"command\" text").arg(it.key())};
            configs.insert(it.key(),
                MCPServerConfig {command.toString(), decodeArgs(entry.value(QLatin1String("args")), it.key()),
                    decodeEnv(entry.value(QLatin1String("env")), it.key())});
        }
        return configs;
    } catch (const DecodeError &failure) {
        if (error)
            *error = failure.text;
        return std::nullopt;
    }
}

// Returns the reason for a refusal, so nullopt means the command is accepted.
std::optional<QString> MCPServerConfig::validateCommand(const QString &command)
{
    if (command.isEmpty())
        return QStringLiteral("Command is empty");
    // A plain substring test, so a name like "my..tool" is refused as well.
    if (command.contains(QLatin1String("..")))
        return QStringLiteral("Command contains path traversal sequence '..': ") + command;
    // Only an absolute path is looked up on disk; a bare name such as "my-server" is accepted
    // without a check that it exists.
    if (command.startsWith(QLatin1Char('/'))) {
        // A folder is "executable" too; only a regular file can be launched.
        const QByteArray path = command.toLocal8Bit();
        struct stat st { };
        // st_mode is read only after stat() has succeeded. stat() follows symbolic links, so a
        // link to an executable regular file passes.
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.constData(), X_OK) != 0)
            return QStringLiteral("Absolute-path command does not exist or is not executable: ") + command;
    }
    return std::nullopt;
}

} // namespace kestrune

#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// One entry of mcp.json's "mcpServers".
struct MCPServerConfig {
    QString command;
    std::optional<QStringList> args;
    std::optional<QMap<QString, QString>> env;

    bool operator==(const MCPServerConfig &) const = default;

    // The servers of an mcp.json text by name (sorted), or std::nullopt with the reason in
    // `error` when the text does not fit the format: a missing "mcpServers", an entry without
    // "command" or a member of the wrong type fails the whole file. Other members are ignored.
    static std::optional<QMap<QString, MCPServerConfig>> decodeFile(const QByteArray &json, QString *error = nullptr);

    // Why `command` must not be launched, or std::nullopt when it may be.
    static std::optional<QString> validateCommand(const QString &command);
};

} // namespace kestrune

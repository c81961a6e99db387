#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrune {

// What a Node service runs: a plain value, fixed once built.
struct NodeServiceConfig {
    QString name; // in brackets in diagnostic-log messages
    QString logFile; // file name inside ~/.quillet/logs
    std::optional<QString> healthURL; // probed by NodeService::checkHealth; none: no probe
    // Given to node in order; a relative file argument is resolved against the project folder.
    QStringList nodeArgs;
    // Written over the inherited environment, in order.
    QList<QPair<QString, QString>> env;
    // Asked at every launch for variables of that launch only (a fresh secret for each child).
    std::function<QHash<QString, QString>()> launchEnv;
    // The kernel's socket tables, for the check that the health answer comes from a server of
    // the current user.
    QString procNetDirectory = QStringLiteral("/proc/net");
};

} // namespace kestrune

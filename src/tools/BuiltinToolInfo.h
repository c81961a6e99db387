#pragma once

#include <QList>
#include <QString>

namespace kestrune::BuiltinToolInfo {

// The stored fields every built-in tool is made with.
struct Entry {
    QString name;
    QString description;
    bool requiresConfirmation = false;
};

// The ten built-in tools in the order both executor factories list them.
const QList<Entry> &all();
// The entry of one built-in tool, or of the sub-agent tool "agent"; nullptr for any other name.
const Entry *find(QStringView name);
// The sub-agent tool that ToolExecutor::makeWithAgent adds.
const Entry &agent();

// A per-tool switch of the settings: the tool is off only when its key exists and reads false.
struct Switch {
    QString settingKey;
    QString toolName;
};
// The eleven switches in settings order; the settings window shows the first ten.
const QList<Switch> &switches();

} // namespace kestrune::BuiltinToolInfo

/*
 * Backs a settings pane of tool switches: it lists them with their texts and reads and writes each
 * one's on/off value in UserSettings, keeping no copy of its own. A change passes through
 * setToolEnabled(), which either stores it or, for the two guarded switches, parks the tool's name
 * in m_pending. The dialog texts derive from that name, and confirmDisable() or cancelDisable()
 * clears it again. Separately, the constructor watches the autonomy level to announce when the
 * switches start or stop mattering.
 */
#include "settings/ToolsSettingsViewModel.h"

#include "core/AutonomyLevel.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "tools/BuiltinToolInfo.h"

#include <QHash>

namespace kestrune {

namespace {

struct Row {
    QString title;
    QString caption;
};

// Title and caption of each switch, by its key.
const QHash<QString, Row> &rows()
{
    // Also the list of accepted keys: one without a row here is left out of tools() and ignored by
    // setToolEnabled().
    static const QHash<QString, Row> table {
        {SettingsKeys::toolFileRead,
            {QStringLiteral("File Read"), QStringLiteral("Let the agent read file contents from your disk.")}},
        {SettingsKeys::toolFileWrite,
            {QStringLiteral("File Write"), QStringLiteral("Let the agent create or overwrite files.")}},
        {SettingsKeys::toolShell,
            {QStringLiteral("Shell Command"), QStringLiteral("Let the agent run terminal commands on your computer.")}},
        {SettingsKeys::toolFileSearch,
            {QStringLiteral("File Search (Glob)"), QStringLiteral("Let the agent search for files by name pattern.")}},
        {SettingsKeys::toolGrep,
            {QStringLiteral("Content Search (Grep)"),
                QStringLiteral("Let the agent search inside files for text matches.")}},
        {SettingsKeys::toolWebSearch,
            {QStringLiteral("Web Search"), QStringLiteral("Let the agent search the web via Brave or DuckDuckGo.")}},
        {SettingsKeys::toolWebFetch,
            {QStringLiteral("Web Fetch"), QStringLiteral("Let the agent fetch and read web page content.")}},
        {SettingsKeys::toolBrowser,
            {QStringLiteral("Browser Automation"),
                QStringLiteral("Let the agent control a Playwright/Chromium browser via the daemon HTTP API.")}},
        {SettingsKeys::toolMemoryWrite,
            {QStringLiteral("Memory Write"), QStringLiteral("Let the agent save notes to its persistent memory.")}},
        {SettingsKeys::toolScheduledTask,
            {QStringLiteral("Scheduled Tasks"),
                QStringLiteral("Let the agent create, list, and delete scheduled tasks.")}},
    };
    return table;
}

// The two switches whose turning off waits for a confirmation, with the name the dialog uses.
QString confirmationName(const QString &key)
{
    if (key == SettingsKeys::toolFileWrite)
        return QStringLiteral("file_write");
    if (key == SettingsKeys::toolShell)
        return QStringLiteral("shell");
    // Empty means no confirmation is needed; tools() and setToolEnabled() both test for that, so
    // the warning flag and the behaviour agree.
    return {};
}

} // namespace

ToolsSettingsViewModel::ToolsSettingsViewModel(QObject *parent)
    : QObject(parent)
    , m_allOffered(allToolsOffered())
{
    // With this object as context, the connection ends when it is destroyed, so the lambda never
    // runs on a dead one.
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key != SettingsKeys::autonomyLevel)
            return;
        const bool all = allToolsOffered();
        // Only a move to or from Yolo flips the value; a change between two other levels emits
        // nothing.
        if (all != m_allOffered) {
            m_allOffered = all;
            Q_EMIT allToolsOfferedChanged();
        }
    });
}

QVariantList ToolsSettingsViewModel::tools() const
{
    QVariantList list;
    // The order comes from switches(), since a QHash iterates in no defined order.
    for (const BuiltinToolInfo::Switch &entry : BuiltinToolInfo::switches()) {
        const auto row = rows().constFind(entry.settingKey);
        if (row == rows().cend())
            continue; // the sub-agent tool has no switch
        list.append(
            QVariantMap {{QStringLiteral("key"), entry.settingKey}, {QStringLiteral("toolName"), entry.toolName},
                {QStringLiteral("title"), row->title}, {QStringLiteral("caption"), row->caption},
                {QStringLiteral("warns"), !confirmationName(entry.settingKey).isEmpty()}});
    }
    return list;
}

QString ToolsSettingsViewModel::confirmTitle() const
{
    // Everything but "shell" gets the File Write text, even an empty m_pending, so the result
    // means something only while confirmationShown() is true. Another guarded tool would need its
    // own case here, in confirmMessage() and in confirmDisable().
    const QString name
        = m_pending == QLatin1String("shell") ? QStringLiteral("Shell Command") : QStringLiteral("File Write");
    return QStringLiteral("Disable ") + name + u'?';
}

QString ToolsSettingsViewModel::confirmMessage() const
{
    const QString effect = m_pending == QLatin1String("shell") ? QStringLiteral("running terminal commands")
                                                               : QStringLiteral("creating or modifying files");
    return QStringLiteral("Disabling this tool will prevent the agent from ") + effect
        + QStringLiteral(". Some tasks may fail.");
}

bool ToolsSettingsViewModel::allToolsOffered() const
{
    return Autonomy::fromRaw(Autonomy::storedRaw()) == AutonomyLevel::Yolo;
}

bool ToolsSettingsViewModel::isEnabled(const QString &key) const
{
    return UserSettings::instance().boolean(key, true);
}

void ToolsSettingsViewModel::setToolEnabled(const QString &key, bool enabled)
{
    if (!rows().contains(key))
        return;
    const QString name = confirmationName(key);
    if (!enabled && !name.isEmpty()) {
        // Nothing is stored yet, so isEnabled() still gives the old value. A second request
        // replaces the first: "file_write" followed by "shell" leaves only the shell to be
        // confirmed.
        setPending(name);
        return;
    }
    UserSettings::instance().setValue(key, enabled);
}

void ToolsSettingsViewModel::confirmDisable()
{
    // With nothing pending neither branch matches, and no setting is touched.
    if (m_pending == QLatin1String("shell"))
        UserSettings::instance().setValue(SettingsKeys::toolShell, false);
    else if (m_pending == QLatin1String("file_write"))
        UserSettings::instance().setValue(SettingsKeys::toolFileWrite, false);
    // Cleared last, because the branches above choose the key by m_pending.
    setPending({});
}

void ToolsSettingsViewModel::cancelDisable()
{
    setPending({});
}

void ToolsSettingsViewModel::setPending(const QString &tool)
{
    if (tool == m_pending)
        return;
    // Set before the signal, so that bindings reading the dialog's properties in response see the
    // new state.
    m_pending = tool;
    Q_EMIT pendingChanged();
}

} // namespace kestrune

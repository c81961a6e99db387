#include "settings/PermissionsSettingsViewModel.h"

#include "core/AutonomyLevel.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "platform/PermissionProbes.h"

namespace kestrune {

namespace {

using PermissionProbes::PrivacyPane;

struct PermissionRow {
    QString label;
    QString description;
    PrivacyPane pane;
};

const QList<PermissionRow> &permissionRows()
{
    static const QList<PermissionRow> rows {
        {QStringLiteral("Accessibility"), QStringLiteral("Required for UI automation and global hotkeys"),
            PrivacyPane::Accessibility},
        {QStringLiteral("Full Disk Access"), QStringLiteral("Allows reading/writing files across your system"),
            PrivacyPane::AllFiles},
        {QStringLiteral("Automation"), QStringLiteral("Control other apps like a browser, the file manager, a mail client"),
            PrivacyPane::Automation},
        {QStringLiteral("Screen Capture"), QStringLiteral("Optional: enables vision-based screen analysis"),
            PrivacyPane::ScreenCapture},
    };
    return rows;
}

} // namespace

PermissionsSettingsViewModel::PermissionsSettingsViewModel(QObject *parent)
    : QObject(parent)
    , m_opener([](int pane) { PermissionProbes::openPrivacySettings(PrivacyPane(pane)); })
{
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == SettingsKeys::autonomyLevel)
            Q_EMIT levelChanged();
    });
}

QStringList PermissionsSettingsViewModel::levelTitles() const
{
    return {QStringLiteral("Ask Always"), QStringLiteral("Smart"), QStringLiteral("Full Auto"), QStringLiteral("YOLO")};
}

int PermissionsSettingsViewModel::selectedLevel() const
{
    // The level the agent applies: nothing stored is Ask Always, anything out of range Smart.
    return int(Autonomy::current());
}

QString PermissionsSettingsViewModel::levelDescription() const
{
    return description(selectedLevel());
}

QString PermissionsSettingsViewModel::description(int level)
{
    switch (level) {
    case 0:
        return QStringLiteral("Confirms every tool before running. Approves: nothing automatically. Best for sensitive "
                              "tasks. (10 steps max)");
    case 2:
        return QStringLiteral("Auto-approves all tools including writes and shell commands. Review results after "
                              "completion. (50 steps max)");
    case 3:
        return QString::fromUtf8("\u26A0\uFE0F No guardrails \u2014 unlimited steps, no confirmations, no planning. "
                                 "Use only when you fully trust the task.");
    default:
        return QStringLiteral("Auto-approves reads, searches, and memory. Confirms: file writes, deletions, shell "
                              "commands. (20 steps max)");
    }
}

QString PermissionsSettingsViewModel::alertTitle() const
{
    return m_pending == 3 ? QStringLiteral("Enable YOLO Mode?") : QStringLiteral("Enable Full Auto?");
}

QString PermissionsSettingsViewModel::alertConfirmText() const
{
    return m_pending == 3 ? QStringLiteral("Enable YOLO") : QStringLiteral("Enable Full Auto");
}

QString PermissionsSettingsViewModel::alertMessage() const
{
    if (m_pending == 3)
        return QStringLiteral(
            "YOLO mode removes all guardrails. The agent skips planning, runs unlimited steps without "
            "interruption, and takes actions without any hesitation or caveats.\n\nYou've been warned.");
    return QStringLiteral("In Full Auto mode the agent will run shell commands, write files, and use all tools without "
                          "asking for confirmation.\n\nScheduled tasks always run in Full Auto regardless of this "
                          "setting.");
}

QVariantList PermissionsSettingsViewModel::permissions() const
{
    QVariantList list;
    for (const PermissionRow &row : permissionRows()) {
        // None of these grants exists on Linux; a row whose pane the desktop has would offer it.
        const bool canOpen = PermissionProbes::settingsCommand(row.pane).has_value();
        list.append(QVariantMap {{QStringLiteral("label"), row.label}, {QStringLiteral("description"), row.description},
            {QStringLiteral("granted"), true},
            {QStringLiteral("detail"), canOpen ? QString() : QStringLiteral("Not required on Linux")},
            {QStringLiteral("pane"), int(row.pane)}, {QStringLiteral("canOpen"), canOpen}});
    }
    return list;
}

void PermissionsSettingsViewModel::pick(int level)
{
    if (level < 0 || level > 3)
        return;
    // The segment already stored: nothing changes.
    if (UserSettings::instance().contains(SettingsKeys::autonomyLevel) && Autonomy::storedRaw() == level)
        return;
    if (level >= 2) {
        setPending(level);
        return;
    }
    setPending(noLevel);
    UserSettings::instance().setValue(SettingsKeys::autonomyLevel, level);
}

void PermissionsSettingsViewModel::confirm()
{
    if (m_pending != noLevel)
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, m_pending);
    setPending(noLevel);
}

void PermissionsSettingsViewModel::cancel()
{
    setPending(noLevel);
}

void PermissionsSettingsViewModel::openPrivacySettings(int pane)
{
    if (m_opener)
        m_opener(pane);
}

void PermissionsSettingsViewModel::setPending(int level)
{
    if (level == m_pending)
        return;
    m_pending = level;
    Q_EMIT pendingChanged();
}

} // namespace kestrune

/*
 * Answers permission questions for the desktop and opens its sound settings for the microphone
 * pane, the one pane that has a command here.
 */
#include "platform/PermissionProbes.h"

#include <QProcess>
#include <QStandardPaths>

namespace kestrune::PermissionProbes {

bool hasFullDiskAccess()
{
    return true;
}

std::optional<QStringList> settingsCommand(PrivacyPane pane)
{
    if (pane != PrivacyPane::Microphone)
        return std::nullopt;
    // GNOME first, then KDE Plasma: the two desktops whose sound settings take a page argument.
    const QList<QStringList> candidates {
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
    };
    for (const QStringList &candidate : candidates) {
        const QString program = QStandardPaths::findExecutable(candidate.first());
        // The full path replaces the bare name: with only the second program installed, in
        // /usr/bin, the result is "/usr/bin/systemsettings", "kcm_pulseaudio". The first entry is
        // thus the program and the rest its arguments.
        if (!program.isEmpty())
            return QStringList {program} + candidate.mid(1);
    }
    return std::nullopt;
}

bool openPrivacySettings(PrivacyPane pane)
{
    const std::optional<QStringList> command = settingsCommand(pane);
    if (!command)
        return false;
    return QProcess::startDetached(command->first(), command->mid(1));
}

} // namespace kestrune::PermissionProbes

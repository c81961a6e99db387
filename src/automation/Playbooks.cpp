/*
 * Serves built-in playbook texts from Qt resources and keeps editable copies of some of them in
 * the playbooks folder. builtInText() is the source for every write, and it serves only names
 * listed in fileNames(). The copies follow two rules: the rewritable ones are replaced when the
 * shipped content version rises, the others are written only where missing. The agent playbook is
 * not copied to the folder; it is parsed straight from its resource.
 */
#include "automation/Playbooks.h"

#include "automation/SkillLoader.h"
#include "core/TextFile.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrune::Playbooks {

namespace {

const QString kCategory = QStringLiteral("Playbooks");
const QString kVersionKey = QString(SettingsKeys::playbookContentVersion);
const QString kHeartbeat = QStringLiteral("HEARTBEAT.md");
const QString kSites = QStringLiteral("SITES.md");

// Rewritten once whenever the shipped content version is newer than the stored one.
const QStringList &rewritableFiles()
{
    static const QStringList files {QStringLiteral("BROWSER_TOOLS.md"), QStringLiteral("WEB_MONITORS.md"),
        QStringLiteral("WEB_SAFETY.md"), QStringLiteral("SELF_REPAIR.md")};
    return files;
}

QString resourceText(const QString &name)
{
    QFile resource(QStringLiteral(":/playbooks/") + name);
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(resource.readAll());
}

// QFileInfo::exists() follows links and is false for one whose target is gone. The second test
// counts such a link as present, so the writes for missing files leave it alone.
bool exists(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

void write(const QString &folder, const QString &fileName)
{
    QString why;
    if (!TextFile::writeUtf8(folder + u'/' + fileName, builtInText(fileName), &why))
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to write ") + fileName + QStringLiteral(": ") + why);
}

} // namespace

QString fallbackPrompt()
{
    // Says Linux: the model picks its commands by the platform it is told it runs on.
    return QStringLiteral("You are Kestrune, a helpful AI assistant running as a native Linux app.");
}

AgentPlaybook parseAgentPlaybook(const QString &text)
{
    const SkillLoader::FrontMatter parsed = SkillLoader::parseFrontMatter(text);
    AgentPlaybook playbook;
    playbook.name = parsed.fields.value(QStringLiteral("name"), QStringLiteral("Kestrune"));
    playbook.body = parsed.body.trimmed();
    if (playbook.body.isEmpty())
        playbook.body = fallbackPrompt();
    return playbook;
}

AgentPlaybook agentPlaybook()
{
    // Shipped text: parsed once, not per prompt.
    static const AgentPlaybook playbook = parseAgentPlaybook(resourceText(QStringLiteral("agent.md")));
    return playbook;
}

QString directory()
{
    return AppConstants::playbooksDirectory();
}

QStringList fileNames()
{
    return rewritableFiles() + QStringList {kSites, kHeartbeat};
}

QString builtInText(const QString &fileName)
{
    // agent.md is a resource too but is not in the list, so asking for it here gives an empty
    // text.
    if (!fileNames().contains(fileName))
        return {};
    return resourceText(fileName);
}

void ensureHeartbeatFile()
{
    const QString folder = directory();
    QDir().mkpath(folder);
    if (!exists(folder + u'/' + kHeartbeat))
        write(folder, kHeartbeat);
    ensurePlaybooks();
}

void ensurePlaybooks()
{
    UserSettings &settings = UserSettings::instance();
    // With nothing stored the version reads as 0, so a first launch writes all four. A stored 2
    // against the shipped 3 rewrites them once; a stored 3 leaves existing copies alone.
    const bool outdated = settings.integer(kVersionKey, 0) < contentVersion;
    const QString folder = directory();
    for (const QString &fileName : rewritableFiles()) {
        if (outdated || !exists(folder + u'/' + fileName))
            write(folder, fileName);
    }
    if (!exists(folder + u'/' + kSites))
        write(folder, kSites);
    // Stored after the writes, so a run cut short before this line does them again next time.
    if (outdated)
        settings.setValue(kVersionKey, contentVersion);
}

QString heartbeatPrompt()
{
    // An empty prompt would run the agent on nothing; the built-in check-in is the useful reading.
    const std::optional<QString> text = TextFile::readUtf8(directory() + u'/' + kHeartbeat);
    // The trim serves the test only; a text with content is returned with its outer blanks intact.
    if (!text || text->trimmed().isEmpty())
        return builtInText(kHeartbeat);
    return *text;
}

} // namespace kestrune::Playbooks

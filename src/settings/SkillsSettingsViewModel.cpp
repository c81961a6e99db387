/*
 * Keeps an in-memory copy of the skills SkillLoader reads from disk and serves it to QML as two
 * lists of row maps. Switching, resetting, deleting and duplicating look the skill up by id in
 * that copy, pass the change to SkillLoader, then load again and emit skillsChanged. Failure
 * messages live apart from the copy, keyed by skill id, so they outlast a reload and are merged in
 * when rows are built.
 */
#include "settings/SkillsSettingsViewModel.h"

#include "automation/SkillLoader.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kestrune {

SkillsSettingsViewModel::SkillsSettingsViewModel(QObject *parent)
    : QObject(parent)
    , m_sheet(this)
    , m_openFile([](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); })
{
    m_sheet.setTexts(QStringLiteral("New Skill"), QStringLiteral("e.g. My Workflow"),
        QStringLiteral("Short description shown in this list"), bodyPlaceholder());
    m_sheet.setCreate([](const QString &name, const QString &description, const QString &body) {
        return SkillLoader::createSkill(name, description, body);
    });
    // Gives the sheet the file name that is already in use, or nothing when the name is free.
    m_sheet.setTakenFileCheck([](const QString &name) -> std::optional<QString> {
        const QString fileName = SkillLoader::fileNameFor(name);
        if (QFileInfo::exists(QDir(SkillLoader::directory()).filePath(fileName)))
            return fileName;
        return std::nullopt;
    });
    // Closing goes through the setter, which also reloads the list, so a skill just created shows
    // up.
    connect(&m_sheet, &NewItemSheetViewModel::finished, this, [this] { setShowNewSkillSheet(false); });
}

QString SkillsSettingsViewModel::bodyPlaceholder()
{
    return QStringLiteral("Describe how the agent should behave when this skill is active.\n\nExample:\n"
                          "- Always check X before doing Y\n- Prefer Z approach for this domain");
}

QString SkillsSettingsViewModel::skillsFolder()
{
    // Shorter to read with the home folder as "~".
    const QString folder = SkillLoader::directory();
    const QString home = QDir::homePath();
    // The slash is part of the test so that only whole folder names match: with home "/home/user",
    // "/home/user/skills" becomes "~/skills", while "/home/user2/skills" stays as it is.
    if (folder.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + folder.mid(home.size());
    return folder;
}

void SkillsSettingsViewModel::reloadSkills()
{
    load();
    Q_EMIT skillsChanged();
}

// Emits nothing itself, so that setEnabled() can settle the row's error between the load and the
// signal.
void SkillsSettingsViewModel::load()
{
    QList<SkillLoader::Unloaded> unloaded;
    m_skills = SkillLoader::loadAll(&unloaded);
    m_unloaded.clear();
    for (const SkillLoader::Unloaded &file : std::as_const(unloaded))
        m_unloaded.append(QStringLiteral("%1 was not loaded: %2.").arg(file.fileName, file.why));
}

QList<SkillDefinition> SkillsSettingsViewModel::builtInSkills() const
{
    QList<SkillDefinition> list;
    for (const SkillDefinition &skill : m_skills) {
        if (skill.isSystem)
            list.append(skill);
    }
    return list;
}

QList<SkillDefinition> SkillsSettingsViewModel::userSkills() const
{
    QList<SkillDefinition> list;
    for (const SkillDefinition &skill : m_skills) {
        if (!skill.isSystem)
            list.append(skill);
    }
    return list;
}

QVariantList SkillsSettingsViewModel::rows(bool system) const
{
    QVariantList list;
    for (const SkillDefinition &skill : m_skills) {
        if (skill.isSystem != system)
            continue;
        // A skill without a recorded failure gets an empty rowError.
        list.append(QVariantMap {{QStringLiteral("id"), skill.id}, {QStringLiteral("name"), skill.name},
            {QStringLiteral("description"), skill.description}, {QStringLiteral("enabled"), skill.enabled},
            {QStringLiteral("isSystem"), skill.isSystem}, {QStringLiteral("filePath"), skill.filePath},
            {QStringLiteral("rowError"), m_rowErrors.value(skill.id)}});
    }
    return list;
}

QVariantList SkillsSettingsViewModel::builtInSkillRows() const
{
    return rows(true);
}

QVariantList SkillsSettingsViewModel::userSkillRows() const
{
    return rows(false);
}

std::optional<SkillDefinition> SkillsSettingsViewModel::find(const QString &skillId) const
{
    for (const SkillDefinition &skill : m_skills) {
        if (skill.id == skillId)
            return skill;
    }
    return std::nullopt;
}

// An empty message removes the entry. The caller must emit skillsChanged afterwards for the row to
// show the change.
void SkillsSettingsViewModel::setRowError(const QString &skillId, const QString &message)
{
    if (message.isEmpty())
        m_rowErrors.remove(skillId);
    else
        m_rowErrors.insert(skillId, message);
}

void SkillsSettingsViewModel::setShowNewSkillSheet(bool show)
{
    if (m_showNewSkillSheet == show)
        return;
    m_showNewSkillSheet = show;
    if (show) {
        // The sheet gets the names of built-in and user skills alike, and is reset before the
        // signal, so it is fresh by the time the view reacts.
        QStringList names;
        for (const SkillDefinition &skill : std::as_const(m_skills))
            names.append(skill.name);
        m_sheet.reset(names);
    }
    Q_EMIT showNewSkillSheetChanged();
    if (!show)
        reloadSkills();
}

void SkillsSettingsViewModel::setEnabled(const QString &skillId, bool enabled)
{
    // A copy, not a reference into m_skills, which load() replaces below.
    const std::optional<SkillDefinition> skill = find(skillId);
    if (!skill)
        return;
    SkillLoader::setEnabled(enabled, *skill);
    load();
    // The loader reports nothing; the file as it now reads tells whether the change took.
    const std::optional<SkillDefinition> after = find(skillId);
    // A skill that is gone after the load counts as a failure too.
    setRowError(skillId, after && after->enabled == enabled ? QString() : QLatin1String(toggleFailed));
    Q_EMIT skillsChanged();
}

void SkillsSettingsViewModel::resetToDefault(const QString &skillId)
{
    // An id that is not in the list skips the loader, but the list is still read again.
    if (const std::optional<SkillDefinition> skill = find(skillId))
        SkillLoader::resetToDefault(*skill);
    reloadSkills();
}

void SkillsSettingsViewModel::deleteSkill(const QString &skillId)
{
    if (const std::optional<SkillDefinition> skill = find(skillId))
        SkillLoader::deleteSkill(*skill);
    // Dropped so that a later skill with the same id does not start with an old error.
    m_rowErrors.remove(skillId);
    reloadSkills();
}

void SkillsSettingsViewModel::duplicate(const QString &skillId)
{
    const std::optional<SkillDefinition> skill = find(skillId);
    if (!skill)
        return;
    // Duplicating "Notes" twice asks for "Notes (Copy)" both times, so the second attempt is
    // refused while the first copy's file exists.
    const QString name = skill->name + QStringLiteral(" (Copy)");
    const QString fileName = SkillLoader::fileNameFor(name);
    const bool taken = QFileInfo::exists(QDir(SkillLoader::directory()).filePath(fileName));
    // With the name taken, createSkill() is not called at all, which lets the branches below tell
    // the two failures apart.
    const bool created = !taken && SkillLoader::createSkill(name, skill->description, skill->body);
    if (taken)
        setRowError(skillId, QStringLiteral("A skill file named %1 already exists.").arg(fileName));
    else if (!created)
        setRowError(skillId, QStringLiteral("Could not duplicate the skill. Check the skills folder is accessible."));
    else
        setRowError(skillId, QString());
    // Comes after the row error is set, on the source skill's row, so that the signal makes views
    // read the new message.
    reloadSkills();
}

void SkillsSettingsViewModel::edit(const QString &skillId)
{
    // Opening returns without a reload; changes made to the file show after the next load.
    if (const std::optional<SkillDefinition> skill = find(skillId))
        m_openFile(skill->filePath);
}

} // namespace kestrune

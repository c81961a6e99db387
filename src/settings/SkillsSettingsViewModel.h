#pragma once

#include "agent/PromptSources.h"
#include "settings/NewItemSheetViewModel.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestrune {

// The Skills pane: the skill files in two lists (built-in and the user's own), each switched,
// reset, opened, duplicated or deleted through the skill loader, and the New Skill sheet.
// Every action is followed by a reload of the whole list from disk, so the pane shows what is
// stored. A change that did not take shows on its row until that row's next success. Main thread.
class SkillsSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Rows as maps: {id, name, description, enabled, isSystem, filePath, rowError}.
    Q_PROPERTY(QVariantList builtInSkills READ builtInSkillRows NOTIFY skillsChanged)
    Q_PROPERTY(QVariantList userSkills READ userSkillRows NOTIFY skillsChanged)
    Q_PROPERTY(NewItemSheetViewModel *sheet READ sheet CONSTANT)
    Q_PROPERTY(bool showNewSkillSheet READ showNewSkillSheet WRITE setShowNewSkillSheet NOTIFY showNewSkillSheetChanged)
    Q_PROPERTY(QString skillsFolder READ skillsFolder CONSTANT)
    // One sentence for each file of the folder that was not loaded, saying why.
    Q_PROPERTY(QStringList unloadedSkills READ unloadedSkills NOTIFY skillsChanged)

public:
    using FileOpener = std::function<void(const QString &path)>;
    static constexpr auto toggleFailed = "Failed to update skill";

    explicit SkillsSettingsViewModel(QObject *parent = nullptr);

    void setFileOpener(FileOpener opener) { m_openFile = std::move(opener); }

    const QList<SkillDefinition> &skills() const { return m_skills; }
    QList<SkillDefinition> builtInSkills() const;
    QList<SkillDefinition> userSkills() const;
    QVariantList builtInSkillRows() const;
    QVariantList userSkillRows() const;
    QString rowError(const QString &skillId) const { return m_rowErrors.value(skillId); }
    QStringList unloadedSkills() const { return m_unloaded; }
    NewItemSheetViewModel *sheet() { return &m_sheet; }
    bool showNewSkillSheet() const { return m_showNewSkillSheet; }
    // Presenting starts the sheet afresh; every closing reloads the list.
    void setShowNewSkillSheet(bool show);
    // The folder the loader reads, for the empty state's caption.
    static QString skillsFolder();

    Q_INVOKABLE void appear() { reloadSkills(); }
    Q_INVOKABLE void disappear() { }
    Q_INVOKABLE void reloadSkills();
    Q_INVOKABLE void setEnabled(const QString &skillId, bool enabled);
    Q_INVOKABLE void resetToDefault(const QString &skillId);
    Q_INVOKABLE void deleteSkill(const QString &skillId);
    Q_INVOKABLE void duplicate(const QString &skillId);
    Q_INVOKABLE void edit(const QString &skillId);

    // The sheet's body placeholder, five lines.
    static QString bodyPlaceholder();

Q_SIGNALS:
    void skillsChanged();
    void showNewSkillSheetChanged();

private:
    std::optional<SkillDefinition> find(const QString &skillId) const;
    QVariantList rows(bool system) const;
    void setRowError(const QString &skillId, const QString &message);
    void load();

    QList<SkillDefinition> m_skills;
    QStringList m_unloaded;
    QHash<QString, QString> m_rowErrors;
    NewItemSheetViewModel m_sheet;
    bool m_showNewSkillSheet = false;
    FileOpener m_openFile;
};

} // namespace kestrune

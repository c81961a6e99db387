#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace kestrune {

// Tells the user of the faults in their data that they would otherwise meet only by chance:
// at launch, that the database in use is the recovery file (and where the original lies) or a
// file that can only be read, or that the old memory file had to stay where it is; later, that a changed setting could
// not be saved (once, until a setting is saved again).
class DataFaultNotices : public QObject {
    Q_OBJECT
public:
    using Notify = std::function<void(const QString &summary, const QString &body)>;

    // `databaseWarning` is the open database's warning (empty when all is well).
    DataFaultNotices(QString databaseWarning, Notify notify, QObject *parent = nullptr);

    // Raises the database's warning, when there is one, and says why the settings file is not used,
    // when it is not.
    void announceLaunch();
    // Raises why the old memory file could not be moved into the memory store.
    void announceLegacyMemory(const QString &problem);
    // Raises the word of damage found in the database while running; once per process.
    void announceDamage(const QString &warning);

    static QString databaseSummary();
    static QString settingsSummary();
    static QString memorySummary();

private:
    QString m_databaseWarning;
    Notify m_notify;
    bool m_settingsNoticeShown = false;
    bool m_damageNoticeShown = false;
};

} // namespace kestrune

/*
 * Backs a settings pane for stored data: database figures, tutorial and onboarding resets,
 * deletion of sessions, clearing of the agent's memory, and export to a file. Destructive actions
 * go through a request, which opens a dialog, and then a cancel or confirm. Confirming a deletion
 * closes its dialog first and acts only if it was open. Results come back as error texts or an
 * export status, each with a change signal. The export is a coroutine working in the background,
 * and it may outlive this object.
 */
#include "settings/DataSettingsViewModel.h"

#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "core/AtomicReplaceFile.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/MemoryStore.h"
#include "persistence/SessionDeletions.h"
#include "persistence/SessionStore.h"
#include "persistence/SqliteConnection.h"
#include "platform/FileReveal.h"
#include "settings/SessionExport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QUrl>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("DataSettings");

// A number with its noun, grouped as the locale does it. Only exactly 1 takes the singular, so the
// results read "0 sessions", "1 session" and "2 sessions".
QString counted(qint64 count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(QLocale().toString(count), count == 1 ? one : many);
}

} // namespace

DataSettingsViewModel::DataSettingsViewModel(QObject *parent)
    : DataSettingsViewModel(AppDatabase::shared(), &AppState::shared(), &NotificationCenter::defaultCenter(), parent)
{
}

DataSettingsViewModel::DataSettingsViewModel(
    std::shared_ptr<AppDatabase> database, AppState *appState, NotificationCenter *notifications, QObject *parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_appState(appState)
    , m_notifications(notifications)
    , m_quit([] { QCoreApplication::quit(); })
{
    if (m_appState) {
        // Damage found while running is told here too, where the pane shows the database.
        connect(m_appState, &AppState::databaseWarningChanged, this, &DataSettingsViewModel::databaseWarningChanged);
        connect(m_appState, &AppState::activeStreamingCountChanged, this, [this] {
            // A run that starts while the dialog is open closes it: its history must stay.
            if (!canDeleteAll())
                cancelDeleteAll();
            Q_EMIT canDeleteAllChanged();
        });
    }
}

DataSettingsViewModel::~DataSettingsViewModel() = default;

QString DataSettingsViewModel::databasePath() const
{
    return m_database ? m_database->path() : QString();
}

QString DataSettingsViewModel::databaseWarning() const
{
    return m_appState ? m_appState->databaseWarning() : QString();
}

// Deletion is refused while any run is streaming. Without an application state there are no runs
// to ask about, so it is allowed.
bool DataSettingsViewModel::canDeleteAll() const
{
    return !m_appState || m_appState->activeStreamingCount() == 0;
}

// Counts the sessions and measures the database file, then announces a change only if either
// figure differs from the one shown. A missing database gives a count of 0 and the size "N/A".
void DataSettingsViewModel::loadStats()
{
    qint64 count = 0;
    if (m_database) {
        try {
            SessionStore store(m_database);
            count = m_database->read([&](SqliteConnection &db) { return store.count(true, db); });
        } catch (const std::exception &) {
            count = 0; // the figure only; the chat windows report database trouble
        }
    }
    // Only the main file: the log and shared-memory files beside it come and go.
    const QFileInfo file(databasePath());
    // SI units count in thousands: 1,500,000 bytes show as 1.5 MB, with the locale's decimal sign.
    const QString size = !databasePath().isEmpty() && file.exists() && file.isFile()
        ? QLocale().formattedDataSize(file.size(), 1, QLocale::DataSizeSIFormat)
        : QStringLiteral("N/A");
    if (count == m_sessionCount && size == m_dbSize)
        return;
    m_sessionCount = int(count);
    m_dbSize = size;
    Q_EMIT statsChanged();
}

void DataSettingsViewModel::revealDatabase()
{
    const QString path = databasePath();
    if (path.isEmpty())
        return;
    // The path is a parameter, not a capture: a coroutine copies its parameters into its frame,
    // while captures live in the lambda object, which is gone at the end of this statement
    // although the task may still be waiting.
    [](QString target) -> QCoro::Task<void> {
        QCoro::Task<bool> reveal = FileReveal::reveal(target);
        co_await std::move(reveal); // a failure shows as nothing opening
    }(path);
}

// Both settings are changed before the notification is posted, so whoever opens the tutorial in
// answer to it already finds it marked as not completed and the dismissed tips forgotten.
void DataSettingsViewModel::resetTutorial()
{
    UserSettings &settings = UserSettings::instance();
    settings.setValue(SettingsKeys::tutorialCompleted, false);
    settings.remove(SettingsKeys::dismissedTipIds);
    if (m_notifications)
        m_notifications->post(NotificationCenter::showTutorial);
}

void DataSettingsViewModel::requestResetOnboarding()
{
    if (m_showResetOnboardingConfirm)
        return;
    m_showResetOnboardingConfirm = true;
    Q_EMIT showResetOnboardingConfirmChanged();
}

void DataSettingsViewModel::cancelResetOnboarding()
{
    if (!m_showResetOnboardingConfirm)
        return;
    m_showResetOnboardingConfirm = false;
    Q_EMIT showResetOnboardingConfirmChanged();
}

void DataSettingsViewModel::confirmResetOnboarding()
{
    // The dialog is closed before the quit function is called, so its state is already settled
    // when the application begins to shut down.
    cancelResetOnboarding();
    // The store writes through at once, so the next launch sees the wizard.
    UserSettings::instance().remove(SettingsKeys::onboardingComplete);
    if (m_quit)
        m_quit();
}

QString DataSettingsViewModel::deleteMessageText(qint64 sessions, qint64 messages)
{
    return QStringLiteral("This deletes %1 and %2. Task runs, scheduled tasks, memories, skills, keys and settings "
                          "are kept.")
        .arg(counted(sessions, QStringLiteral("session"), QStringLiteral("sessions")),
            counted(messages, QStringLiteral("message"), QStringLiteral("messages")));
}

void DataSettingsViewModel::requestDeleteAll()
{
    // An open dialog keeps the figures it was opened with; a second request neither counts again
    // nor signals.
    if (!canDeleteAll() || m_showDeleteConfirm)
        return;
    qint64 sessions = 0;
    qint64 messages = 0;
    if (m_database) {
        try {
            // If counting fails, the error is logged and the dialog still opens, with 0 for a
            // figure that was not read.
            m_database->read([&](SqliteConnection &db) {
                sessions = db.scalar(QStringLiteral("SELECT COUNT(*) FROM sessions")).toLongLong();
                messages = db.scalar(QStringLiteral("SELECT COUNT(*) FROM messages")).toLongLong();
            });
        } catch (const std::exception &error) {
            DiagnosticLogger::warn(
                kCategory, QStringLiteral("Failed to count sessions: %1").arg(QString::fromUtf8(error.what())));
        }
    }
    // The text must be in place before the signal below, since the dialog may read it as soon as
    // it opens.
    m_deleteMessage = deleteMessageText(sessions, messages);
    m_showDeleteConfirm = true;
    Q_EMIT showDeleteConfirmChanged();
}

void DataSettingsViewModel::cancelDeleteAll()
{
    if (!m_showDeleteConfirm)
        return;
    m_showDeleteConfirm = false;
    Q_EMIT showDeleteConfirmChanged();
}

void DataSettingsViewModel::confirmDeleteAll()
{
    // Remembered before cancelDeleteAll() clears the flag. A second confirmation, such as a double
    // click, then finds false and deletes nothing.
    const bool wasAsked = m_showDeleteConfirm;
    cancelDeleteAll();
    // Asked again at this point because the request was checked earlier, and a run may have
    // started since.
    if (!wasAsked || !canDeleteAll() || !m_database)
        return;
    try {
        // Every session manager and chat window hears of it and lets go of the deleted ones.
        SessionDeletions::deleteAll(m_database);
        // A success wipes the message left by an earlier failed attempt.
        setDeleteError({});
    } catch (const std::exception &error) {
        const QString reason = QString::fromUtf8(error.what());
        DiagnosticLogger::error(kCategory, QStringLiteral("Failed to delete all sessions: %1").arg(reason));
        setDeleteError(QStringLiteral("Could not delete the sessions: %1").arg(reason));
    }
    // Done after a failure as well, so the figures show what the database really holds.
    loadStats();
}

// Picks the entry files by name: what remains without the ".md" ending must parse as a UUID. A
// file such as "notes.md" leaves "notes", which does not, so it is neither counted nor deleted.
QStringList DataSettingsViewModel::memoryEntryFiles()
{
    QStringList files;
    const QDir folder(MemoryStore::directory());
    const QStringList names = folder.entryList({QStringLiteral("*.md")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (StoredValues::parseUuid(name.chopped(3)))
            files.append(folder.filePath(name));
    }
    return files;
}

QString DataSettingsViewModel::clearMemoryMessageText(qint64 memories)
{
    return QStringLiteral("This deletes the agent's %1 and resets memory.md. Conversations, skills and settings are "
                          "kept.")
        .arg(counted(memories, QStringLiteral("memory"), QStringLiteral("memories")));
}

// Carries on after a failure, so one locked file does not keep the others from being removed. The
// failures are joined into a single message that names each item; `errorText` may be null and is
// left untouched on success.
bool DataSettingsViewModel::clearMemory(QString *errorText)
{
    QStringList failures;
    for (const QString &path : memoryEntryFiles()) {
        QFile file(path);
        if (!file.remove())
            failures.append(QStringLiteral("%1 (%2)").arg(QFileInfo(path).fileName(), file.errorString()));
    }
    // Follows the removals, so that the index is rebuilt from what is left. A folder that does not
    // exist has nothing to index and is not a failure.
    if (QFileInfo(MemoryStore::directory()).isDir() && !MemoryStore::rebuildIndex())
        failures.append(QString::fromLatin1(MemoryStore::indexFileName));

    QString legacyError;
    if (!AtomicReplaceFile::writeWhole(
            MemoryStore::legacyFilePath(), MemoryStore::legacyPlaceholderText().toUtf8(), &legacyError))
        failures.append(QStringLiteral("memory.md (%1)").arg(legacyError));

    if (failures.isEmpty())
        return true;
    if (errorText)
        *errorText = QStringLiteral("Could not clear all of the memory: %1").arg(failures.join(QStringLiteral(", ")));
    return false;
}

void DataSettingsViewModel::requestClearMemory()
{
    if (m_showClearMemoryConfirm)
        return;
    // The count is taken when the dialog opens, but clearMemory() lists the folder again, so
    // entries added in between are deleted too.
    m_clearMemoryMessage = clearMemoryMessageText(memoryEntryFiles().size());
    m_showClearMemoryConfirm = true;
    Q_EMIT showClearMemoryConfirmChanged();
}

void DataSettingsViewModel::cancelClearMemory()
{
    if (!m_showClearMemoryConfirm)
        return;
    m_showClearMemoryConfirm = false;
    Q_EMIT showClearMemoryConfirmChanged();
}

void DataSettingsViewModel::confirmClearMemory()
{
    // Same order as for the sessions: the flag is read before the cancel clears it, so a
    // confirmation without an open dialog does nothing.
    const bool wasAsked = m_showClearMemoryConfirm;
    cancelClearMemory();
    if (!wasAsked)
        return;
    QString error;
    if (clearMemory(&error)) {
        setMemoryError({});
        return;
    }
    DiagnosticLogger::error(kCategory, error);
    setMemoryError(error);
}

void DataSettingsViewModel::setShowMemorySheet(bool show)
{
    if (m_showMemorySheet == show)
        return;
    m_showMemorySheet = show;
    Q_EMIT showMemorySheetChanged();
}

// Proposes a name that carries today's date, year first, so that exports sort by age in a file
// list. The home folder stands in when there is no usable documents folder.
QUrl DataSettingsViewModel::suggestedExportUrl() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(
        QStringLiteral("%1/Kestrune Sessions %2.json").arg(folder, QDate::currentDate().toString(Qt::ISODate)));
}

void DataSettingsViewModel::exportSessions(const QString &fileUrl)
{
    const QUrl url(fileUrl);
    // Takes a file URL or a plain path. In a URL, "%20" becomes a space; a plain path such as
    // "/tmp/out.json" has no scheme, is not a local-file URL, and is used as given.
    const QString path = url.isLocalFile() ? url.toLocalFile() : fileUrl;
    if (path.isEmpty() || m_isExporting)
        return;
    exportTo(path);
}

QCoro::Task<void> DataSettingsViewModel::exportTo(QString path)
{
    if (!m_database || m_isExporting)
        co_return;
    // Set before the first wait, so a second export asked for meanwhile is turned away by the
    // check above.
    setExportState(true, QStringLiteral("Exporting…"), false);
    // From the wait below onwards this object may be gone, so only locals are used until `self`
    // has been tested. The shared pointer keeps the database open for the writer during that time.
    QPointer<DataSettingsViewModel> self(this);
    std::shared_ptr<AppDatabase> database = m_database;
    QString status;
    bool failed = false;
    try {
        QCoro::Task<SessionExport::Summary> task = SessionExport::writeInBackground(database, path);
        const SessionExport::Summary summary = co_await std::move(task);
        // All three places are filled in one call, so a file name that itself contains "%1" is not
        // substituted again.
        status = QStringLiteral("Exported %1 and %2 to %3.")
                     .arg(counted(summary.sessions, QStringLiteral("session"), QStringLiteral("sessions")),
                         counted(summary.messages, QStringLiteral("message"), QStringLiteral("messages")),
                         QFileInfo(path).fileName());
    } catch (const std::exception &error) {
        // An exception from the background work arrives here through co_await, and its text
        // becomes the status shown to the user.
        status = QString::fromUtf8(error.what());
        failed = true;
        DiagnosticLogger::error(kCategory, QStringLiteral("Export failed: %1").arg(status));
    }
    if (self)
        self->setExportState(false, status, failed);
}

void DataSettingsViewModel::setDeleteError(const QString &text)
{
    if (m_deleteError == text)
        return;
    m_deleteError = text;
    Q_EMIT deleteErrorChanged();
}

void DataSettingsViewModel::setMemoryError(const QString &text)
{
    if (m_memoryError == text)
        return;
    m_memoryError = text;
    Q_EMIT memoryErrorChanged();
}

// The three fields change together under one signal, so the view never sees a finished export with
// the old status. There is no comparison: the same status twice in a row is still announced.
void DataSettingsViewModel::setExportState(bool running, const QString &status, bool failed)
{
    m_isExporting = running;
    m_exportStatus = status;
    m_exportFailed = failed;
    Q_EMIT exportChanged();
}

} // namespace kestrune

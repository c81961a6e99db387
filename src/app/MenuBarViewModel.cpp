/*
 * Feeds the menu-bar window: rows and texts are worked out on each read, and signals tell QML when
 * to read again. The longest path is the update check, where checkForUpdates() starts a coroutine
 * and a timer, and either one can raise the single alert, whose words come from the checker's
 * current state. Requests for the palette, tasks, activity and diagnostics leave as posted
 * notifications, while settings and quitting go through replaceable callbacks. The tip and the
 * quit count are snapshots, taken in appeared() and confirmQuit() and kept until those run again.
 */
#include "app/MenuBarViewModel.h"

#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "core/Delay.h"
#include "core/DiagnosticLogger.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "persistence/SessionStore.h"

#include <QCoreApplication>
#include <QDesktopServices>

using namespace std::chrono_literals;

namespace kestrune {

const QString MenuBarViewModel::timeoutText = QStringLiteral("Update check timed out \u2014 please try again later.");

namespace {

const QString kHintsEnabled = QString(SettingsKeys::hintsEnabled);
constexpr std::chrono::milliseconds kUpdateTimeout = 15s;

} // namespace

// Both appState and checker must be non-null: the body asks for the session manager at once, and
// isChecking() and the alert texts read straight from the checker. Neither is owned, as both are
// held in QPointers; the database is shared.
MenuBarViewModel::MenuBarViewModel(
    AppState *appState, std::shared_ptr<AppDatabase> database, UpdateChecker *checker, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_database(std::move(database))
    , m_checker(checker)
    , m_quitAction([] { QCoreApplication::quit(); })
{
    // One time-out per check: a repeating timer would fire again after the alert was raised.
    m_updateTimeout.setSingleShot(true);
    connect(&m_updateTimeout, &QTimer::timeout, this, &MenuBarViewModel::updateCheckTimedOut);
    connect(m_checker, &UpdateChecker::stateChanged, this, &MenuBarViewModel::updateStateChanged);
    connect(
        m_appState->sessionManager(), &SessionManager::sessionsChanged, this, &MenuBarViewModel::recentSessionsChanged);
    // The signal reports whichever key changed, so other keys are filtered out. tipVisible() reads
    // the setting live and needs only the nudge to be read again.
    connect(&UserSettings::instance(), &UserSettings::changed, this, [this](const QString &key) {
        if (key == kHintsEnabled)
            Q_EMIT tipChanged();
    });
}

QVariantList MenuBarViewModel::recentSessions() const
{
    QVariantList rows;
    if (!m_appState)
        return rows;
    for (const ConversationSession &session : m_appState->sessionManager()->recentSessions(recentLimit)) {
        // The id travels to QML as text without braces, and openSession() parses that text back
        // into a QUuid.
        rows.append(QVariantMap {
            {QStringLiteral("id"), session.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("title"), session.title},
            {QStringLiteral("updatedAt"), session.updatedAt},
        });
    }
    return rows;
}

void MenuBarViewModel::setShowRecentChats(bool show)
{
    // Setting the same value emits nothing, which lets a two-way binding from QML settle.
    if (m_showRecentChats == show)
        return;
    m_showRecentChats = show;
    Q_EMIT showRecentChatsChanged();
}

bool MenuBarViewModel::tipVisible() const
{
    // Both must hold: a tip was supplied at the last opening, and hints are switched on. Switching
    // hints off hides the tip without discarding it.
    return m_tip.has_value() && UserSettings::instance().boolean(kHintsEnabled, true);
}

QString MenuBarViewModel::updateRowTitle() const
{
    return isChecking() ? QStringLiteral("Checking...") : QStringLiteral("Check for Updates...");
}

QString MenuBarViewModel::updateRowIcon() const
{
    return isChecking() ? QStringLiteral("arrow.triangle.2.circlepath") : QStringLiteral("arrow.down.circle");
}

bool MenuBarViewModel::updateAlertOffersDownload() const
{
    return m_checker->state().kind == UpdateCheckState::Kind::UpdateAvailable;
}

QString MenuBarViewModel::alertTitle(const UpdateCheckState &state)
{
    switch (state.kind) {
    case UpdateCheckState::Kind::UpToDate:
        return QStringLiteral("You're Up to Date");
    case UpdateCheckState::Kind::UpdateAvailable:
        return QStringLiteral("Update Available \u2014 v") + state.version;
    case UpdateCheckState::Kind::Error:
        return QStringLiteral("Update Check Failed");
    // Neither state has an outcome to announce, so both fall through to the neutral title below.
    case UpdateCheckState::Kind::Idle:
    case UpdateCheckState::Kind::Checking:
        break;
    }
    return QStringLiteral("Check for Updates");
}

QString MenuBarViewModel::alertMessage(const UpdateCheckState &state, const QString &currentVersion)
{
    switch (state.kind) {
    case UpdateCheckState::Kind::UpToDate:
        return QStringLiteral("You're running the latest version (%1).").arg(currentVersion);
    case UpdateCheckState::Kind::UpdateAvailable: {
        // Joined piece by piece, so a percent sign in the version or notes is kept as text.
        // Version 2.1 over 2.0 gives "Version 2.1 is available (current: 2.0)."; notes follow
        // after a blank line, and missing or empty notes add nothing.
        QString message = QStringLiteral("Version ") + state.version + QStringLiteral(" is available (current: ")
            + currentVersion + QStringLiteral(").");
        if (state.notes && !state.notes->isEmpty())
            message += QStringLiteral("\n\n") + *state.notes;
        return message;
    }
    case UpdateCheckState::Kind::Error:
        return state.errorText;
    case UpdateCheckState::Kind::Idle:
    case UpdateCheckState::Kind::Checking:
        break;
    }
    return {};
}

QString MenuBarViewModel::quitText(int activeStreams)
{
    // Zero also stands for an unknown count, as confirmQuit() passes 0 when the application state
    // is gone, so this wording claims no number.
    if (activeStreams < 1) {
        return QStringLiteral("Any active tasks will be interrupted and unsaved progress may be lost. Scheduled "
                              "tasks will pause and resume when you relaunch.");
    }
    // The second argument is just the plural ending: 1 gives "1 active session" and 3 gives "3
    // active sessions".
    return QStringLiteral("You have %1 active session%2. Any running tasks will be interrupted. Scheduled tasks "
                          "will pause and resume when you relaunch.")
        .arg(activeStreams)
        .arg(activeStreams == 1 ? QString() : QStringLiteral("s"));
}

qint64 MenuBarViewModel::storedConversationCount() const
{
    if (!m_database)
        return 0;
    try {
        // The store is used on the connection that read() hands in, and the count comes back as
        // the result of read() itself.
        SessionStore store(m_database);
        return m_database->read([&store](SqliteConnection &db) { return store.count(false, db); });
    } catch (const std::exception &) {
        return 0; // a tip for an empty history is still a fitting tip
    }
}

void MenuBarViewModel::appeared()
{
    // Each opening may show another tip and the conversations changed meanwhile.
    m_tip.reset();
    // Without a source, or when the source returns nothing, m_tip stays empty and the row is
    // hidden. The signals below go out in either case, so the view rereads both parts on each
    // opening.
    if (m_tipSource && m_appState)
        m_tip = m_tipSource(m_appState->hasAPIKey(), storedConversationCount());
    Q_EMIT tipChanged();
    Q_EMIT recentSessionsChanged();
}

void MenuBarViewModel::disappeared()
{
    // A running check goes on inside the checker; only the time-out is dropped.
    m_updateTimeout.stop();
}

void MenuBarViewModel::newChat()
{
    NotificationCenter::defaultCenter().post(
        NotificationCenter::openCommandPalette, {}, QVariantMap {{QStringLiteral("forceNew"), true}});
}

void MenuBarViewModel::openSession(const QString &id)
{
    if (!m_appState)
        return;
    // Text that is no valid UUID becomes the null QUuid, which then matches nothing unless a
    // session carries the null id.
    const QUuid uuid(id);
    // The search covers the same recentLimit sessions that the menu lists. A row whose session has
    // since dropped out of that list does nothing when clicked.
    for (const ConversationSession &session : m_appState->sessionManager()->recentSessions(recentLimit)) {
        if (session.id == uuid) {
            // The whole session travels as the object, wrapped under its exact type, which is what
            // Notification::sessionObject() demands.
            NotificationCenter::defaultCenter().post(
                NotificationCenter::openCommandPalette, QVariant::fromValue(session));
            return;
        }
    }
}

void MenuBarViewModel::openScheduledTasks()
{
    NotificationCenter::defaultCenter().post(NotificationCenter::openScheduledTasks);
}

void MenuBarViewModel::openActivity()
{
    NotificationCenter::defaultCenter().post(NotificationCenter::openActivity);
}

void MenuBarViewModel::openDiagnosticCentre()
{
    NotificationCenter::defaultCenter().post(NotificationCenter::openDiagnosticCentre);
}

void MenuBarViewModel::openSettings()
{
    if (m_settingsOpener)
        m_settingsOpener();
    else
        DiagnosticLogger::info(QStringLiteral("App"), QStringLiteral("No settings window to open yet"));
}

void MenuBarViewModel::checkForUpdates()
{
    if (isChecking())
        return; // the row is disabled while a check runs
    // An alert of an earlier check that never showed must not keep this one's from showing.
    setShowUpdateAlert(false);
    // Weak, because the view model may be destroyed while the check is suspended.
    QPointer<MenuBarViewModel> self(this);
    // The pointers are parameters, not captures: a coroutine keeps its parameters in its own
    // frame, while captures would vanish with this local lambda when the function returns.
    auto run = [](QPointer<MenuBarViewModel> self, QPointer<UpdateChecker> checker) -> QCoro::Task<void> {
        co_await checker->check();
        if (!self)
            co_return;
        // Also after the time-out: an alert closed meanwhile comes back with the result.
        self->m_updateTimeout.stop();
        // Raised for whatever state the check ended in, a failure included. If the time-out alert
        // is still open, this changes nothing and the open alert simply shows the newer state.
        self->setShowUpdateAlert(true);
    };
    run(self, m_checker);
    // Must come after setShowUpdateAlert(false) above, since hiding the alert also stops this
    // timer.
    m_updateTimeout.start(Delay::scaled(kUpdateTimeout));
}

void MenuBarViewModel::updateCheckTimedOut()
{
    // The check may have ended before the timer fired, and its result must not be overwritten by a
    // time-out error.
    if (!m_checker->isChecking())
        return;
    // The state is set before the alert is raised, so the alert opens with the time-out text. The
    // check itself is not cancelled here.
    m_checker->setState(UpdateCheckState::error(timeoutText));
    setShowUpdateAlert(true);
}

void MenuBarViewModel::setShowUpdateAlert(bool show)
{
    // Placed before the comparison so that the timer stops even when the alert was already hidden,
    // as at the start of a new check.
    if (!show)
        m_updateTimeout.stop();
    if (m_showUpdateAlert == show)
        return;
    m_showUpdateAlert = show;
    Q_EMIT showUpdateAlertChanged();
}

void MenuBarViewModel::download()
{
    const UpdateCheckState &state = m_checker->state();
    // Only an available update has its page opened; in any other state the call just closes the
    // alert.
    if (state.kind == UpdateCheckState::Kind::UpdateAvailable)
        QDesktopServices::openUrl(state.url);
    closeUpdateAlert();
}

void MenuBarViewModel::closeUpdateAlert()
{
    setShowUpdateAlert(false);
}

void MenuBarViewModel::confirmQuit()
{
    // Counted before the signal below, because the informative text is reread on that same signal
    // and must find the new number.
    m_quitActiveCount = m_appState ? m_appState->activeStreamingCount() : 0;
    if (m_showQuitConfirmation)
        return;
    m_showQuitConfirmation = true;
    Q_EMIT showQuitConfirmationChanged();
}

void MenuBarViewModel::quit()
{
    // The question is taken down first, so it does not stay open if the quit action is empty or
    // returns without ending the process.
    cancelQuit();
    if (m_quitAction)
        m_quitAction();
}

void MenuBarViewModel::cancelQuit()
{
    if (!m_showQuitConfirmation)
        return;
    m_showQuitConfirmation = false;
    Q_EMIT showQuitConfirmationChanged();
}

} // namespace kestrune

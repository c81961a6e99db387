#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

enum class UpdateSeverity { Critical, Recommended, Optional };

// The feed document: {"version", "url", "notes"?, "severity"?}; other keys are ignored.
struct UpdatePayload {
    QString version;
    QString url;
    std::optional<QString> notes;
    UpdateSeverity severity = UpdateSeverity::Recommended;

    // Nothing when the body is not such a document: not a JSON object, "version" or "url"
    // missing or not a text, "notes" neither a text nor null, "severity" not one of
    // "critical", "recommended" and "optional" (absent or null reads as recommended).
    static std::optional<UpdatePayload> decode(const QByteArray &body);
};

struct UpdateCheckState {
    enum class Kind { Idle, Checking, UpToDate, UpdateAvailable, Error };
    Kind kind = Kind::Idle;
    // UpdateAvailable:
    QString version;
    QUrl url;
    std::optional<QString> notes;
    UpdateSeverity severity = UpdateSeverity::Recommended;
    // Error:
    QString errorText;

    static UpdateCheckState error(const QString &text);
};

// Asks the release feed, only when the user asks, whether a newer version exists, and
// publishes the outcome as an observable state. Nothing is downloaded. Main thread.
class UpdateChecker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool checking READ isChecking NOTIFY stateChanged)

public:
    static const QString failureText;

    // The one instance, over the project's own feed. Made on first use.
    static UpdateChecker &shared();

    // `siteUrl` is where "Download" leads when the feed names no usable https address.
    UpdateChecker(QUrl feedUrl, QUrl siteUrl, QObject *parent = nullptr);

    const UpdateCheckState &state() const { return m_state; }
    // Writable from outside: the menu's time-out writes its own error over `checking`. A
    // check that ends after such a write leaves it standing.
    void setState(UpdateCheckState state);
    bool isChecking() const { return m_state.kind == UpdateCheckState::Kind::Checking; }

    // One GET of the feed, read to at most 64 KiB within one deadline (a minute) for the
    // whole check; the outcome is the final state. A check started while another runs runs its
    // own request, and whichever ends last decides.
    QCoro::Task<void> check();

    // The running version, set from the build; "0.0.0" when the application has none.
    static QString currentVersion();
    // Whether `remote` is newer than `current`, comparing dotted whole numbers; parts that
    // are not whole numbers are dropped, missing ones read 0.
    static bool isNewer(const QString &remote, const QString &current);

    // Where "Download" leads for a feed's "url": the address itself when it is https, else
    // the site, else (no valid site address) the feed.
    QUrl downloadUrl(const QString &feedUrlText) const;

Q_SIGNALS:
    void stateChanged();

private:
    void publish(UpdateCheckState state);
    UpdateCheckState outcome(const std::optional<UpdatePayload> &payload) const;

    QUrl m_feedUrl;
    QUrl m_siteUrl;
    UpdateCheckState m_state;
    quint64 m_outsideWrites = 0; // setState calls, which a running check must not overwrite
};

} // namespace kestrune

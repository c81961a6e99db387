#include "app/UpdateChecker.h"

#include "core/AppConstants.h"
#include "core/Delay.h"
#include "net/NetworkAccess.h"
#include "net/ReplyGuards.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

using namespace std::chrono_literals;

namespace kestrune {

const QString UpdateChecker::failureText
    = QStringLiteral("Update check failed \u2014 check your internet connection and try again.");

namespace {

// Qt sets no limit of its own. One deadline for the whole check, not an idle time-out: a feed
// dripping a byte at a time must still end it.
constexpr std::chrono::milliseconds kCheckDeadline = 60s;
// The feed document is a few hundred bytes; anything much larger is not one.
constexpr qint64 kMaxBodyBytes = 64 * 1024;

std::optional<UpdateSeverity> severityFromText(const QString &text)
{
    if (text == QLatin1String("critical"))
        return UpdateSeverity::Critical;
    if (text == QLatin1String("recommended"))
        return UpdateSeverity::Recommended;
    if (text == QLatin1String("optional"))
        return UpdateSeverity::Optional;
    return std::nullopt;
}

QList<qint64> versionNumbers(const QString &version)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    QList<qint64> numbers;
    for (const QString &part : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        if (!wholeNumber.match(part).hasMatch())
            continue;
        bool ok = false;
        const qint64 number = part.toLongLong(&ok);
        if (ok)
            numbers.append(number);
    }
    return numbers;
}

// The feed's body; nothing when no answer came, the body outgrew the cap or the deadline
// passed first. A plain GET: TLS peers are verified (Qt's default, never turned off here),
// and the status code is not looked at: only a body that is the feed document counts.
QCoro::Task<std::optional<QByteArray>> fetchFeed(QUrl feedUrl)
{
    ReplyPtr reply(NetworkAccess::shared()->get(QNetworkRequest(feedUrl)));
    reply->setReadBufferSize(kMaxBodyBytes + 1); // Qt holds no more than this unread
    QTimer deadline;
    deadline.setSingleShot(true);
    bool expired = false;
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&expired, guard = QPointer(reply.get())] {
        expired = true;
        if (guard)
            guard->abort();
    });
    deadline.start(Delay::scaled(kCheckDeadline));

    QByteArray body;
    for (;;) {
        if (reply->bytesAvailable() == 0 && !reply->isFinished())
            co_await qCoro(reply.get()).waitForReadyRead(std::chrono::milliseconds(-1));
        if (expired)
            co_return std::nullopt;
        body += reply->read(kMaxBodyBytes + 1 - body.size());
        if (body.size() > kMaxBodyBytes)
            co_return std::nullopt; // the reply's guard aborts the rest
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
    }
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return std::nullopt;
    co_return body;
}

} // namespace

std::optional<UpdatePayload> UpdatePayload::decode(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue url = object.value(QLatin1String("url"));
    if (!version.isString() || !url.isString())
        return std::nullopt;

    UpdatePayload payload;
    payload.version = version.toString();
    payload.url = url.toString();
    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (notes.isString())
        payload.notes = notes.toString();
    else if (!notes.isUndefined() && !notes.isNull())
        return std::nullopt;
    const QJsonValue severity = object.value(QLatin1String("severity"));
    if (severity.isString()) {
        const auto known = severityFromText(severity.toString());
        if (!known)
            return std::nullopt;
        payload.severity = *known;
    } else if (!severity.isUndefined() && !severity.isNull()) {
        return std::nullopt;
    }
    return payload;
}

UpdateCheckState UpdateCheckState::error(const QString &text)
{
    UpdateCheckState state;
    state.kind = Kind::Error;
    state.errorText = text;
    return state;
}

UpdateChecker &UpdateChecker::shared()
{
    static UpdateChecker *checker
        = new UpdateChecker(QUrl(AppConstants::updateFeedURL()), QUrl(AppConstants::websiteURL()));
    return *checker;
}

UpdateChecker::UpdateChecker(QUrl feedUrl, QUrl siteUrl, QObject *parent)
    : QObject(parent)
    , m_feedUrl(std::move(feedUrl))
    , m_siteUrl(std::move(siteUrl))
{
}

void UpdateChecker::setState(UpdateCheckState state)
{
    ++m_outsideWrites;
    publish(std::move(state));
}

void UpdateChecker::publish(UpdateCheckState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

QCoro::Task<void> UpdateChecker::check()
{
    QPointer<UpdateChecker> self(this);
    const quint64 outsideWritesAtStart = m_outsideWrites;
    UpdateCheckState checking;
    checking.kind = UpdateCheckState::Kind::Checking;
    publish(checking);

    const std::optional<QByteArray> body = co_await fetchFeed(m_feedUrl);
    // The menu's time-out has written its error meanwhile: that stays what the user was told.
    if (!self || self->m_outsideWrites != outsideWritesAtStart)
        co_return;
    self->publish(self->outcome(body ? UpdatePayload::decode(*body) : std::nullopt));
}

UpdateCheckState UpdateChecker::outcome(const std::optional<UpdatePayload> &payload) const
{
    if (!payload)
        return UpdateCheckState::error(failureText);
    UpdateCheckState state;
    if (!isNewer(payload->version, currentVersion())) {
        state.kind = UpdateCheckState::Kind::UpToDate;
        return state;
    }
    state.kind = UpdateCheckState::Kind::UpdateAvailable;
    state.version = payload->version;
    state.url = downloadUrl(payload->url);
    state.notes = payload->notes;
    state.severity = payload->severity;
    return state;
}

QString UpdateChecker::currentVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

bool UpdateChecker::isNewer(const QString &remote, const QString &current)
{
    const QList<qint64> remoteNumbers = versionNumbers(remote);
    const QList<qint64> currentNumbers = versionNumbers(current);
    const qsizetype length = std::max(remoteNumbers.size(), currentNumbers.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 r = remoteNumbers.value(i, 0);
        const qint64 c = currentNumbers.value(i, 0);
        if (r != c)
            return r > c;
    }
    return false;
}

QUrl UpdateChecker::downloadUrl(const QString &feedUrlText) const
{
    // Only an https address is opened as the feed gives it: a file: or http: address from a
    // feed must not reach the desktop's opener.
    const QUrl given(feedUrlText, QUrl::StrictMode);
    if (given.isValid() && given.scheme() == QLatin1String("https") && !given.host().isEmpty())
        return given;
    QUrl site = m_siteUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    if (site.isValid() && !site.host().isEmpty())
        return site;
    return m_feedUrl;
}

} // namespace kestrune

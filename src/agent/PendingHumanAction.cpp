/*
 * Restores a task that was left waiting for the user and words it for the model's prompt. load()
 * fetches the stored bytes and passes them to decode(), which checks each member strictly and
 * throws on the first fault; load() logs that and reports nothing pending. promptSection() then
 * renders a decoded action as text. A partly filled action is never returned.
 */
#include "agent/PendingHumanAction.h"

#include "core/DiagnosticLogger.h"
#include "core/KestruneError.h"
#include "core/StoredValues.h"
#include "core/UserSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// Marked noreturn so that the checks below can call it and carry on as if the value were good; it
// must always throw.
[[noreturn]] void undecodable(const QString &why)
{
    throw KestruneError(why);
}

// Only an absent member fails here. A JSON null is present and passes, then fails the type check
// of the caller.
QJsonValue member(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined())
        undecodable(QStringLiteral("missing member '%1'").arg(name));
    return value;
}

QString stringMember(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = member(object, name);
    if (!value.isString())
        undecodable(QStringLiteral("member '%1' is not a string").arg(name));
    return value.toString();
}

// One wrong element rejects the whole list, and the message gives its zero-based index. An empty
// array is valid and yields an empty list.
QStringList stringListMember(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = member(object, name);
    if (!value.isArray())
        undecodable(QStringLiteral("member '%1' is not an array").arg(name));
    QStringList list;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isString())
            undecodable(QStringLiteral("member '%1' holds a value that is not a string at index %2").arg(name).arg(i));
        list.append(array.at(i).toString());
    }
    return list;
}

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
QDateTime dateFromReferenceSeconds(double seconds)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Kept within what a millisecond count can hold (about 270,000 years either way).
    constexpr double limit = 8.64e15;
    // For example, 1.5 becomes 1500 ms, which is 2001-01-01 00:00:01.500 UTC. The clamp must come
    // before the rounding, since llround has no defined result for a value beyond its range.
    const double msecs = std::clamp(seconds * 1000.0, -limit, limit);
    return reference.addMSecs(qint64(std::llround(msecs)));
}

// With steps "a" and "b" and the label "Completed: " this adds the line "Completed: a, b"; with no
// steps it adds nothing, so no bare label reaches the prompt.
void appendSteps(QString &text, const QString &label, const QStringList &steps)
{
    if (steps.isEmpty())
        return;
    text += label + steps.join(QStringLiteral(", ")) + u'\n';
}

} // namespace

std::optional<PendingHumanAction> PendingHumanAction::load()
{
    const QVariant stored = UserSettings::instance().value(QLatin1String(settingsKey));
    // A value of another type, or an invalid QVariant, counts as nothing pending and is not
    // logged, unlike bytes that fail to decode.
    if (stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    // Only KestruneError is caught, the type that undecodable() throws; another exception would
    // pass through to the caller.
    try {
        return decode(stored.toByteArray());
    } catch (const KestruneError &error) {
        DiagnosticLogger::error(
            QStringLiteral("PendingHumanAction"), QStringLiteral("Failed to decode: ") + error.message());
        return std::nullopt;
    }
}

// Takes a JSON object with all six members present; extra members are ignored. Malformed JSON, a
// non-object top level, a missing member or a wrong type throws KestruneError with a message
// naming the cause.
PendingHumanAction PendingHumanAction::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        undecodable(
            QStringLiteral("invalid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString()));
    if (!document.isObject())
        undecodable(QStringLiteral("the value is not a JSON object"));
    const QJsonObject object = document.object();

    PendingHumanAction action;
    action.taskDescription = stringMember(object, QStringLiteral("taskDescription"));
    action.completedSteps = stringListMember(object, QStringLiteral("completedSteps"));
    action.blockerDescription = stringMember(object, QStringLiteral("blockerDescription"));
    action.remainingSteps = stringListMember(object, QStringLiteral("remainingSteps"));
    // Text that is a valid JSON string can still fail to be a UUID, so it gets a check of its own
    // before the optional is read.
    const std::optional<QUuid> sessionId = StoredValues::parseUuid(stringMember(object, QStringLiteral("sessionId")));
    if (!sessionId)
        undecodable(QStringLiteral("member 'sessionId' is not a UUID"));
    action.sessionId = *sessionId;
    const QJsonValue savedAt = member(object, QStringLiteral("savedAt"));
    if (!savedAt.isDouble())
        undecodable(QStringLiteral("member 'savedAt' is not a number"));
    action.savedAt = dateFromReferenceSeconds(savedAt.toDouble());
    return action;
}

// The task and blocker lines always appear, even when their texts are empty, whereas the two step
// lines appear only when there are steps. The closing instructions tell the model both when to
// resume and when to clear the task; this method itself changes no stored state.
QString PendingHumanAction::promptSection() const
{
    QString text = QStringLiteral("## Pending Task (waiting for you)\n\n");
    text += QStringLiteral("You were working on: ") + taskDescription + u'\n';
    appendSteps(text, QStringLiteral("Completed: "), completedSteps);
    text += QStringLiteral("Blocked by: ") + blockerDescription + u'\n';
    appendSteps(text, QStringLiteral("Remaining: "), remainingSteps);
    text += u'\n';
    text += QStringLiteral("If the user's next message relates to this task or provides what was needed, ");
    text += QStringLiteral("resume from where you left off — don't re-explain the context. ");
    text
        += QStringLiteral("If the user's message is about something else, clear this pending task using memory_write.");
    return text;
}

} // namespace kestrune

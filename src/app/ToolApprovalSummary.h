#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// What the approval card says about a tool call waiting for consent: one summary line and the
// risk warnings of a shell command. Both read the call's input as JSON text; a field that is
// missing or not a string is replaced by the whole raw text, so nothing hides a call.
QString toolApprovalSummary(const QString &toolName, const QString &input);
// The warnings of the seven risk rules, in rule order, each at most once; none for any tool
// but shell_command. Advisory: the user decides.
QStringList shellCommandWarnings(const QString &toolName, const QString &input);

// The same for QML, plus the complete input as the card shows it under the summary.
class ToolApprovalSummary : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static ToolApprovalSummary *create(QQmlEngine *, QJSEngine *);

    static constexpr int commandSummaryLength = 80;

    // `input` is JSON text or a value from QML (an object, an array, a string).
    Q_INVOKABLE QString summary(const QString &toolName, const QVariant &input) const;
    Q_INVOKABLE QStringList warnings(const QString &toolName, const QVariant &input) const;
    Q_INVOKABLE QString fullInput(const QString &toolName, const QVariant &input) const;

    // A value from QML as the JSON text that the rules read.
    static QString inputText(const QVariant &input);
    // The whole input as shown: a shell command verbatim, anything else as indented JSON (the
    // raw text when it is not JSON), with control and direction characters made visible.
    static QString displayedInput(const QString &toolName, const QString &input);
    // Control characters (but the line break), bidirectional overrides and invisible separators
    // as escapes such as "\u{202E}", so that what the card shows is what will run.
    static QString escapeInvisible(const QString &text);

private:
    ToolApprovalSummary() = default;
};

} // namespace kestrune

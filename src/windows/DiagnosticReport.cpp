/*
 * Puts together the plain-text bug report and the mail link that can carry it. build() lays out
 * the sections and, over the limit, shortens the user's words first and the whole text only as a
 * last resort. The rest are helpers for the subject, versions and paths.
 */
#include "windows/DiagnosticReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSysInfo>

namespace kestrune::DiagnosticReport {

namespace {

QString joinedOr(const QStringList &lines, const QString &empty)
{
    return lines.isEmpty() ? empty : lines.join(u'\n');
}

QString assemble(const Inputs &inputs, const QString &userIssue)
{
    QString text = QStringLiteral("--- Kestrune Diagnostic Report ---\nApp Version: ") + inputs.version;
    text += QStringLiteral("\nOS: ") + inputs.systemVersion;
    text += QStringLiteral("\nDate: ") + QLocale().toString(inputs.date, QLocale::ShortFormat);
    text += QStringLiteral("\n\n--- User Issue ---\n")
        + (userIssue.isEmpty() ? QStringLiteral("No description provided") : userIssue);
    text += QStringLiteral("\n\n--- Health Report ---\n")
        + inputs.healthSummary.value_or(QStringLiteral("No report generated"));
    text += QStringLiteral("\n\n--- Recent Errors ---\n") + joinedOr(inputs.recentErrors, QStringLiteral("None"));
    text += QStringLiteral("\n\n--- Error Patterns ---\n") + joinedOr(inputs.errorPatterns, QStringLiteral("None"));
    text += QStringLiteral("\n\n--- Note ---\nFor full diagnostics, attach: ") + inputs.logPath;
    return text;
}

} // namespace

QString build(const Inputs &inputs, qsizetype maxCharacters)
{
    const QString cut = QString::fromUtf16(cutMarker);
    QString userIssue = inputs.userMessages.join(u'\n');
    QString text = assemble(inputs, userIssue);
    if (text.size() <= maxCharacters)
        return text;
    // The user's own words are the longest and least needed part: the log has the facts.
    const qsizetype excess = text.size() - maxCharacters;
    // Say the limit is 1000, the text 1200, the issue 500 and the marker 20: 500 - 200 - 20 keeps
    // 280, and the new text is exactly 1000 long.
    const qsizetype keep = userIssue.size() - excess - cut.size();
    if (keep > 0) {
        qsizetype at = keep;
        // A cut after a high surrogate would split a character in two, so that half is dropped as
        // well.
        if (at > 0 && userIssue.at(at - 1).isHighSurrogate())
            --at;
        text = assemble(inputs, userIssue.left(at) + cut);
        if (text.size() <= maxCharacters)
            return text;
    } else {
        text = assemble(inputs, cut);
    }
    // Cuts from the end, so the last sections go first. With a limit below the marker's length,
    // the marker alone is returned.
    qsizetype at = std::max<qsizetype>(0, maxCharacters - cut.size());
    if (at > 0 && text.at(at - 1).isHighSurrogate())
        --at;
    return text.left(at) + cut;
}

QString subject(const QString &version)
{
    return QStringLiteral("Kestrune Bug Report - v") + version;
}

QUrl mailLink(const QString &address, const QString &subject, const QString &body)
{
    // Encoding keeps the report's own characters from ending a field: & becomes %26. Only the
    // address keeps its @.
    const QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(address, "@")
        + "?subject=" + QUrl::toPercentEncoding(subject) + "&body=" + QUrl::toPercentEncoding(body);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

QString systemVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() + u')';
}

QString appVersion(const QString &fallback)
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? fallback : version;
}

QString homeRelative(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    // The slash matters: with home /home/u, the path /home/u2/x must stay as it is.
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

} // namespace kestrune::DiagnosticReport

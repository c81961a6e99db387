#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace kestrune::DiagnosticReport {

// A mail program's link has room for a report of this many characters at most.
inline constexpr qsizetype maxBodyCharacters = 32000;
inline constexpr char16_t cutMarker[] = u"\u2026 (cut)";

// What a bug report tells, gathered at the moment it is composed.
struct Inputs {
    QString version; // "unknown" when the build carries none
    QString systemVersion; // systemVersion()
    QDateTime date;
    QStringList userMessages; // the texts the user sent, in order
    std::optional<QString> healthSummary; // none before the first health run
    QStringList recentErrors;
    QStringList errorPatterns;
    QString logPath; // as the user should read it ("~" for home)
};

// The report text, kept under `maxCharacters`: the user's messages are cut first, then the end.
QString build(const Inputs &inputs, qsizetype maxCharacters = maxBodyCharacters);
QString subject(const QString &version);
// A mailto link whose subject and body arrive in the mail program exactly as given: every
// character outside the unreserved set is percent-encoded, "+" and "&" included.
QUrl mailLink(const QString &address, const QString &subject, const QString &body);

// "OS: " line's text: the distribution's name and the kernel release.
QString systemVersion();
// The application's version, or `fallback` when the build has none.
QString appVersion(const QString &fallback);
// `path` with the home folder written "~".
QString homeRelative(const QString &path);

} // namespace kestrune::DiagnosticReport

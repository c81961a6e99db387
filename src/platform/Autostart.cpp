/*
 * Builds, reads, writes and removes the desktop file that starts the program at login. enable()
 * passes the program's path through quoteArgument() and then escapeValue(), and splitExec() undoes
 * those two layers in the opposite order. status() judges only what the file on disk says at that
 * moment, since nothing is cached between calls. Failures of enable() and disable() reach the
 * caller as AutostartError.
 */
#include "platform/Autostart.h"

#include "core/AtomicReplaceFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrune::Autostart {

namespace {

// Characters that oblige an argument to be quoted.
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// The generic location has no application folder appended, which matters because desktop sessions
// look for autostart/ directly under the configuration root.
QString configHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// The [Desktop Entry] group's key=value lines; later keys win, as readers treat them.
QHash<QString, QString> readEntryGroup(const QString &path)
{
    // A file that cannot be opened gives the same empty map as one without the group. The values
    // are as written in the file, with their escapes still in place.
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    bool inGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // Any other header ends the group, so a key of the same name in an action's group
            // cannot overwrite the main one.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Only the first equals sign splits: "Exec=a --x=1" gives the key Exec and the value "a
        // --x=1". A line without one (-1) or with an empty key (0) is skipped.
        const qsizetype eq = line.indexOf(u'=');
        if (!inGroup || line.startsWith(u'#') || eq <= 0)
            continue;
        values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

// The escapes of a string value: a backslash is written as two.
QString escapeValue(const QString &text)
{
    QString out = text;
    // Backslashes go first. Done after the newlines, this step would double the backslash that
    // "\n" has just been given.
    out.replace(u'\\', QLatin1String("\\\\"));
    out.replace(u'\n', QLatin1String("\\n"));
    return out;
}

QString unescapeValue(const QString &text)
{
    // One pass from left to right, so that each backslash is used once: backslash, backslash, n
    // becomes a backslash and an n, not a newline.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A lone backslash at the end has nothing to escape and is kept, as is an unknown escape,
        // with its backslash, further down.
        if (c != u'\\' || i + 1 == text.size()) {
            out.append(c);
            continue;
        }
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case 's':
            out.append(u' ');
            break;
        case 'n':
            out.append(u'\n');
            break;
        case 't':
            out.append(u'\t');
            break;
        case 'r':
            out.append(u'\r');
            break;
        case '\\':
            out.append(u'\\');
            break;
        default:
            out.append(u'\\').append(next);
            break;
        }
    }
    return out;
}

} // namespace

QString entryPath()
{
    return configHome() + QStringLiteral("/autostart/kestrune.desktop");
}

Status status()
{
    const QString path = entryPath();
    // A folder of that name counts as no entry.
    if (!QFileInfo(path).isFile())
        return Status::NotRegistered;
    const QHash<QString, QString> values = readEntryGroup(path);
    // Either key alone switches the entry off. A missing key reads as empty and matches neither
    // word, so an entry with neither key is enabled.
    if (values.value(QStringLiteral("Hidden")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return Status::Disabled;
    if (values.value(QStringLiteral("X-GNOME-Autostart-enabled")).compare(QLatin1String("false"), Qt::CaseInsensitive)
        == 0)
        return Status::Disabled;
    return Status::Enabled;
}

// The path "/opt/a b/k$x" comes out as "/opt/a b/k\$x" inside double quotes, while /opt/50% needs
// no quotes and becomes /opt/50%%.
QString quoteArgument(const QString &argument)
{
    QString escaped = argument;
    // A literal percent sign is doubled wherever it stands, quoted or not.
    escaped.replace(u'%', QLatin1String("%%"));
    // An empty argument must be written as a pair of quotes, or it would vanish from the line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || kReserved.contains(c);
    if (!needsQuotes)
        return escaped;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : std::as_const(escaped)) {
        // Inside double quotes only these four characters need a backslash; the other reserved
        // ones are covered by the quotes.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted.append(u'\\');
        quoted.append(c);
    }
    quoted.append(u'"');
    return quoted;
}

QStringList splitExec(const QString &value)
{
    // The value's own escapes come off before any quote is looked at, because they were put on
    // last.
    const QString text = unescapeValue(value);
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Set once an argument has begun, even if it has no characters yet. It lets "" count as an
    // empty argument while a run of blanks adds none.
    bool started = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == u'\\' && i + 1 < text.size()) {
                current.append(text.at(++i));
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                current.append(c);
            }
        } else if (c == u'"') {
            // A quote may open in the middle of an argument: a"b c"d is the single argument ab cd.
            inQuotes = true;
            started = true;
        } else if (c == u' ' || c == u'\t') {
            if (started)
                arguments.append(current);
            current.clear();
            started = false;
        } else {
            current.append(c);
            started = true;
        }
    }
    // The last argument has no blank after it to end it. One whose closing quote is missing is
    // also taken, as far as it goes.
    if (started)
        arguments.append(current);
    for (QString &argument : arguments)
        argument.replace(QLatin1String("%%"), QLatin1String("%"));
    return arguments;
}

QByteArray entryText(const QString &executable)
{
    // The order matters: the backslash that quoting puts before a dollar sign is itself doubled in
    // the file.
    const QString exec = escapeValue(quoteArgument(executable));
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Kestrune\n"
                                        "Comment=Desktop AI agent\n"
                                        "Exec=%1\n"
                                        "Icon=kestrune\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(exec);
    return text.toUtf8();
}

void enable(const QString &executable)
{
    // The path is fixed when the entry is written, so a program moved later needs enable() again.
    const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        throw AutostartError(QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(folder)));
    QString error;
    // The whole file is replaced, so a Hidden=true left in an earlier entry is gone and status()
    // then reports Enabled.
    if (!AtomicReplaceFile::writeWhole(path, entryText(program), &error))
        throw AutostartError(QStringLiteral("Could not write %1: %2").arg(path, error));
}

void disable()
{
    const QString path = entryPath();
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.remove())
        throw AutostartError(QStringLiteral("Could not remove %1: %2").arg(path, file.errorString()));
}

} // namespace kestrune::Autostart

/*
 * Puts what a child process wrote, and how it ended, into text for a test's log. howItEnded works
 * out the ending, peeks at both channels of the QProcess and hands the bytes to whatItWrote, which
 * keeps the tail of each.
 */
#include "support/ChildOutput.h"

namespace kestrune::test {

namespace {

QString tail(const QByteArray &text)
{
    constexpr qsizetype limit = 16384;
    return QString::fromUtf8(text.size() > limit ? "[…] " + text.right(limit) : text);
}

QByteArray unread(QProcess &child, QProcess::ProcessChannel channel)
{
    // peek works on the current read channel, so the test's own choice is put back for its next
    // read.
    const QProcess::ProcessChannel before = child.readChannel();
    child.setReadChannel(channel);
    const QByteArray bytes = child.peek(child.bytesAvailable());
    child.setReadChannel(before);
    return bytes;
}

} // namespace

QString whatItWrote(const QByteArray &output, const QByteArray &errors)
{
    QString text;
    if (!output.isEmpty())
        text += QStringLiteral("\n--- its output:\n") + tail(output);
    if (!errors.isEmpty())
        text += QStringLiteral("\n--- its error output:\n") + tail(errors);
    return text;
}

QString howItEnded(QProcess &child)
{
    QString ending;
    // Asked first: a child that never started is also NotRunning, and would otherwise be reported
    // as having exited with a code.
    if (child.error() == QProcess::FailedToStart)
        ending = QStringLiteral("did not start: ") + child.errorString();
    else if (child.state() != QProcess::NotRunning)
        ending = QStringLiteral("was still running");
    else if (child.exitStatus() == QProcess::CrashExit)
        ending = QStringLiteral("was ended by a signal");
    else
        ending = QStringLiteral("exited with code %1").arg(child.exitCode());
    return QStringLiteral("%1 %2").arg(child.program(), ending)
        + whatItWrote(unread(child, QProcess::StandardOutput), unread(child, QProcess::StandardError));
}

} // namespace kestrune::test

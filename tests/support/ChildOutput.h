#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// What a child process a test waited on says, for the test's log when it did not do what the
// test expected: nothing of it is consumed, so a test may show it in QVERIFY2's message (which
// is made whether the check holds or not) and still read the output afterwards.
namespace kestrune::test {

// The output and error output a child wrote, the last 16 kB of each under a heading; empty when
// it wrote nothing.
QString whatItWrote(const QByteArray &output, const QByteArray &errors);

// How `child` ended (or that it did not start, or still runs) and what is left to read of what
// it wrote.
QString howItEnded(QProcess &child);

} // namespace kestrune::test

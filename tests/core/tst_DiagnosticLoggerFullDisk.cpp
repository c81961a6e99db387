/*
 * Drives the logger through a disk that has room, is then full, and then has room again, and
 * checks which records reached the log file. Each stage ends with a flush, because the disk state
 * must not change before the records logged for it are written out. At the end the file is read
 * back as lines and compared with what should have survived.
 */
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>

using namespace kestrune;
namespace Log = kestrune::DiagnosticLogger;

// Records written on a disk that fills: each is in the file whole or not at all.
class TestDiagnosticLoggerFullDisk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsAreWholeOrAbsent()
    {
        test::TestEnvironment env;
        test::FullDisk disk(AppConstants::appSupportDirectory(), 64);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        Log::info(QStringLiteral("Cat"), QStringLiteral("before"));
        Log::flush();
        disk.fill();
        // Longer than the room left in the file's last page: only part of it would fit.
        Log::info(QStringLiteral("Cat"), QStringLiteral("torn ") + QString(QStringLiteral("y")).repeated(9000));
        Log::info(QStringLiteral("Cat"), QStringLiteral("short"));
        Log::flush();
        disk.release();
        Log::info(QStringLiteral("Cat"), QStringLiteral("after"));
        Log::flush();

        QFile file(Log::logFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.endsWith('\n'));
        const QList<QByteArray> lines = content.trimmed().split('\n');
        // Four records were logged and three remain: the long one, over 9000 characters, is
        // missing as a whole, while the short one after it still fits in the last page.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(0).contains("] before  ("), lines.at(0).constData());
        QVERIFY2(lines.at(1).contains("] short  ("), lines.at(1).left(200).constData());
        QVERIFY2(lines.at(2).contains("] after  ("), lines.at(2).constData());
        for (const QByteArray &line : lines)
            QVERIFY(line.startsWith('[') && line.endsWith(')'));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticLoggerFullDisk)
#include "tst_DiagnosticLoggerFullDisk.moc"

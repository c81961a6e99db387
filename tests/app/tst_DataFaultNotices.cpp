#include "app/AppState.h"
#include "app/DataFaultNotices.h"
#include "app/DatabaseWarnings.h"
#include "core/DiagnosticLogger.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "support/FullDisk.h"
#include "support/MachineOffers.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// What the user is told of their data at launch and when a setting cannot be saved.
class TstDataFaultNotices : public QObject {
    Q_OBJECT

private:
    struct Notice {
        QString summary;
        QString body;
    };
    std::unique_ptr<test::TestEnvironment> m_env;
    QList<Notice> m_notices;

    DataFaultNotices::Notify recorder()
    {
        return [this](const QString &summary, const QString &body) { m_notices.append({summary, body}); };
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<test::TestEnvironment>();
        m_notices.clear();
    }
    void cleanup()
    {
        UserSettings::useStore(QString());
        DiagnosticLogger::flush();
        m_env.reset();
    }

    // A setting changed on a full disk: the file keeps what it held, the user is told once
    // where the change was not saved, and a write that goes through again ends the fault.
    void aSettingOnAFullDiskIsToldOnce()
    {
        test::FullDisk disk(m_env->root() + QStringLiteral("/config"), 256);
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        const QString file = disk.folder() + QStringLiteral("/Kestrune.conf");
        UserSettings::useStore(file);
        DataFaultNotices notices(QString(), recorder());
        UserSettings &settings = UserSettings::instance();
        settings.setValue(QStringLiteral("hintsEnabled"), true);
        const QByteArray before = contents(file);
        QVERIFY(before.contains("hintsEnabled=true"));

        disk.fill();
        settings.setValue(QStringLiteral("hintsEnabled"), false);
        settings.setValue(QStringLiteral("tooltipsEnabled"), false);
        QCOMPARE(contents(file), before);
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().summary, QStringLiteral("Kestrune — Settings not saved"));
        QCOMPARE(m_notices.first().body,
            QStringLiteral("A change to the setting \"hintsEnabled\" could not be saved to %1 (the disk is full). It "
                           "applies until Kestrune quits.")
                .arg(file));
        QVERIFY(!settings.lastWriteError().isEmpty());

        disk.release();
        settings.setValue(QStringLiteral("hintsEnabled"), false);
        QVERIFY(settings.lastWriteError().isEmpty());
        QVERIFY(contents(file).contains("hintsEnabled=false"));
        QVERIFY(contents(file).contains("tooltipsEnabled=false"));

        // A new fault is a new notice.
        disk.fill();
        settings.setValue(QStringLiteral("hintsEnabled"), true);
        QCOMPARE(m_notices.size(), 2);
        disk.release();
        settings.remove(QStringLiteral("hintsEnabled"));
    }

    // On tmpfs without a limit on files (no free inodes reported, as on btrfs), a settings file
    // whose name a folder has is no full disk.
    void aSettingRefusedOnAFileSystemWithoutInodeCountsIsNotAFullDisk()
    {
        test::FullDisk disk(m_env->root() + QStringLiteral("/config"), 256, "nr_inodes=0");
        if (!disk.available())
            KESTRUNE_SKIP_FOR_WANT_OF(test::MachineNeed::Root, disk.skipReason());
        const QString file = disk.folder() + QStringLiteral("/Kestrune.conf");
        QVERIFY(QDir().mkpath(file));
        UserSettings::useStore(file);
        DataFaultNotices notices(QString(), recorder());
        UserSettings::instance().setValue(QStringLiteral("hintsEnabled"), true);
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().body,
            QStringLiteral("A change to the setting \"hintsEnabled\" could not be saved to %1 (it is a folder). "
                           "It applies until Kestrune quits.")
                .arg(file));
    }

    // The recovery database in use is told at launch, with where the original lies.
    void theRecoveryDatabaseIsToldAtLaunch()
    {
        QVERIFY(QDir().mkpath(m_env->appSupport()));
        const QString primary = m_env->appSupport() + QStringLiteral("/kestrune.db");
        {
            QFile garbage(primary);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(8192, 'x'));
        }
        const AppDatabase::Opening opening = AppDatabase::openInFolder(m_env->appSupport());
        QVERIFY(opening.database);
        AppState state(opening.database);
        DataFaultNotices notices(state.databaseWarning(), recorder());
        QVERIFY(m_notices.isEmpty());
        notices.announceLaunch();
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.first().summary, QStringLiteral("Kestrune — Database"));
        QVERIFY2(m_notices.first().body.contains(primary), qPrintable(m_notices.first().body));
    }

    // Damage met while running is told once, in words, and the shared state carries them to
    // the Data pane.
    void damageFoundWhileRunningIsToldOnce()
    {
        AppState state(std::make_shared<AppDatabase>(m_env->root() + QStringLiteral("/kestrune.db")));
        DataFaultNotices notices(state.databaseWarning(), recorder());
        QSignalSpy changed(&state, &AppState::databaseWarningChanged);
        const QString warning = DatabaseWarnings::damage(m_env->root() + QStringLiteral("/kestrune.db"),
            QStringLiteral("index idx_messages_session lacks row 7 of table messages"));
        for (int i = 0; i < 2; ++i) {
            state.setDatabaseWarning(warning);
            notices.announceDamage(warning);
        }
        QCOMPARE(changed.count(), 1);
        QCOMPARE(state.databaseWarning(), warning);
        QCOMPARE(m_notices.size(), 1);
        QVERIFY(m_notices.first().body.contains(QLatin1String("nothing more is saved into it")));
    }
};

QTEST_MAIN(TstDataFaultNotices)
#include "tst_DataFaultNotices.moc"

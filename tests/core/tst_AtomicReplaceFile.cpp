/*
 * Checks what a file write leaves on disk: the bytes, the mode bits, the links and any stray
 * files. A table of cases runs one write each, in one go or through an object that is opened,
 * written and committed, over nothing, a file or a link. Two further tests cover a chain of links
 * and writes that must not take effect. The helpers make files with an exact mode and read back
 * content and mode, so the checks rest on the file system and not only on the writer's own report.
 */
#include "core/AtomicReplaceFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

// A file that can't be opened gives a marker text, so a comparison tells it apart from an empty
// file and the failure shows why.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The mode is set by chmod after the write because chmod ignores the umask, so 0751 is exactly
// 0751. A failed check here returns from this helper only; the calling test runs on.
void put(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// lstat does not follow a link, so this is the mode of what stands at the name itself. On failure
// the result is a value that no expected mode equals.
mode_t modeOf(const QString &path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

} // namespace

class TestAtomicReplaceFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What was at the name decides the mode the new file gets, unless one is asked for; a
    // link at the name is written through by writeWhole and replaced by the streaming writer.
    void keepsModesAndLinksAsCallersExpect_data()
    {
        QTest::addColumn<QString>("before"); // "none", "file", "link"
        QTest::addColumn<QString>("how"); // "whole", "whole-0600", "stream"
        QTest::addColumn<uint>("mode"); // of the file at the name afterwards
        QTest::addColumn<bool>("linkStays");
        // With the umask 027 set below, an ordinary 0666 loses group write and all rights of
        // others: 0666 & ~027 is 0640.
        QTest::newRow("new file: the umask decides") << "none"
                                                     << "whole" << 0640u << false;
        QTest::newRow("new secret file") << "none"
                                         << "whole-0600" << 0600u << false;
        // 0751 shows whether the umask was wrongly applied to a kept mode: 0751 & ~027 would give
        // 0750.
        QTest::newRow("replaced file keeps its mode") << "file"
                                                      << "whole" << 0751u << false;
        QTest::newRow("secret over a readable file") << "file"
                                                     << "whole-0600" << 0600u << false;
        QTest::newRow("written through a link") << "link"
                                                << "whole" << 0751u << true;
        // The expected mode is that of the file the link led to, not the link's own.
        QTest::newRow("a link replaced by the file") << "link"
                                                     << "stream" << 0751u << false;
    }
    void keepsModesAndLinksAsCallersExpect()
    {
        QFETCH(QString, before);
        QFETCH(QString, how);
        QFETCH(uint, mode);
        QFETCH(bool, linkStays);
        test::TestEnvironment env;
        const QString name = env.root() + QStringLiteral("/file.txt");
        const QString real = env.root() + QStringLiteral("/real.txt");
        if (before == QLatin1String("file"))
            put(name, "old", 0751);
        if (before == QLatin1String("link")) {
            put(real, "old", 0751);
            QVERIFY(QFile::link(real, name));
        }

        // The umask belongs to the whole process, so it is put back before the first check that
        // could return early.
        const mode_t savedMask = ::umask(027);
        bool written = false;
        QString error;
        if (how == QLatin1String("stream")) {
            AtomicReplaceFile file(name);
            written = file.open() && file.write("new") && file.commit();
            error = file.errorString();
        } else {
            const auto permissions = how == QLatin1String("whole-0600")
                ? std::optional(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                : std::nullopt;
            written = AtomicReplaceFile::writeWhole(name, "new", &error, permissions);
        }
        ::umask(savedMask);
        QVERIFY2(written, qPrintable(error));

        QCOMPARE(QFileInfo(name).isSymLink(), linkStays);
        const QString writtenTo = linkStays ? real : name;
        QCOMPARE(contents(writtenTo), QByteArray("new"));
        QCOMPARE(modeOf(writtenTo), mode_t(mode));
        // When the link itself was replaced, the file it pointed to must keep its old bytes.
        if (before == QLatin1String("link") && !linkStays)
            QCOMPARE(contents(real), QByteArray("old"));
        // No temporary file is left beside it.
        QCOMPARE(QDir(env.root()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
            before == QLatin1String("link") ? 2 : 1);
    }

    // The no-replace mode leaves a file that appeared first, and says so; a failed write or a
    // cancelled one leaves nothing behind.
    // Written through a link, the file is the one the kernel reaches: through a link to a
    // folder and a relative link there, not the file the link's text names read as text.
    void writesThroughLinksWhereTheKernelLeads()
    {
        test::TestEnvironment env;
        const QString dir = env.root();
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/real/sub")));
        put(dir + QStringLiteral("/real/victim"), "real", 0644);
        put(dir + QStringLiteral("/victim"), "unrelated", 0644);
        QVERIFY(QFile::link(dir + QStringLiteral("/real/sub"), dir + QStringLiteral("/dirlink")));
        // The kernel resolves this from real/sub, giving real/victim. Joined as text to dirlink/f
        // it would give the unrelated victim at the root.
        QCOMPARE(::symlink("../victim", QFile::encodeName(dir + QStringLiteral("/real/sub/f")).constData()), 0);

        QVERIFY(AtomicReplaceFile::writeWhole(dir + QStringLiteral("/dirlink/f"), "new"));
        QCOMPARE(contents(dir + QStringLiteral("/real/victim")), QByteArray("new"));
        QCOMPARE(contents(dir + QStringLiteral("/victim")), QByteArray("unrelated"));
        QVERIFY(QFileInfo(dir + QStringLiteral("/real/sub/f")).isSymLink());
    }

    void noReplaceAndCancelLeaveWhatWasThere()
    {
        test::TestEnvironment env;
        const QString name = env.root() + QStringLiteral("/config.json");
        AtomicReplaceFile late(name);
        late.setNoReplace(true);
        QVERIFY(late.open(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(late.write("late"));
        // The file appears after the open and the write, so only the commit can notice it.
        put(name, "first", 0600);
        QVERIFY(!late.commit());
        QVERIFY(late.alreadyExists());
        QCOMPARE(contents(name), QByteArray("first"));

        {
            // The block ends without a commit, so the destructor runs before the checks that
            // follow.
            AtomicReplaceFile dropped(name);
            QVERIFY(dropped.open());
            QVERIFY(dropped.write("dropped"));
        }
        QCOMPARE(contents(name), QByteArray("first"));
        QCOMPARE(QDir(env.root()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("config.json")});

        // The parent folder does not exist, so the write must fail and fill in the error text.
        QString error;
        QVERIFY(!AtomicReplaceFile::writeWhole(env.root() + QStringLiteral("/missing/x"), "x", &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAtomicReplaceFile)
#include "tst_AtomicReplaceFile.moc"

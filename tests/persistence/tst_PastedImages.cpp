#include "persistence/PastedImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace kestrune;

namespace {

void writeFile(const QString &path, const QByteArray &bytes = "bytes")
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

bool present(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

const QString kOwnImage = QStringLiteral("Pasted image 2026-01-02 at 10.11.12.png");
const QString kOwnImageTwo = QStringLiteral("Pasted image 2026-01-02 at 10.11.12 (2).png");

} // namespace

// Deleting conversations removes the images pasted into them, and nothing else: no link in the
// pasted images folder is followed, and only files named as Kestrune names its images go.
class TestPastedImages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A session's folder replaced by a link to a folder of the user's: the link goes, the
    // user's files (and their subfolder) stay.
    void aSessionFolderThatIsALinkGoesAsALink()
    {
        test::TestEnvironment env;
        const QString documents = env.home() + QStringLiteral("/Documents");
        writeFile(documents + u'/' + kOwnImage); // named like ours, but not in a folder of ours
        writeFile(documents + QStringLiteral("/thesis.odt"));
        writeFile(documents + QStringLiteral("/chapters/one.odt"));
        const QUuid session = QUuid::createUuid();
        const QString link = PastedImages::directory() + u'/' + session.toString(QUuid::WithoutBraces);
        QVERIFY(QFile::link(documents, link));

        PastedImages::removeForDeletedSessions({session});

        QVERIFY(!present(link));
        QVERIFY(QFileInfo::exists(documents + u'/' + kOwnImage));
        QVERIFY(QFileInfo::exists(documents + QStringLiteral("/thesis.odt")));
        QVERIFY(QFileInfo::exists(documents + QStringLiteral("/chapters/one.odt")));
    }

    // The whole folder moved to the user's Pictures and linked back: Kestrune's images in it go,
    // the user's pictures stay, and a session folder keeps what Kestrune did not put there.
    void aLinkedPastedImagesFolderLosesOnlyKestrunesImages()
    {
        test::TestEnvironment env;
        const QString pictures = env.home() + QStringLiteral("/Pictures");
        const QUuid session = QUuid::createUuid();
        const QString sessionFolder = pictures + u'/' + session.toString(QUuid::WithoutBraces);
        const QUuid otherSession = QUuid::createUuid();
        const QString otherFolder = pictures + u'/' + otherSession.toString(QUuid::WithoutBraces);
        const QStringList ours {pictures + u'/' + kOwnImage, pictures + u'/' + kOwnImageTwo,
            sessionFolder + u'/' + kOwnImage, otherFolder + u'/' + kOwnImage};
        const QStringList theirs {pictures + QStringLiteral("/holiday.png"),
            pictures + QStringLiteral("/Pasted image of the cat.png"), pictures + QStringLiteral("/notes.txt"),
            sessionFolder + QStringLiteral("/mine.png"), pictures + QStringLiteral("/album/") + kOwnImage};
        for (const QString &path : ours + theirs)
            writeFile(path);
        // A link named like an image of ours, to a picture of the user's: the link alone goes.
        const QString loved = pictures + QStringLiteral("/album/loved.png");
        writeFile(loved);
        QVERIFY(QFile::link(loved, otherFolder + u'/' + kOwnImageTwo));
        QDir().mkpath(env.appSupport());
        QVERIFY(QFile::link(pictures, env.appSupport() + QStringLiteral("/Pasted Images")));
        const QString composing
            = PastedImages::directory() + QStringLiteral("/Pasted image 2026-03-04 at 05.06.07.png");
        writeFile(composing);
        PastedImages::hold(composing);

        PastedImages::removeForDeletedSessions({session, otherSession});

        for (const QString &path : ours)
            QVERIFY2(!present(path), qPrintable(path));
        for (const QString &path : theirs + QStringList {loved, composing})
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(!present(otherFolder + u'/' + kOwnImageTwo));
        QVERIFY(QFileInfo(sessionFolder).isDir()); // it holds the user's mine.png
        QVERIFY(!present(otherFolder)); // emptied of Kestrune's images, it goes
        QVERIFY(QFileInfo(env.appSupport() + QStringLiteral("/Pasted Images")).isSymLink());
        PastedImages::discard(composing);
        QVERIFY(!present(composing));
    }

    // Only whole names are Kestrune's: one that merely ends in a line break after such a name
    // is the user's, and stays.
    void aNameWithALineBreakAfterItIsNotOurs()
    {
        test::TestEnvironment env;
        const QUuid session = QUuid::createUuid();
        const QString folder = PastedImages::directory() + u'/' + session.toString(QUuid::WithoutBraces);
        writeFile(folder + u'/' + kOwnImage);
        writeFile(folder + u'/' + kOwnImage + u'\n');

        PastedImages::removeForDeletedSessions({session});

        QVERIFY(!present(folder + u'/' + kOwnImage));
        QVERIFY(QFileInfo::exists(folder + u'/' + kOwnImage + u'\n'));
    }

    // A kept image goes into its session's folder, never through a link there into a folder of
    // the user's: it then stays where it is.
    void aKeptImageStaysInKestrunesFolders()
    {
        test::TestEnvironment env;
        const QUuid session = QUuid::createUuid();
        const QString image = PastedImages::newPath();
        writeFile(image);
        const QString moved = PastedImages::keepWithSession(image, session);
        QCOMPARE(moved,
            PastedImages::directory() + u'/' + session.toString(QUuid::WithoutBraces) + u'/'
                + QFileInfo(image).fileName());
        QVERIFY(QFileInfo::exists(moved));
        QVERIFY(!present(image));

        const QString documents = env.home() + QStringLiteral("/Documents");
        QVERIFY(QDir().mkpath(documents));
        const QUuid linked = QUuid::createUuid();
        QVERIFY(QFile::link(documents, PastedImages::directory() + u'/' + linked.toString(QUuid::WithoutBraces)));
        const QString second = PastedImages::newPath();
        writeFile(second);
        QCOMPARE(PastedImages::keepWithSession(second, linked), second);
        QVERIFY(QFileInfo::exists(second));
        QVERIFY(QDir(documents).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPastedImages)
#include "tst_PastedImages.moc"

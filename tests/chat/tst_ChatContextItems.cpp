/*
 * Checks how chosen or dropped URLs are sorted: files become attachments of the window's composer,
 * folders become grants in the folder store. The picker and the drop both enter through
 * ChatContextItems, and two helpers read the results back from the composer and the store.
 * Attachments are checked in the window that took them, while a folder granted in one window must
 * also appear in another.
 */
#include "chat/ChatContextItems.h"
#include "chat/ChatWindowObjects.h"
#include "support/ChatWindowFixture.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Gives last path components in the store's order, so expected lists need not contain the
// fixture's directory.
QStringList folderPaths(const ChatWindowObjects &objects)
{
    QStringList paths;
    for (const QUrl &url : objects.folderStore()->folders())
        paths.append(QFileInfo(url.toLocalFile()).fileName());
    return paths;
}

QStringList attachmentNames(const ChatWindowObjects &objects)
{
    QStringList names;
    for (const ChatAttachment &attachment : objects.viewModel()->composer()->attachments())
        names.append(attachment.fileName);
    return names;
}

} // namespace

class TestChatContextItems : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void folderHelpText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // Zero has a wording of its own, and one differs from two only in the plural.
        QTest::newRow("none") << 0
                              << QString::fromUtf8(
                                     "Grant folder access \u2014 the agent will use these as its working context");
        QTest::newRow("one") << 1 << QString::fromUtf8("1 folder granted \u2014 tap to add more");
        QTest::newRow("two") << 2 << QString::fromUtf8("2 folders granted \u2014 tap to add more");
    }
    void folderHelpText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(ChatContextItems::folderHelpText(count), text);
    }

    void attachPanelSplitsFilesFromFolders()
    {
        ChatWindowFixture f;
        auto objects = f.makeObjects();
        const QUrl a = QUrl::fromLocalFile(f.file(QStringLiteral("a.txt")));
        const QUrl b = QUrl::fromLocalFile(f.file(QStringLiteral("b.png"), "\x89PNG"));
        const QUrl project = QUrl::fromLocalFile(f.folder(QStringLiteral("project")));
        const QUrl app = QUrl::fromLocalFile(f.folder(QStringLiteral("Tool.app"))); // a package is a folder
        // Files and folders alternate on purpose: each group must keep its own order after the
        // split. The picker captures this list by reference, so later changes to it alter what the
        // next attach() gets.
        QList<QUrl> chosen {a, project, b, app};
        // Records one entry per signal. Two files and two folders must give just "files" then
        // "folders", so each group is announced once, after being added as a batch.
        QStringList order;
        connect(objects->viewModel()->composer(), &ChatComposer::attachmentsChanged, [&] { order << "files"; });
        connect(objects->folderStore(), &FolderAccessStore::foldersChanged, [&] { order << "folders"; });
        objects->context()->setFilePicker([&] { return chosen; });
        objects->context()->attach();
        QCOMPARE(attachmentNames(*objects), QStringList({"a.txt", "b.png"}));
        QCOMPARE(folderPaths(*objects), QStringList({"project", "Tool.app"}));
        QCOMPARE(order, QStringList({"files", "folders"}));
        // The same again adds nothing; a cancel changes nothing.
        objects->context()->attach();
        // An empty list is what a cancelled picker returns.
        chosen.clear();
        objects->context()->attach();
        QCOMPARE(attachmentNames(*objects).size(), 2);
        QCOMPARE(folderPaths(*objects).size(), 2);
        QCOMPARE(objects->context()->folderHelp(), QString::fromUtf8("2 folders granted \u2014 tap to add more"));
        QCOMPARE(objects->context()->attachmentList().size(), 2);
    }

    void droppedItemsOneByOne()
    {
        ChatWindowFixture f;
        auto objects = f.makeObjects();
        const QUrl folder = QUrl::fromLocalFile(f.folder(QStringLiteral("docs")));
        const QUrl missing = QUrl::fromLocalFile(f.env.root() + QStringLiteral("/gone.txt"));
        // A web address is neither a local file nor a folder, so nothing is taken and the drop is
        // reported as unhandled.
        QVERIFY(!objects->context()->handleDroppedUrls({QUrl(QStringLiteral("https://example.com/a.txt"))}));
        QVERIFY(attachmentNames(*objects).isEmpty());
        // One usable item is enough for true; the mailto URL is skipped without spoiling the rest.
        QVERIFY(objects->context()->handleDroppedUrls({folder, missing, QUrl(QStringLiteral("mailto:x@y"))}));
        QCOMPARE(folderPaths(*objects), QStringList({"docs"}));
        QCOMPARE(attachmentNames(*objects), QStringList({"gone.txt"})); // a path that does not exist is a file

        // Removing the last chip of a row empties it.
        objects->context()->removeFolder(folder);
        // Folders are removed by URL but attachments by id, which is read from the list's map
        // before the removal.
        objects->context()->removeAttachment(
            objects->context()->attachmentList().first().toMap().value(QStringLiteral("id")).toString());
        QVERIFY(objects->context()->folderList().isEmpty());
        QVERIFY(objects->context()->attachmentList().isEmpty());
    }

    void grantsShowInEveryWindow()
    {
        ChatWindowFixture f;
        auto first = f.makeObjects();
        auto second = f.makeObjects();
        // The spy sits on the second window and must exist before the drop, or the signal would be
        // missed.
        QSignalSpy changed(second->context(), &ChatContextItems::foldersChanged);
        first->context()->handleDroppedUrls({QUrl::fromLocalFile(f.folder(QStringLiteral("shared")))});
        QCOMPARE(folderPaths(*second), QStringList({"shared"}));
        // Asks for at least one signal, since the number of notifications is not part of the rule.
        QVERIFY(changed.count() >= 1);
    }
};

QTEST_MAIN(TestChatContextItems)
#include "tst_ChatContextItems.moc"

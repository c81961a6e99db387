/*
 * Drives the Data settings pane, drawn offscreen over a real database, through its figures, its
 * confirmations, the memory editor and the export. A test puts its data in place, calls show() and
 * then acts by clicks and keys. It reads the outcome from the drawn items, from the view model and
 * from the stored rows or files, so a view that only looks right is caught. Dialogs exist only
 * while they show, and many changes arrive through the event loop, so the steps wait for an object
 * before using it. Each test ends by requiring that the QML gave no warnings.
 */
#include "DataSettingsFixture.h"

#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/MemoryStore.h"
#include "support/SaidOutcome.h"
#include "support/ViewFixture.h"

#include "PopupsMade.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kPane = QStringLiteral("qrc:/Kestrune/settings/DataSettingsView.qml");

// A file that cannot be opened reads as "<missing>" and not as empty, so a comparison tells the
// two apart and prints which it was.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The pane over a real database, shown offscreen as its tab would be.
struct ShownPane : DataSettingsFixture {
    // A member of the derived struct, so it is destroyed before the fixture underneath, whose view
    // model the loaded pane still points to.
    ViewFixture view;
    QObject *root = nullptr;

    // Call it once the test's data is stored. The view model belongs to the fixture and the pane
    // only borrows it; false means that the QML did not load.
    bool show()
    {
        root = view.load(kPane,
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}, {QStringLiteral("paneVisible"), true}});
        return root != nullptr;
    }
    // Goes by object name, and is false when nothing in the window has the keys.
    bool focused(const QString &name) const
    {
        QQuickItem *item = view.window()->activeFocusItem();
        return item && item->objectName() == name;
    }
    // Looks among all objects and not only items, because a Qt Quick popup is not an item itself.
    // An object that does not exist counts as not shown. A scope narrows the search where two
    // objects share a name.
    bool shown(const QString &name, QObject *scope = nullptr) const
    {
        QObject *object = view.findObject(name, scope);
        return object && object->property("visible").toBool();
    }
    bool waitShown(const QString &name)
    {
        return waitUntil([&] { return shown(name); });
    }
    // Passes both for a dialog that is hidden and for one already destroyed, since shown() is
    // false for each.
    bool waitHidden(const QString &name)
    {
        return waitUntil([&] { return !shown(name); });
    }
    void settle() { QTest::qWait(60); } // one frame or two, before a picture
    // Sent to the window, so it reaches whatever has the focus at that moment. Wait for the focus
    // first where it matters.
    void key(int key) { QTest::keyClick(view.window(), Qt::Key(key)); }
};

} // namespace

class TestDataSettingsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // figuresAndDeleteAll() ends in the dark palette, which would otherwise carry over into the
    // next test's pictures.
    void init() { ViewFixture::usePalette(false); }

    void paneMakesItsOwnViewModel()
    {
        // As the settings window loads it: no view model given, the shared services behind it.
        TestEnvironment env;
        ViewFixture view;
        QVERIFY(view.load(kPane, {{QStringLiteral("paneVisible"), true}}));
        // The test environment starts with an empty database, so the figure is a real zero read
        // from it.
        QCOMPARE(view.text(QStringLiteral("sessionsValue")), QStringLiteral("0"));
        QVERIFY(!view.text(QStringLiteral("dbSizeValue")).isEmpty());
        QCOMPARE(view.text(QStringLiteral("databasePath")), env.appSupport() + QStringLiteral("/kestrune.db"));
        QVERIFY2(view.noWarnings(), qPrintable(view.warnings().join(u'\n')));
    }

    // Cancels the delete by button and by Escape before confirming it, with the stored rows
    // counted after each try.
    void figuresAndDeleteAll()
    {
        ShownPane p;
        // A rich session brings four messages and the plain one none, so the dialog must speak of
        // 3 sessions and 2 x 4 = 8 messages.
        p.addRichSession(QStringLiteral("Downloads"));
        p.addRichSession(QStringLiteral("Plans"));
        p.addSession(QStringLiteral("Archived"), true);
        QVERIFY(p.show());
        QCOMPARE(p.view.text(QStringLiteral("sessionsValue")), QStringLiteral("3"));
        QCOMPARE(p.view.text(QStringLiteral("dbSizeValue")), p.viewModel.dbSize());
        QVERIFY(p.view.text(QStringLiteral("dbSizeValue")).endsWith(QLatin1String("kB")));
        QVERIFY(!p.shown(QStringLiteral("databaseWarning")));
        p.settle();
        qInfo() << "pane:" << p.view.grab(QStringLiteral("data-pane"));

        // Cancel first: nothing goes.
        QVERIFY(p.view.click(QStringLiteral("deleteAllButton")));
        QVERIFY(p.waitShown(QStringLiteral("deleteDialog")));
        QCOMPARE(p.view.text(QStringLiteral("deleteDialogMessage")),
            QStringLiteral("This deletes 3 sessions and 8 messages. Task runs, scheduled tasks, memories, skills, keys "
                           "and settings are kept."));
        // The dialog was opened by a click, yet Cancel has the keys and shows the ring.
        QVERIFY(waitUntil([&] { return ViewFixture::showsKeyboardFocus(p.view.find(QStringLiteral("deleteDialogCancel"))); }));
        p.settle();
        qInfo() << "delete:" << p.view.grab(QStringLiteral("data-delete-dialog"));
        QVERIFY(p.view.click(QStringLiteral("deleteDialogCancel")));
        QVERIFY(p.waitHidden(QStringLiteral("deleteDialog")));
        // The dialog and the flag behind it have to agree: both are looked at after each way of
        // closing.
        QVERIFY(!p.viewModel.showDeleteConfirm());
        QCOMPARE(p.count(QStringLiteral("sessions")), 3);

        // Escape cancels too.
        QVERIFY(p.view.click(QStringLiteral("deleteAllButton")));
        QVERIFY(p.waitShown(QStringLiteral("deleteDialog")));
        // Escape closes the dialog without pressing any button, so the view model's flag has to
        // follow from the closing itself.
        p.key(Qt::Key_Escape);
        QVERIFY(p.waitHidden(QStringLiteral("deleteDialog")));
        QVERIFY(!p.viewModel.showDeleteConfirm());
        QCOMPARE(p.count(QStringLiteral("sessions")), 3);

        QVERIFY(p.view.click(QStringLiteral("deleteAllButton")));
        QVERIFY(p.waitShown(QStringLiteral("deleteDialog")));
        QVERIFY(p.view.click(QStringLiteral("deleteDialogConfirm")));
        QVERIFY(p.waitHidden(QStringLiteral("deleteDialog")));
        // Counted in the database, while the next line reads the figure the pane draws, which has
        // to follow without reopening.
        QCOMPARE(p.count(QStringLiteral("sessions")), 0);
        QCOMPARE(p.view.text(QStringLiteral("sessionsValue")), QStringLiteral("0"));
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("All sessions deleted.")));
        // The control that had the keys went with the dialog, so they must have moved to another
        // one.
        QVERIFY(keysOnAControl(p.view.window()));

        // While a chat streams the button is off and says why.
        p.appState.setActiveStreamingCount(1);
        QVERIFY(!p.view.find(QStringLiteral("deleteAllButton"))->isEnabled());
        QVERIFY(p.shown(QStringLiteral("deleteUnavailable")));
        ViewFixture::usePalette(true);
        p.settle();
        qInfo() << "dark:" << p.view.grab(QStringLiteral("data-pane-dark"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // The confirmations, the memory sheet and its unsaved-edits alert are made only while they
    // show (a hidden one is in a screen reader's tree); when one closes, the keys go back to where
    // they were when it opened, with the ring round them when the keyboard had brought them there,
    // however the dialog was closed.
    void theDialogsOnlyWhileTheyShow()
    {
        ShownPane p;
        p.addSession(QStringLiteral("Plans"));
        QVERIFY(p.show());
        // The list is taken afresh at each call, so it can be used inside the waits.
        const auto made = [&] { return popupsMade(p.root); };
        QVERIFY2(made().isEmpty(), qPrintable(QStringLiteral("made before it is asked for: ") + made().join(u", ")));

        // How the dialog is opened, then how it is closed. With three buttons and three ways there
        // are nine rounds, and the ring is expected back in the six that open by key.
        enum class Way { KeysThenEscape, KeysThenClick, ClickThenClick };
        for (const char *name : {"deleteAllButton", "clearMemoryButton", "resetOnboardingButton"}) {
            for (const Way way : {Way::KeysThenEscape, Way::KeysThenClick, Way::ClickThenClick}) {
                const QString button = QString::fromLatin1(name);
                const QString what = button + QStringLiteral(", way %1").arg(int(way));
                QString cancel;
                // True once exactly one popup exists and its Cancel button can be seen. It also
                // leaves that button's name in cancel for the steps below.
                const auto opened = [&] {
                    if (made().size() != 1)
                        return false;
                    // Each entry has a first word, a space and the object name. Cutting the first
                    // word leaves, for instance, "deleteDialog", which makes "deleteDialogCancel".
                    // The dialogs must keep to this naming.
                    cancel = made().first().section(u' ', 1) + QStringLiteral("Cancel");
                    return p.view.find(cancel) && p.view.find(cancel)->isVisible();
                };
                if (way == Way::ClickThenClick) {
                    QVERIFY(p.view.click(button));
                } else {
                    p.view.find(button)->forceActiveFocus(Qt::TabFocusReason);
                    p.key(Qt::Key_Space);
                }
                QVERIFY2(waitUntil(opened), qPrintable(what + QStringLiteral(": ") + made().join(u", ")));
                if (way == Way::KeysThenEscape) {
                    // Escape goes to whatever has the focus, so it is held back until the dialog
                    // has taken the keys from the pane.
                    QVERIFY2(waitUntil([&] { return p.focused(cancel); }), qPrintable(what));
                    p.key(Qt::Key_Escape);
                } else {
                    QVERIFY(p.view.click(cancel));
                }
                QVERIFY2(waitUntil([&] { return made().isEmpty(); }), qPrintable(what));
                // Closing and giving back the keys are two steps, so each has its own wait.
                QVERIFY2(waitUntil([&] { return p.focused(button); }), qPrintable(what));
                // The ring is placed once the keys have moved.
                if (way != Way::ClickThenClick)
                    QVERIFY2(waitUntil([&] { return ViewFixture::showsKeyboardFocus(p.view.find(button)); }),
                        qPrintable(what + QStringLiteral(": no ring round the button the keys came back to")));
            }
        }
        // After nine cancelled rounds the session is still stored and nothing has asked the
        // program to quit.
        QCOMPARE(p.count(QStringLiteral("sessions")), 1);
        QCOMPARE(p.quitCalls, 0);

        // The sheet alone; its alert only when edits would be lost, the keys back in the text after.
        QVERIFY(p.view.click(QStringLiteral("viewEditMemoryButton")));
        QVERIFY(waitUntil([&] { return p.focused(QStringLiteral("memoryText")); }));
        // Only the sheet: its alert is not made along with it.
        QVERIFY2(made().size() == 1, qPrintable(made().join(u", ")));
        // One character is enough of an edit for Escape to bring up the alert instead of closing
        // the sheet.
        p.view.typeText(p.view.window(), QStringLiteral("x"));
        p.key(Qt::Key_Escape);
        QVERIFY(p.waitShown(QStringLiteral("unsavedAlert")));
        QVERIFY(p.view.click(QStringLiteral("unsavedCancel")));
        // From two popups back to one: the alert has gone and the sheet under it has stayed.
        QVERIFY(waitUntil([&] { return made().size() == 1; }));
        QVERIFY(waitUntil([&] { return p.focused(QStringLiteral("memoryText")); }));
        p.key(Qt::Key_Escape);
        QVERIFY(p.waitShown(QStringLiteral("unsavedAlert")));
        QVERIFY(p.view.click(QStringLiteral("unsavedDiscard")));
        // Discard closes the alert and the sheet together, so nothing may be left.
        QVERIFY(waitUntil([&] { return made().isEmpty(); }));
        QVERIFY(!p.viewModel.showMemorySheet());
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Each action is cancelled once and then confirmed, so the check after the cancel shows that
    // asking alone changes nothing.
    void clearMemoryAndResetOnboardingAskFirst()
    {
        ShownPane p;
        // Two entries, so the dialog's text has to count them and use the plural.
        for (int i = 0; i < 2; ++i)
            QVERIFY(MemoryStore::save(
                MemoryEntry::make(MemoryType::User, QStringLiteral("Fact %1").arg(i), QStringLiteral("x"))));
        QVERIFY(p.show());

        QVERIFY(p.view.click(QStringLiteral("clearMemoryButton")));
        QVERIFY(p.waitShown(QStringLiteral("clearMemoryDialog")));
        QCOMPARE(p.view.text(QStringLiteral("clearMemoryDialogMessage")),
            QStringLiteral(
                "This deletes the agent's 2 memories and resets memory.md. Conversations, skills and settings "
                "are kept."));
        p.settle();
        qInfo() << "clear:" << p.view.grab(QStringLiteral("data-clear-memory-dialog"));
        QVERIFY(p.view.click(QStringLiteral("clearMemoryDialogCancel")));
        QVERIFY(p.waitHidden(QStringLiteral("clearMemoryDialog")));
        // Read again from the store, not from what the pane shows.
        QCOMPARE(MemoryStore::loadAll().size(), 2);
        QVERIFY(p.view.click(QStringLiteral("clearMemoryButton")));
        QVERIFY(p.waitShown(QStringLiteral("clearMemoryDialog")));
        QVERIFY(p.view.click(QStringLiteral("clearMemoryDialogConfirm")));
        QVERIFY(p.waitHidden(QStringLiteral("clearMemoryDialog")));
        QVERIFY(MemoryStore::loadAll().isEmpty());
        // The file is reset and not deleted: a missing one would read as the 9 bytes of
        // "<missing>".
        QCOMPARE(readAll(MemoryStore::legacyFilePath()).size(), 67);

        // Stored first, so that its absence at the end is the work of the reset.
        UserSettings::instance().setValue(SettingsKeys::onboardingComplete, true);
        QVERIFY(p.view.click(QStringLiteral("resetOnboardingButton")));
        QVERIFY(p.waitShown(QStringLiteral("resetOnboardingDialog")));
        p.settle();
        qInfo() << "onboarding:" << p.view.grab(QStringLiteral("data-reset-onboarding-dialog"));
        QVERIFY(p.view.click(QStringLiteral("resetOnboardingDialogCancel")));
        QVERIFY(p.waitHidden(QStringLiteral("resetOnboardingDialog")));
        QCOMPARE(p.quitCalls, 0);
        QVERIFY(UserSettings::instance().contains(SettingsKeys::onboardingComplete));
        QVERIFY(p.view.click(QStringLiteral("resetOnboardingButton")));
        QVERIFY(p.waitShown(QStringLiteral("resetOnboardingDialog")));
        QVERIFY(p.view.click(QStringLiteral("resetOnboardingDialogConfirm")));
        // No wait: the click on the confirm button both removes the key and asks to quit before it
        // returns. The fixture counts the request, so the test itself goes on.
        QCOMPARE(p.quitCalls, 1);
        QVERIFY(!UserSettings::instance().contains(SettingsKeys::onboardingComplete));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Opens the sheet three times over the same missing file: closed untouched, closed with the
    // edits discarded, and saved. The file may appear only after the last.
    void memoryEditorAsksBeforeLosingEdits()
    {
        ShownPane p;
        const QString path = MemoryStore::legacyFilePath();
        // The checks below that nothing was written mean something only if there was no file to
        // begin with.
        QVERIFY(!QFile::exists(path));
        QVERIFY(p.show());

        // No file: the empty text, Save off, Done creates nothing.
        QVERIFY(p.view.click(QStringLiteral("viewEditMemoryButton")));
        QVERIFY(p.waitShown(QStringLiteral("memorySheet")));
        // With no file the sheet shows the placeholder text, which by itself is no edit.
        QCOMPARE(p.view.text(QStringLiteral("memoryText")), MemoryStore::legacyPlaceholderText());
        QVERIFY(!p.view.find(QStringLiteral("memorySaveButton"))->isEnabled());
        QVERIFY(p.view.findObject(QStringLiteral("memorySheet"))->property("width").toReal() >= 540);
        QVERIFY(p.view.findObject(QStringLiteral("memorySheet"))->property("height").toReal() >= 420);
        QVERIFY(p.view.click(QStringLiteral("memoryDoneButton")));
        QVERIFY(waitUntil([&] { return !p.viewModel.showMemorySheet(); }));
        QVERIFY(!QFile::exists(path));

        // Typed and deleted again: still an edit. Escape asks; Cancel keeps the text.
        QVERIFY(p.view.click(QStringLiteral("viewEditMemoryButton")));
        QVERIFY(p.waitShown(QStringLiteral("memorySheet")));
        // Moves to the end of the text, so that what is typed follows the placeholder and the
        // expected text can be put together.
        QTest::keyClick(p.view.window(), Qt::Key_End, Qt::ControlModifier);
        p.key(Qt::Key_Return);
        p.view.typeText(p.view.window(), QStringLiteral("- name: Ada"));
        p.key(Qt::Key_Backspace);
        QVERIFY(p.view.find(QStringLiteral("memorySaveButton"))->isEnabled());
        p.key(Qt::Key_Escape);
        QVERIFY(p.waitShown(QStringLiteral("unsavedAlert")));
        // The alert lies over the sheet, which must not close before the answer.
        QVERIFY(p.shown(QStringLiteral("memorySheet")));
        p.settle();
        qInfo() << "alert:" << p.view.grab(QStringLiteral("memory-editor-alert"));
        QVERIFY(p.view.click(QStringLiteral("unsavedCancel")));
        QVERIFY(p.waitHidden(QStringLiteral("unsavedAlert")));
        QVERIFY(p.shown(QStringLiteral("memorySheet")));
        // The placeholder, a line break from Return, then "- name: Ada" less the one character
        // taken by Backspace.
        const QString edited = MemoryStore::legacyPlaceholderText() + QStringLiteral("\n- name: Ad");
        QCOMPARE(p.view.text(QStringLiteral("memoryText")), edited);

        // Discard writes nothing.
        p.key(Qt::Key_Escape);
        QVERIFY(p.waitShown(QStringLiteral("unsavedAlert")));
        QVERIFY(p.view.click(QStringLiteral("unsavedDiscard")));
        QVERIFY(waitUntil([&] { return !p.viewModel.showMemorySheet(); }));
        QVERIFY(!QFile::exists(path));

        // A fresh sheet: the edits are gone. Save & Close by Return writes the exact text.
        QVERIFY(p.view.click(QStringLiteral("viewEditMemoryButton")));
        QVERIFY(p.waitShown(QStringLiteral("memorySheet")));
        // Reads the placeholder again and not "- name: Ad", so the discarded text was not kept for
        // the next opening.
        QCOMPARE(p.view.text(QStringLiteral("memoryText")), MemoryStore::legacyPlaceholderText());
        QTest::keyClick(p.view.window(), Qt::Key_End, Qt::ControlModifier);
        p.key(Qt::Key_Return);
        p.view.typeText(p.view.window(), QStringLiteral("- likes tea"));
        p.settle();
        qInfo() << "editor:" << p.view.grab(QStringLiteral("memory-editor"));
        p.key(Qt::Key_Escape);
        QVERIFY(p.waitShown(QStringLiteral("unsavedAlert")));
        // With the alert open, Return chooses Save & Close without a click.
        p.key(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !p.viewModel.showMemorySheet(); }));
        // Compared as bytes: the save adds no line break at the end and changes nothing in the
        // text.
        QCOMPARE(readAll(path), (MemoryStore::legacyPlaceholderText() + QStringLiteral("\n- likes tea")).toUtf8());
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Texts that a text control may hand back changed, as it has its own idea of line ends. A
    // sheet that compared the two would take the mere loading for an edit.
    void loadingIsNoEdit_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("plain") << QByteArray("# Agent Memory\n- name: Ada");
        QTest::newRow("CR LF") << QByteArray("# Agent Memory\r\n- name: Ada\r\n");
        QTest::newRow("lone CR") << QByteArray("a\rb");
        // The three bytes are U+2028 in UTF-8. The literal is split because a hex escape takes
        // every hex digit that follows, and the "b" would become part of it.
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8"
                                                      "b");
        // The length has to be given, since without it the array would end at the first NUL. The
        // letters, the tab, that NUL and the literal's closing NUL make 6 bytes.
        QTest::newRow("tabs and NUL") << QByteArray("a\tb\0c", 6);
    }
    void loadingIsNoEdit()
    {
        QFETCH(QByteArray, stored);
        ShownPane p;
        {
            // The block closes the file, which writes out its bytes before the pane reads them.
            // The fixture is built first because the path depends on its surroundings.
            QFile file(MemoryStore::legacyFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(stored);
        }
        QVERIFY(p.show());
        QVERIFY(p.view.click(QStringLiteral("viewEditMemoryButton")));
        QVERIFY(p.waitShown(QStringLiteral("memorySheet")));
        // Gives a late change from the text control the time to turn Save on by mistake.
        p.settle();
        QVERIFY(!p.view.find(QStringLiteral("memorySaveButton"))->isEnabled());
        p.key(Qt::Key_Escape); // no alert: nothing to lose
        QVERIFY(waitUntil([&] { return !p.viewModel.showMemorySheet(); }));
        // Byte for byte as stored: opening and closing must not rewrite the file with other line
        // ends.
        QCOMPARE(readAll(MemoryStore::legacyFilePath()), stored);
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Makes the write fail, then repairs the cause and saves again from the same open sheet, so
    // the text has to survive the failure.
    void aFailedSaveKeepsTheSheetOpen()
    {
        ShownPane p;
        QVERIFY(p.show());
        QVERIFY(p.view.click(QStringLiteral("viewEditMemoryButton")));
        QVERIFY(p.waitShown(QStringLiteral("memorySheet")));
        // The cursor stands at the start of a freshly opened sheet, so these words come first in
        // the text, as the checks below expect.
        p.view.typeText(p.view.window(), QStringLiteral("keep me "));
        // The folder gone from under the sheet: the write cannot land.
        const QString folder = p.env.appSupport();
        // Renamed and not deleted, so that it can be put back as it was. The database lies in the
        // same folder and moves with it.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".aside")));
        QVERIFY(p.view.click(QStringLiteral("memorySaveButton")));
        // The sheet's own line, not the pane's of the same name.
        QObject *sheet = p.view.findObject(QStringLiteral("memorySheet"));
        QVERIFY(waitUntil([&] { return p.shown(QStringLiteral("memoryError"), sheet); }));
        QVERIFY(p.shown(QStringLiteral("memorySheet")));
        QVERIFY(p.view.text(QStringLiteral("memoryText")).startsWith(QStringLiteral("keep me ")));
        p.settle();
        qInfo() << "error:" << p.view.grab(QStringLiteral("memory-editor-error"));
        // The cause is gone and the sheet is still open, so a second press of Save must now
        // succeed with the same text.
        QVERIFY(QDir().rename(folder + QStringLiteral(".aside"), folder));
        QVERIFY(p.view.click(QStringLiteral("memorySaveButton")));
        QVERIFY(waitUntil([&] { return !p.viewModel.showMemorySheet(); }));
        QVERIFY(readAll(MemoryStore::legacyFilePath()).startsWith("keep me "));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    void exportOffersASaveDialog()
    {
        ShownPane p;
        p.addRichSession(QStringLiteral("Downloads"));
        QVERIFY(p.show());
        QQuickItem *exportButton = p.view.find(QStringLiteral("exportButton"));
        QVERIFY(exportButton->isEnabled());
        // Opened by keyboard, so that the return of the keys to this button can be checked at the
        // end.
        exportButton->forceActiveFocus(Qt::TabFocusReason);
        p.key(Qt::Key_Space);
        // The dialog is made only when asked for, so it has to be waited for before its properties
        // are read.
        QVERIFY(waitUntil([&] { return p.view.findObject(QStringLiteral("exportDialog")) != nullptr; }));
        QObject *dialog = p.view.findObject(QStringLiteral("exportDialog"));
        // It starts at a dated .json file in an existing folder; accepting hands that to the export.
        const QString target = dialog->property("selectedFile").toUrl().toLocalFile();
        QCOMPARE(target, p.viewModel.suggestedExportUrl().toLocalFile());
        QVERIFY(target.endsWith(QLatin1String(".json")));
        // A start folder that did not exist would leave the dialog with nowhere to open and the
        // export with nowhere to write.
        QVERIFY(QFileInfo(QFileInfo(target).path()).isDir());
        // A save is accepted by a button that says so.
        const auto buttonTexts = [&] {
            QStringList texts;
            QList<QQuickItem *> items {p.view.window()->contentItem()};
            while (!items.isEmpty()) {
                QQuickItem *item = items.takeLast();
                items += item->childItems();
                if (item->inherits("QQuickAbstractButton") && item->isVisible())
                    texts << item->property("text").toString();
            }
            return texts;
        };
        // Once Cancel can be seen the dialog's buttons are there, and only then does the absence
        // of "Open" mean anything.
        QVERIFY(waitUntil([&] { return buttonTexts().contains(QStringLiteral("Cancel")); }));
        QVERIFY2(buttonTexts().contains(QStringLiteral("Save")), qPrintable(buttonTexts().join(u',')));
        QVERIFY(!buttonTexts().contains(QStringLiteral("Open")));
        // Called by name, since the dialog is known here only as a QObject.
        QMetaObject::invokeMethod(dialog, "accept");
        // Before the export begins isExporting() is false as well, so the wait also needs a status
        // text to know that it has ended.
        QVERIFY(waitUntil([&] { return !p.viewModel.isExporting() && !p.viewModel.exportStatus().isEmpty(); }));
        // One rich session with its four messages, and the name of the file without its folder.
        QCOMPARE(p.view.text(QStringLiteral("exportStatus")),
            QStringLiteral("Exported 1 session and 4 messages to %1.").arg(QFileInfo(target).fileName()));
        QVERIFY(QFile::exists(target));
        // Said as it shows, and the keys back on the button that asked for it.
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("Exported 1 session and 4 messages")));
        // The keys come back after the dialog has closed, so this is waited for and not read at
        // once.
        QVERIFY(waitUntil([&] { return p.view.window()->activeFocusItem() == exportButton; }));
        p.settle();
        qInfo() << "exported:" << p.view.grab(QStringLiteral("data-exported"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestDataSettingsView)
#include "tst_DataSettingsView.moc"

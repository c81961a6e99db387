#include "automation/SkillLoader.h"
#include "settings/SkillsSettingsViewModel.h"
#include "support/SaidOutcome.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include "PopupsMade.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kPane = QStringLiteral("qrc:/Kestrune/settings/SkillsSettingsView.qml");

struct ShownPane {
    TestEnvironment env;
    SkillsSettingsViewModel viewModel;
    ViewFixture view;
    QObject *root = nullptr;

    bool show(int height = 620)
    {
        root = view.load(kPane,
            {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}, {QStringLiteral("paneVisible"), true}});
        auto *pane = qobject_cast<QQuickItem *>(root);
        if (!pane)
            return false;
        view.window()->resize(580, height);
        pane->setSize(QSizeF(580, height));
        return true;
    }
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    // The built-ins and one skill of the user's, "Release Notes", the user's section in view.
    bool showWithOneOfMine()
    {
        SkillLoader::installBuiltInSkills();
        if (!show(1500))
            return false;
        viewModel.sheet()->setName(QStringLiteral("Release Notes"));
        if (!viewModel.sheet()->create())
            return false;
        viewModel.reloadSkills();
        return waitUntil([&] { return visible(QStringLiteral("deleteButton0")); });
    }
    bool focused(const QString &name) const
    {
        QQuickItem *item = view.window()->activeFocusItem();
        return item && item->objectName() == name;
    }
    void key(int key) { QTest::keyClick(view.window(), Qt::Key(key)); }
};

} // namespace

class TestSkillsSettingsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }

    void builtInsAndTheEmptyState()
    {
        ShownPane p;
        SkillLoader::installBuiltInSkills();
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return p.view.find(QStringLiteral("builtInName19")) != nullptr; }));
        QCOMPARE(p.view.text(QStringLiteral("builtInName0")), QStringLiteral("Calendar Assistant"));
        QVERIFY(p.visible(QStringLiteral("userEmptyState")));
        QVERIFY(p.visible(QStringLiteral("addSkillEmpty")));
        QVERIFY(p.visible(QStringLiteral("addSkill")));
        QTest::qWait(50);
        qInfo() << "pane:" << p.view.grab(QStringLiteral("skills-pane"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    void addSwitchDuplicateDelete()
    {
        ShownPane p;
        SkillLoader::installBuiltInSkills();
        QVERIFY(p.show(1500)); // tall enough for the user section under the twenty built-ins
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("addSkill")); }));

        // The sheet: empty, the name field has the focus, the duplicate warning shows live.
        QVERIFY(p.view.click(QStringLiteral("addSkill")));
        QVERIFY(p.viewModel.showNewSkillSheet());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("nameField")); }));
        QVERIFY(waitUntil([&] { return p.view.find(QStringLiteral("nameField"))->hasActiveFocus(); }));
        p.view.typeText(p.view.window(), QStringLiteral("code review"));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("duplicateWarning")); }));
        QVERIFY(!p.view.find(QStringLiteral("sheetCreate"))->isEnabled());
        QCOMPARE(p.view.text(QStringLiteral("instructionsField")), QString()); // the placeholder is no text
        QTest::qWait(50);
        qInfo() << "sheet:" << p.view.grab(QStringLiteral("skills-sheet-duplicate"));

        p.viewModel.sheet()->setName(QString());
        QVERIFY(p.view.find(QStringLiteral("nameField"))->property("text").toString().isEmpty());
        p.view.typeText(p.view.window(), QStringLiteral("Release Notes"));
        QVERIFY(waitUntil([&] { return p.view.find(QStringLiteral("sheetCreate"))->isEnabled(); }));
        QVERIFY(p.view.click(QStringLiteral("sheetCreate")));
        QVERIFY(waitUntil([&] { return !p.visible(QStringLiteral("nameField")); }));
        QVERIFY(waitUntil([&] { return p.view.text(QStringLiteral("userName0")) == QStringLiteral("Release Notes"); }));
        QVERIFY(!p.visible(QStringLiteral("userEmptyState")));
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("Created “Release Notes”")));
        QVERIFY(keysOnAControl(p.view.window()));

        // Switched off, as the file then says; a screen reader hears the switch on, then off.
        const auto heard = [&] { // the row is made anew when the list changes: asked each time
            return QAccessible::queryAccessibleInterface(p.view.find(QStringLiteral("userSwitch0")));
        };
        QCOMPARE(heard()->role(), QAccessible::CheckBox);
        QVERIFY(heard()->state().checked);
        QVERIFY(p.view.click(QStringLiteral("userSwitch0")));
        QVERIFY(waitUntil([&] { return !p.view.find(QStringLiteral("userSwitch0"))->property("checked").toBool(); }));
        QVERIFY(!heard()->state().checked);
        QVERIFY(!p.viewModel.userSkills().first().enabled);

        // Duplicate from the row's menu, then delete the copy after its confirmation.
        QQuickItem *row = p.view.find(QStringLiteral("userName0"));
        const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        QTest::mouseClick(p.view.window(), Qt::RightButton, {}, centre.toPoint());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("skillMenuDuplicate")); }));
        QVERIFY(p.view.click(QStringLiteral("skillMenuDuplicate")));
        QVERIFY(waitUntil([&] { return p.viewModel.userSkills().size() == 2; }));
        QTest::qWait(50);
        qInfo() << "two:" << p.view.grab(QStringLiteral("skills-pane-user"));
        // "release-notes-copy.md" sorts first.
        QCOMPARE(p.view.text(QStringLiteral("userName0")), QStringLiteral("Release Notes (Copy)"));
        QVERIFY(p.view.click(QStringLiteral("deleteButton0")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("deleteDialogConfirm")); }));
        QCOMPARE(p.view.text(QStringLiteral("deleteDialogTitle")), QStringLiteral("Delete \"Release Notes (Copy)\"?"));
        QVERIFY(p.view.click(QStringLiteral("deleteDialogConfirm")));
        QVERIFY(waitUntil([&] { return p.viewModel.userSkills().size() == 1; }));
        QVERIFY(!QFileInfo::exists(QDir(SkillLoader::directory()).filePath(QStringLiteral("release-notes-copy.md"))));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // A switch worked by the keys keeps them: the list is read anew from the files after each
    // change, and the same switch, never made again, stays with the keys and shows the new
    // state, so that a screen reader says that state rather than the rows made again. Each
    // built-in's Reset is named by its skill.
    void aSwitchKeepsTheKeys()
    {
        ShownPane p;
        SkillLoader::installBuiltInSkills();
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("builtInSwitch2")); }));
        QPointer<QQuickItem> sw = p.view.find(QStringLiteral("builtInSwitch2"));
        sw->forceActiveFocus(Qt::TabFocusReason);
        const bool was = p.viewModel.builtInSkills().at(2).enabled;
        for (const bool now : {!was, was}) {
            QTest::keyClick(p.view.window(), Qt::Key_Space);
            QVERIFY(waitUntil([&] { return p.viewModel.builtInSkills().at(2).enabled == now; }));
            QVERIFY2(sw && p.view.window()->activeFocusItem() == sw, "the switch was made again or lost the keys");
            QCOMPARE(sw->property("checked").toBool(), now);
        }

        const QList<SkillDefinition> skills = p.viewModel.builtInSkills();
        for (qsizetype i = 0; i < skills.size(); ++i) {
            QQuickItem *reset = p.view.find(QStringLiteral("resetButton%1").arg(i));
            QVERIFY(reset);
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(reset);
            QCOMPARE(node ? node->text(QAccessible::Name) : QString(), QStringLiteral("Reset ") + skills.at(i).name);
        }
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // A user's skill row's menu is made only while it shows (a hidden one is in a screen reader's
    // tree), and the keys work it: the menu key or Shift+F10 on the row opens it, Escape closes it
    // and gives the keys back to the row, the arrows and Return choose.
    void theRowMenuByKeyAndOnlyWhileShown()
    {
        ShownPane p;
        QVERIFY(p.showWithOneOfMine());
        const auto menu = [&] { return p.view.findObject(QStringLiteral("skillMenu")); };
        QVERIFY2(!menu(), "the menu is made before it is asked for");

        QQuickItem *button = p.view.find(QStringLiteral("deleteButton0"));
        button->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(p.view.window(), Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("skillMenuEdit")); }));
        // Opened by keys, its first item has them, and a screen reader says it.
        QVERIFY(waitUntil([&] { return p.focused(QStringLiteral("skillMenuEdit")); }));
        QTest::keyClick(p.view.window(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !menu(); }));
        QVERIFY(button->hasActiveFocus());

        QTest::keyClick(p.view.window(), Qt::Key_Menu);
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("skillMenuDuplicate")); }));
        QQuickItem *duplicate = p.view.find(QStringLiteral("skillMenuDuplicate"));
        for (int i = 0; i < 3 && !duplicate->property("highlighted").toBool(); ++i)
            QTest::keyClick(p.view.window(), Qt::Key_Down);
        QVERIFY(duplicate->property("highlighted").toBool());
        QTest::keyClick(p.view.window(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return p.viewModel.userSkills().size() == 2; }));
        QVERIFY(waitUntil([&] { return !menu(); }));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // The confirmations and the New Skill sheet are made only while they show (a hidden one is in
    // a screen reader's tree) and work from the keys: Escape cancels and gives the keys back to
    // the button that asked, with its ring; Tab and Return confirm.
    void theDialogsOnlyWhileTheyShow()
    {
        ShownPane p;
        QVERIFY(p.showWithOneOfMine());
        const auto made = [&] { return popupsMade(p.root); };
        QVERIFY2(made().isEmpty(), qPrintable(QStringLiteral("made before it is asked for: ") + made().join(u", ")));

        p.view.find(QStringLiteral("resetButton1"))->forceActiveFocus(Qt::TabFocusReason);
        p.key(Qt::Key_Space);
        QVERIFY(waitUntil([&] { return p.focused(QStringLiteral("resetDialogCancel")); }));
        QCOMPARE(p.view.text(QStringLiteral("resetDialogTitle")), QStringLiteral("Reset \"Code Review\"?"));
        p.key(Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return made().isEmpty(); }));
        QVERIFY(waitUntil([&] { return p.focused(QStringLiteral("resetButton1")); }));
        QVERIFY(ViewFixture::showsKeyboardFocus(p.view.find(QStringLiteral("resetButton1"))));

        p.view.find(QStringLiteral("deleteButton0"))->forceActiveFocus(Qt::TabFocusReason);
        p.key(Qt::Key_Space);
        QVERIFY(waitUntil([&] { return p.focused(QStringLiteral("deleteDialogCancel")); }));
        p.key(Qt::Key_Tab);
        QVERIFY(p.focused(QStringLiteral("deleteDialogConfirm")));
        p.key(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return p.viewModel.userSkills().isEmpty(); }));
        QVERIFY(waitUntil([&] { return made().isEmpty(); }));
        // Said, and the keys on the button after the row that went.
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("Deleted “Release Notes”")));
        QVERIFY(keysOnAControl(p.view.window()));
        QVERIFY(p.focused(QStringLiteral("addSkill")));

        p.view.find(QStringLiteral("addSkill"))->forceActiveFocus(Qt::TabFocusReason);
        p.key(Qt::Key_Space);
        QVERIFY(waitUntil([&] { return p.focused(QStringLiteral("nameField")); }));
        p.key(Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return made().isEmpty(); }));
        QVERIFY(!p.viewModel.showNewSkillSheet());
        QVERIFY(waitUntil([&] { return p.focused(QStringLiteral("addSkill")); }));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Reset asks first, then writes the shipped text back; a switch that did not take says so.
    void resetAndASwitchThatDidNotTake()
    {
        ShownPane p;
        SkillLoader::installBuiltInSkills();
        const QString path = QDir(SkillLoader::directory()).filePath(QStringLiteral("code-review.md"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray shipped = file.readAll();
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(shipped + "\nMy own edit.\n");
        file.close();
        QVERIFY(QFile::link(
            QStringLiteral("/proc/version"), QDir(SkillLoader::directory()).filePath(QStringLiteral("aaa-locked.md"))));
        QVERIFY(p.show(1500));
        QVERIFY(waitUntil([&] { return p.view.find(QStringLiteral("userSwitch0")) != nullptr; }));

        QVERIFY(p.view.click(QStringLiteral("userSwitch0")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("userError0")); }));
        QCOMPARE(p.view.text(QStringLiteral("userError0")), QStringLiteral("Failed to update skill"));
        QVERIFY(p.view.find(QStringLiteral("userSwitch0"))->property("checked").toBool());

        QVERIFY(p.view.click(QStringLiteral("resetButton1")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("resetDialogConfirm")); }));
        QCOMPARE(p.view.text(QStringLiteral("resetDialogTitle")), QStringLiteral("Reset \"Code Review\"?"));
        QVERIFY(waitUntil([&] { return ViewFixture::showsKeyboardFocus(p.view.find(QStringLiteral("resetDialogCancel"))); }));
        QTest::qWait(50);
        qInfo() << "reset:" << p.view.grab(QStringLiteral("skills-reset-confirm"));
        QVERIFY(p.view.click(QStringLiteral("resetDialogConfirm")));
        QVERIFY(waitUntil([&] { return !p.visible(QStringLiteral("resetDialogConfirm")); }));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), shipped);
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // A skill file that is not text is named under the lists with why; the file is kept.
    void aSkillFileThatCannotBeReadIsNamed()
    {
        ShownPane p;
        QVERIFY(QDir().mkpath(SkillLoader::directory()));
        const QString path = QDir(SkillLoader::directory()).filePath(QStringLiteral("caf\u00e9.md"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("---\nname: Caf\xe9\n---\nL\xe0 \xff\n");
        file.close();
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("unloadedSkill0")); }));
        const QString said = QStringLiteral("caf\u00e9.md was not loaded: the file is not valid UTF-8 text.");
        QCOMPARE(p.view.text(QStringLiteral("unloadedSkill0")), said);
        // A screen reader hears it too.
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(p.view.find(QStringLiteral("unloadedSkill0")));
        QCOMPARE(node ? node->text(QAccessible::Name) : QString(), said);
        QVERIFY(QFile::exists(path));
        QTest::qWait(50);
        qInfo() << "unloaded:" << p.view.grab(QStringLiteral("skills-pane-unloaded"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    void emptyFolder()
    {
        ShownPane p;
        QVERIFY(p.show());
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("userEmptyState")); }));
        QTest::qWait(50);
        qInfo() << "empty:" << p.view.grab(QStringLiteral("skills-pane-empty"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestSkillsSettingsView)
#include "tst_SkillsSettingsView.moc"

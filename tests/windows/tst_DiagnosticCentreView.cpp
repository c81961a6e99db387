#include "HealthReports.h"
#include "agent/AgentRuntime.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "support/AccessibleTree.h"
#include "support/ReaderListening.h"
#include "support/ScriptedHostResolver.h"
#include "support/SaidOutcome.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"
#include "windows/DiagnosticCentreViewModel.h"
#include "windows/DiagnosticCentreWindow.h"

#include <QAccessible>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/windows/DiagnosticCentreView.qml");
using Status = HealthChecker::Status;

// The window over a real database, a scripted model and the real built-in tools, offscreen.
struct ShownCentre {
    TestEnvironment env;
    std::shared_ptr<AppDatabase> database = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    HealthChecker::HealthReport health;
    QStringList patterns;
    bool mailAnswers = true;
    std::unique_ptr<DiagnosticCentreViewModel> viewModel;
    ViewFixture view;

    explicit ShownCentre(int autonomy = 3)
    {
        UserSettings::instance().setValue(SettingsKeys::autonomyLevel, autonomy);
        health.timestamp = QDateTime::currentDateTime();
        health.checks = {{QStringLiteral("Database"), Status::Critical, QStringLiteral("Database file is not readable"),
                             QStringLiteral("Check that the database file belongs to you and that you may read and "
                                            "write it, then run the checks again")},
            {QStringLiteral("Disk Space"), Status::Warning, QStringLiteral("Low disk space: 800 MB available"),
                QStringLiteral("Free up disk space")},
            {QStringLiteral("Memory"), Status::Warning, QStringLiteral("Memory file is large"), std::nullopt},
            {QStringLiteral("API Keys"), Status::Ok, QStringLiteral("OK"), std::nullopt}};
        patterns = {QStringLiteral("AgentLoop: 4 errors (Streaming error)")};
        DiagnosticCentreViewModel::Services s;
        s.database = database;
        s.provider = [this](const QString &, QString *) { return ModelProviderPtr(provider); };
        s.checkAndRepair = [this] { return readyReport(health); };
        s.errorPatterns = [this] { return patterns; };
        s.mcpTools = [] { return QList<ToolPtr>(); };
        s.scrubber = [] { return SecretScrubber(); };
        s.openMailLink = [this](QUrl) -> QCoro::Task<bool> { co_return mailAnswers; };
        viewModel = std::make_unique<DiagnosticCentreViewModel>(s);
    }
    bool show() { return view.load(kView, {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel.get())}}); }
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
};

} // namespace

class TestDiagnosticCentreView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    void cleanup() { Delay::setScale(1.0); }

    void healthReport()
    {
        ShownCentre c;
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.viewModel->health()->hasHealthReport(); }));
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("healthList")); }));
        QVERIFY(!c.visible(QStringLiteral("healthLoading")));
        QCOMPARE(c.view.text(QStringLiteral("summaryText")), QStringLiteral("3 issues found"));
        QVERIFY(!c.visible(QStringLiteral("workingIndicator")));
        QVERIFY(!c.visible(QStringLiteral("permissionCard")));
        QVERIFY(!c.visible(QStringLiteral("errorBanner")));
        QVERIFY(c.view.text(QStringLiteral("versionLabel")).startsWith(QStringLiteral("Kestrune v")));
        // A long fix wraps inside its row instead of being cut.
        QQuickItem *fix = c.view.find(QStringLiteral("suggestedFix0"));
        QVERIFY(fix);
        QVERIFY(waitUntil([&] { return fix->property("lineCount").toInt() > 1; }));
        QVERIFY(!fix->property("truncated").toBool());
        QVERIFY(fix->mapToScene(QPointF(fix->width(), 0)).x() <= c.view.window()->width());
        qInfo() << "health:" << c.view.grab(QStringLiteral("diagnostic-health"));
        ViewFixture::usePalette(true);
        qInfo() << "dark:" << c.view.grab(QStringLiteral("diagnostic-health-dark"));
        QVERIFY(c.view.noWarnings());
    }

    // What the user asks for ends said where it shows: a re-run by keys says its summary, the
    // keys back on its button once the checks are through; a report with no mail program to take
    // it says where it went, its banner an alert with those words in the tree.
    void outcomesAreSaid()
    {
        ShownCentre c;
        c.mailAnswers = false;
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.viewModel->health()->hasHealthReport(); }));
        QQuickItem *rerun = c.view.find(QStringLiteral("rerunButton"));
        QVERIFY(waitUntil([&] { return rerun->isVisible() && rerun->isEnabled(); }));
        rerun->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(c.view.window(), Qt::Key_Space);
        QVERIFY(outcomeSaid(c.view.window(), QStringLiteral("3 issues found")));
        QVERIFY(waitUntil([&] { return c.view.window()->activeFocusItem() == rerun; }));

        c.view.find(QStringLiteral("reportButton"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(c.view.window(), Qt::Key_Space);
        const QString words = DiagnosticCentreViewModel::noMailProgramText();
        QVERIFY(outcomeSaid(c.view.window(), words));
        QAccessibleInterface *banner = QAccessible::queryAccessibleInterface(c.view.find(QStringLiteral("errorBanner")));
        QCOMPARE(banner->role(), QAccessible::AlertMessage);
        QCOMPARE(banner->text(QAccessible::Name), words);
        QVERIFY(keysOnAControl(c.view.window()));
        QVERIFY(c.view.noWarnings());
    }

    // A screen reader reads the health section: its heading, the summary, and each check as a
    // list item with its area, what was found, and its state and fix.
    void healthRowsAreReadAsListItems()
    {
        ShownCentre c;
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("healthList")); }));
        const QStringList tree = accessibleTree(c.view.window());
        const QStringList expected {QStringLiteral("Heading 'System Health'"), QStringLiteral("StaticText '3 issues found'"),
            QStringLiteral("ListItem 'Database: Database file is not readable' (Critical. Check that the database file "
                           "belongs to you and that you may read and write it, then run the checks again)"),
            QStringLiteral("ListItem 'Disk Space: Low disk space: 800 MB available' (Warning. Free up disk space)"),
            QStringLiteral("ListItem 'Memory: Memory file is large' (Warning)"), QStringLiteral("ListItem 'API Keys: OK' (OK)")};
        for (const QString &line : expected)
            QVERIFY2(tree.contains(line), qPrintable(line + QStringLiteral(" is not in:\n") + tree.join(u'\n')));
        QVERIFY(c.view.noWarnings());
    }

    // More checks than the box holds: it ends after a whole row, never across one.
    void healthBoxEndsAfterAWholeRow()
    {
        ShownCentre c;
        for (int i = 0; i < 10; ++i)
            c.health.checks.append({QStringLiteral("Check %1").arg(i), Status::Ok, QStringLiteral("OK"), std::nullopt});
        QVERIFY(c.show());
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("healthList")); }));
        QQuickItem *list = c.view.find(QStringLiteral("healthList"));
        c.view.window()->grabWindow();
        QVERIFY(list->height() <= 180);
        int whole = 0;
        for (int i = 0; i < c.health.checks.size(); ++i) {
            QQuickItem *row = c.view.find(QStringLiteral("checkRow%1").arg(i));
            QVERIFY(row);
            const qreal top = row->mapToItem(list, QPointF(0, 0)).y();
            const qreal bottom = top + row->height();
            QVERIFY2(bottom <= list->height() + 0.5 || top >= list->height() - 0.5,
                qPrintable(QStringLiteral("row %1 spans %2..%3 in a box %4 high")
                               .arg(i)
                               .arg(top)
                               .arg(bottom)
                               .arg(list->height())));
            whole += bottom <= list->height() + 0.5 ? 1 : 0;
        }
        QVERIFY(whole >= 5 && whole < c.health.checks.size());
        qInfo() << "many checks:" << c.view.grab(QStringLiteral("diagnostic-health-many"));
    }

    void returnSendsShiftReturnBreaksAtTheCursor()
    {
        ShownCentre c;
        c.provider->enqueue(ScriptedReply::stalling({ModelText {QStringLiteral("Looking at **the log** now")}}));
        QVERIFY(c.show());
        QQuickItem *field = c.view.find(QStringLiteral("inputField"));
        QVERIFY(field);
        field->forceActiveFocus();
        c.view.typeText(c.view.window(), QStringLiteral("ab"));
        QCOMPARE(c.viewModel->chat()->inputText(), QStringLiteral("ab"));
        // Tab moves on and Shift+Tab comes back; no tab goes to the assistant.
        QTest::keyClick(c.view.window(), Qt::Key_Tab);
        QVERIFY(!field->hasActiveFocus());
        QTest::keyClick(c.view.window(), Qt::Key_Backtab);
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(c.viewModel->chat()->inputText(), QStringLiteral("ab"));
        QTest::keyClick(c.view.window(), Qt::Key_End);
        QTest::keyClick(c.view.window(), Qt::Key_Left);
        QTest::keyClick(c.view.window(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(c.viewModel->chat()->inputText(), QStringLiteral("a\nb"));
        QVERIFY(!c.viewModel->chat()->session()); // nothing sent

        QTest::keyClick(c.view.window(), Qt::Key_Return);
        QVERIFY(c.viewModel->chat()->isStreaming());
        QCOMPARE(c.viewModel->chat()->inputText(), QString());
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("streamingBlock")); }));
        QVERIFY(c.visible(QStringLiteral("workingIndicator")));
        QVERIFY(c.visible(QStringLiteral("stopButton")));
        QVERIFY(!c.visible(QStringLiteral("sendButton")));
        qInfo() << "streaming:" << c.view.grab(QStringLiteral("diagnostic-streaming"));

        QVERIFY(c.view.click(QStringLiteral("stopButton")));
        QVERIFY(!c.viewModel->chat()->isStreaming());
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("sendButton")); }));
        QVERIFY(waitUntil([&] { return field->hasActiveFocus(); })); // ready for the next message
        QVERIFY(c.view.noWarnings());
    }

    // The field is told to a screen reader by its name once: the placeholder, drawn while it is
    // empty, is not its description too (the same words again), also when a reader listens from
    // before the window shows.
    void theInputIsNamedOnce()
    {
        ReaderListening reader([](QAccessibleEvent *) {});
        ShownCentre c;
        QVERIFY(c.show());
        QQuickItem *field = c.view.find(QStringLiteral("inputField"));
        QVERIFY(field);
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(field);
        QVERIFY(node);
        QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Describe your issue"));
        QVERIFY2(!node->text(QAccessible::Description).contains(QLatin1String("Describe"), Qt::CaseInsensitive),
            qPrintable(node->text(QAccessible::Description)));
        QVERIFY(c.visible(QStringLiteral("inputPlaceholder")));
        QCOMPARE(c.view.text(QStringLiteral("inputPlaceholder")), QStringLiteral("Describe your issue..."));
        c.viewModel->chat()->setInputText(QStringLiteral("x"));
        QVERIFY(!c.visible(QStringLiteral("inputPlaceholder")));
    }

    // The field takes a click, puts the caret where it was clicked, and wraps at its width.
    void theInputTakesAClickAndWraps()
    {
        ShownCentre c;
        c.viewModel->chat()->setInputText(QStringLiteral("abcdef"));
        QVERIFY(c.show());
        QVERIFY(QTest::qWaitForWindowExposed(c.view.window()));
        QQuickItem *field = c.view.find(QStringLiteral("inputField"));
        QVERIFY(field);
        // Far right of the field, past the end of the text: the caret goes to the end.
        const QPointF end = field->mapToScene(QPointF(field->width() - 20, field->height() / 2));
        QTest::mouseClick(c.view.window(), Qt::LeftButton, Qt::NoModifier, end.toPoint());
        QVERIFY(waitUntil([&] { return field->hasActiveFocus(); }));
        QCOMPARE(field->property("cursorPosition").toInt(), 6);
        c.view.typeText(c.view.window(), QStringLiteral("X"));
        QCOMPARE(c.viewModel->chat()->inputText(), QStringLiteral("abcdefX"));

        // A long line wraps inside the field: nothing reaches past its right edge.
        QString longLine;
        for (int i = 0; i < 40; ++i)
            longLine += QStringLiteral("word%1 ").arg(i);
        c.viewModel->chat()->setInputText(longLine);
        QVERIFY(waitUntil([&] { return field->property("lineCount").toInt() > 1; }));
        QQuickItem *scroller = field->parentItem();
        while (scroller && !scroller->inherits("QQuickFlickable"))
            scroller = scroller->parentItem();
        QVERIFY(scroller);
        QVERIFY(field->width() <= scroller->width() + 0.5);
        QCOMPARE(scroller->property("contentX").toReal(), 0.0);
        qInfo() << "wrapped:" << c.view.grab(QStringLiteral("diagnostic-input-wrapped"));
        QVERIFY(c.view.noWarnings());
    }

    void cardAndBannerTogether()
    {
        ShownCentre c(0);
        const QString command = QStringLiteral("du -sh ~/.local/share/Kestrune\nls -la ~/.local/share/Kestrune\n"
                                               "df -h ~\nfree -m\nuptime");
        const QString input = QString::fromUtf8(
            QJsonDocument(QJsonObject {{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
        c.provider->enqueue(ScriptedReply::toolUse(QStringLiteral("shell_command"), input, QStringLiteral("c1")));
        c.provider->enqueue(ScriptedReply::text(QStringLiteral("Your data folder uses 12 MB.")));
        c.mailAnswers = false;
        QVERIFY(c.show());
        std::chrono::milliseconds now {100000}; // the approval's moment runs on the test's clock
        c.viewModel->chat()->approvalArming().setClock([&] { return now; });
        c.viewModel->chat()->setInputText(QStringLiteral("How much disk do you use?"));
        c.viewModel->chat()->sendMessage();
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("permissionCard")); }));
        // A new call arrives unarmed: a click on Allow or an approval from the chat does nothing.
        QQuickItem *allow = c.view.find(QStringLiteral("allowButton"));
        c.view.click(allow);
        c.viewModel->chat()->approveConfirmation();
        QVERIFY(c.viewModel->chat()->hasPendingConfirmation());
        QVERIFY(!c.viewModel->chat()->allowArmed());
        QVERIFY(!allow->isEnabled());
        QCOMPARE(c.view.text(QStringLiteral("cardToolName")), QStringLiteral("Tool: shell_command"));
        QVERIFY(c.visible(QStringLiteral("showAllButton")));
        c.viewModel->composeBugReport(); // no mail program: the banner says where the report went
        QVERIFY(waitUntil([&] { return c.visible(QStringLiteral("errorBanner")); }));
        QQuickItem *card = c.view.find(QStringLiteral("permissionCard"));
        QQuickItem *banner = c.view.find(QStringLiteral("errorBanner"));
        QVERIFY(waitUntil([&] {
            return banner->height() > 0
                && card->mapToScene({0, 0}).y() + card->height() <= banner->mapToScene({0, 0}).y();
        }));
        qInfo() << "card:" << c.view.grab(QStringLiteral("diagnostic-card-banner"));
        QQuickItem *cardInput = c.view.find(QStringLiteral("cardInput"));
        const qreal collapsed = cardInput->height();
        QVERIFY(c.view.click(QStringLiteral("showAllButton")));
        QVERIFY(waitUntil([&] { return !c.visible(QStringLiteral("showAllButton")); }));
        QVERIFY(waitUntil([&] { return cardInput->height() > collapsed * 1.4; }));
        c.view.grab(QStringLiteral("diagnostic-card-expanded")); // the text's nodes follow one frame later
        qInfo() << "card expanded:" << c.view.grab(QStringLiteral("diagnostic-card-expanded"));

        // Allow takes nothing until the call has been shown a moment, and then does: a sentence
        // typed on it never, the keys going to the card at its first letter; Return on it, yes.
        now += std::chrono::milliseconds(800);
        QVERIFY(waitUntil([&] { return allow->isEnabled(); }));
        allow->forceActiveFocus(Qt::TabFocusReason);
        c.view.typeText(c.view.window(), QStringLiteral("now tell me a joke"));
        QVERIFY(!waitUntil([&] { return !c.viewModel->chat()->hasPendingConfirmation(); }, 300));
        QCOMPARE(c.view.window()->activeFocusItem(), card);
        allow->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(c.view.window(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !c.viewModel->chat()->isStreaming(); }, 20000));
        QVERIFY(!c.visible(QStringLiteral("permissionCard")));
        QVERIFY(c.view.click(QStringLiteral("closeBannerButton")));
        QVERIFY(waitUntil([&] { return !c.visible(QStringLiteral("errorBanner")); }));
        qInfo() << "answered:" << c.view.grab(QStringLiteral("diagnostic-answered"));
        QVERIFY(c.view.noWarnings());
    }

    // The application's window: its view over a view model of its own, which runs the health
    // checks at once and stops a send when the window is hidden.
    void applicationWindow()
    {
        TestEnvironment env;
        ScriptedHostResolver::Installed offline {ScriptedHostResolver::Table()};
        Delay::setScale(0.01);
        std::unique_ptr<QQuickWindow> window(DiagnosticCentreWindow::create());
        QCOMPARE(window->title(), QStringLiteral("Diagnostic Centre"));
        QCOMPARE(window->size(), QSize(650, 700));
        auto *viewModel = window->findChild<DiagnosticCentreViewModel *>();
        QVERIFY(viewModel);
        window->show();
        QVERIFY(waitUntil([&] { return viewModel->health()->hasHealthReport(); }, 30000));
        window->hide();
        QVERIFY(!viewModel->chat()->isStreaming());
    }
};

QTEST_MAIN(TestDiagnosticCentreView)
#include "tst_DiagnosticCentreView.moc"

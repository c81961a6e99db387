/*
 * Drives three chat banners and checks when they appear, what they show and how they go away. The
 * pending task banner follows a value in the user settings, so two windows and a separate model
 * all react to the same change. The error banner follows its text property, and the done banner
 * follows done events handed to the view model's runs, with its display time shortened through the
 * delay scale.
 */
#include "app/AppState.h"
#include "app/NotificationCenter.h"
#include "chat/ChatViewModel.h"
#include "chat/PendingHumanActionModel.h"
#include "core/Delay.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "support/ScriptedProvider.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Builds the stored form of a pending task as compact JSON. Only the blocker text is the caller's
// choice; the session id is new on each call.
QByteArray storedTask(const QString &blocker)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("taskDescription"), QStringLiteral("Renew the domain")},
                             {QStringLiteral("completedSteps"), QJsonArray {QStringLiteral("Found the registrar")}},
                             {QStringLiteral("blockerDescription"), blocker},
                             {QStringLiteral("remainingSteps"), QJsonArray {QStringLiteral("Pay")}},
                             {QStringLiteral("sessionId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                             {QStringLiteral("savedAt"), 786000000.0}})
        .toJson(QJsonDocument::Compact);
}

// Long enough, with its paragraph break, to need more than two lines at a width of 520, so that
// the cut after the second line can be checked.
const QString kBlocker = QStringLiteral(
    "The registrar asks for a one-time code sent to your phone, which only you can read.\n\nOnce you have it, "
    "tell me and I will finish the renewal, then check the certificate, then update the calendar entry "
    "for next year so that nothing lapses again.");

} // namespace

class TestChatBanners : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }
    // Runs after a failed test function too, so the scale set in done() cannot carry over into
    // another test.
    void cleanup() { Delay::setScale(1.0); }

    // Two windows show the stored task; Dismiss in one removes it and hides both.
    void pendingTask()
    {
        TestEnvironment env;
        // Stored before either window loads, so the banners have to pick up a task that is already
        // there.
        UserSettings::instance().setValue(SettingsKeys::pendingHumanAction, storedTask(kBlocker));
        ViewFixture first;
        ViewFixture second;
        const QString banner = QStringLiteral("qrc:/Kestrune/chat/PendingTaskBanner.qml");
        QVERIFY(first.load(banner, {{QStringLiteral("width"), 520}}));
        QVERIFY(second.load(banner, {{QStringLiteral("width"), 520}}));
        QVERIFY(first.find(QStringLiteral("pendingTaskBanner"))->isVisible());
        QQuickItem *blocker = first.find(QStringLiteral("pendingBlocker"));
        QCOMPARE(blocker->property("lineCount").toInt(), 2);
        QVERIFY(blocker->property("truncated").toBool());
        first.grab(QStringLiteral("pending-task"));

        // The click goes to the first window only; the second can hide only by noticing that the
        // shared setting has gone.
        QVERIFY(first.click(QStringLiteral("dismissPendingButton")));
        QVERIFY(!UserSettings::instance().contains(SettingsKeys::pendingHumanAction));
        QVERIFY(!first.findObject(QStringLiteral("pendingTaskBanner"))->property("visible").toBool());
        QVERIFY(!second.findObject(QStringLiteral("pendingTaskBanner"))->property("visible").toBool());

        // A stored value that does not decode shows nothing; one stored later shows again.
        PendingHumanActionModel model;
        // The model is asked straight after each write, with no event loop in between, so its
        // answer has to match the current value at once.
        UserSettings::instance().setValue(SettingsKeys::pendingHumanAction, QByteArray("{not json"));
        QVERIFY(!model.isPresent());
        // An empty blocker still counts as a task: presence does not depend on that text.
        UserSettings::instance().setValue(SettingsKeys::pendingHumanAction, storedTask(QString()));
        QVERIFY(model.isPresent());
        QCOMPARE(model.blockerDescription(), QString());
        model.dismiss();
        model.dismiss(); // already gone
        QVERIFY(!model.isPresent());
    }

    // A long error shows two lines and closes with its x.
    void error()
    {
        TestEnvironment env;
        ViewFixture view;
        // The handler plays the owner's part: it empties the text when closed() arrives, and the
        // banner is then expected to hide.
        QObject *root = view.loadInline(R"QML(
import QtQuick
import Kestrune
ChatErrorBanner {
    width: 520
    text: "The provider refused the request: the model is overloaded right now, and every retry within the last minute failed the same way. Try again in a few minutes, or pick another model from the menu above the message field."
    onClosed: text = ""
}
)QML");
        QVERIFY(root);
        QQuickItem *text = view.find(QStringLiteral("errorText"));
        QTRY_COMPARE(root->property("opacity").toDouble(), 1.0);
        QCOMPARE(text->property("lineCount").toInt(), 2);
        QVERIFY(text->property("truncated").toBool());
        QQuickItem *close = view.find(QStringLiteral("closeErrorButton"));
        // The right edge of the close button, mapped to the window, must stay within the banner's
        // 520 px, so a long message cannot push it out of reach.
        QVERIFY(close->mapToItem(view.window()->contentItem(), QPointF(close->width(), 0)).x() <= 520);
        view.grab(QStringLiteral("error"));
        // The signal is declared in QML and root is a plain QObject, so there is no C++ member to
        // point to and the string form is needed.
        QSignalSpy closed(root, SIGNAL(closed()));
        QVERIFY(view.click(close));
        QCOMPARE(closed.size(), 1);
        QTRY_VERIFY(!root->property("visible").toBool());
    }

    // The done banner stays its full time after the latest done; New Chat asks for a new window.
    void done()
    {
        // Six seconds become three: long enough for a slow machine (the sanitizers' build) to see
        // the banner whole before its time ends, short enough to wait for.
        Delay::setScale(0.5);
        TestEnvironment env;
        auto db = std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"));
        // Services holds a plain pointer to this object. Declared before the view model, it is
        // destroyed after it.
        AppState appState {db};
        ChatServices services;
        services.database = db;
        services.appState = &appState;
        // No provider is needed, because the test hands the done events to the runs itself and no
        // model is asked.
        services.providerFor = [](const QString &, QString *) -> ModelProviderPtr { return nullptr; };
        auto vm = ChatViewModel::create(std::nullopt, services);
        // Declared after the view model so that the QML using it is torn down first.
        ViewFixture view;
        QObject *root = view.load(QStringLiteral("qrc:/Kestrune/chat/TaskDoneBanner.qml"),
            {{QStringLiteral("viewModel"), QVariant::fromValue(vm.get())}, {QStringLiteral("width"), 520}});
        QVERIFY(root);
        QVERIFY(!root->property("visible").toBool());

        QElapsedTimer clock;
        vm->runs()->handleEvent(AgentEvent::done({}));
        QTRY_VERIFY(root->property("visible").toBool());
        QTRY_COMPARE(root->property("opacity").toDouble(), 1.0);
        view.grab(QStringLiteral("done"));
        QTest::qWait(1500);
        // Started before the second event, so the measured time cannot come out shorter than the
        // banner's own. A restarted timer gives about 3 s and one left running about 1.5 s; the
        // 2.5 s bound separates them with some slack.
        clock.start();
        vm->runs()->handleEvent(AgentEvent::done({}));
        QTRY_VERIFY_WITH_TIMEOUT(!vm->runs()->taskJustCompleted(), 10000);
        // Timed from the first done it would have ended about 1.5 s after the second.
        QVERIFY2(clock.elapsed() >= 2500, qPrintable(QString::number(clock.elapsed())));

        // The wait above let the banner expire, so another done brings it back for the click on
        // New Chat.
        vm->runs()->handleEvent(AgentEvent::done({}));
        QList<QVariantMap> posted;
        // The callback writes to the local list by reference, so the observer has to be removed
        // before this function ends; the centre is shared and outlives it.
        const int id = NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::openCommandPalette, this, [&](const Notification &n) { posted.append(n.userInfo); });
        QTRY_VERIFY(view.find(QStringLiteral("newChatButton"))->isVisible());
        QVERIFY(view.click(QStringLiteral("newChatButton")));
        NotificationCenter::defaultCenter().removeObserver(id);
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().value(QStringLiteral("forceNew")), QVariant(true));
        QVERIFY(view.noWarnings());
    }
};

QTEST_MAIN(TestChatBanners)
#include "tst_ChatBanners.moc"

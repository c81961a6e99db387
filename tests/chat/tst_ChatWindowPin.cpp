/*
 * Toggles the pin of a set of chat window objects twice and checks that the setting, the
 * notification and the pin's own signal follow each change.
 */
#include "app/NotificationCenter.h"
#include "chat/ChatWindowObjects.h"
#include "chat/ChatWindowPin.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "support/ChatWindowFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

class TestChatWindowPin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pinFlipsTheSettingAndTellsEveryWindow()
    {
        ChatWindowFixture f;
        auto objects = f.makeObjects();
        int posts = 0;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::chatPinChanged, objects.get(), [&](const Notification &) { ++posts; });
        QSignalSpy pinned(objects->pin(), &ChatWindowPin::pinnedChanged);
        objects->pin()->toggle();
        QVERIFY(objects->pin()->isPinned());
        // The fallback is false, so true proves that toggle() stored the value.
        QVERIFY(UserSettings::instance().boolean(SettingsKeys::chatWindowPinned, false));
        objects->pin()->toggle();
        QVERIFY(!objects->pin()->isPinned());
        // One post and one signal for each toggle; a pin that also signalled on hearing its own
        // notification would exceed two.
        QCOMPARE(posts, 2);
        QCOMPARE(pinned.count(), 2);
    }
};

QTEST_MAIN(TestChatWindowPin)
#include "tst_ChatWindowPin.moc"

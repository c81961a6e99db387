#include "app/AppState.h"
#include "app/FocusRing.h"
#include "app/NotificationCenter.h"
#include "core/KeychainHelper.h"
#include "core/UserSettings.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/OnboardingWindows.h"
#include "persistence/AppDatabase.h"
#include "support/AccessibleTree.h"
#include "support/MachineOffers.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;
using Permission = PermissionProbe::Permission;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/onboarding/OnboardingView.qml");

struct SettableProbe : PermissionProbe {
    bool microphone = false;
    bool opens = true;
    bool isGranted(Permission permission) override { return permission != Permission::Microphone || microphone; }
    bool isRequired(Permission permission) override { return permission == Permission::Microphone; }
    bool requestAccess(Permission) override { return opens; }
};

// The wizard on a fresh home, shown offscreen.
struct ShownWizard {
    TestEnvironment env;
    AppState appState {std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db"))};
    SettableProbe *probe = new SettableProbe;
    OnboardingViewModel viewModel {&appState, std::unique_ptr<PermissionProbe>(probe)};
    ViewFixture view;

    ShownWizard()
    {
        viewModel.setTrayProbe([] { return true; });
    }

    bool show() { return view.load(kView, {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}); }
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    // A key press, then the end of the slide that a step change starts, as a user would wait.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view.window(), key, modifiers);
        QQuickItem *area = view.find(QStringLiteral("stepArea"));
        QVERIFY(waitUntil([&] { return !area->property("busy").toBool(); }));
        // Settled means drawn where it belongs, not merely present.
        auto *shown = area->property("currentItem").value<QQuickItem *>();
        QVERIFY(shown && shown->isVisible() && shown->opacity() == 1.0 && shown->x() == 0.0);
    }
    void mainButtonByKeyboard() { key(Qt::Key_Return, Qt::ControlModifier); }
    void grab(const QString &name)
    {
        QTest::qWait(100); // the dots' width animation
        view.grab(name);
    }
};

} // namespace

class TestOnboardingView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ViewFixture::usePalette(false); }

    void walkedByKeyboard_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void walkedByKeyboard()
    {
        QFETCH(bool, dark);
        ViewFixture::usePalette(dark);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        ShownWizard wizard;
        QVERIFY(wizard.show());
        QCOMPARE(wizard.view.text(QStringLiteral("stepName")), QStringLiteral("Welcome"));
        QVERIFY(!wizard.visible(QStringLiteral("backButton")));
        QCOMPARE(wizard.view.find(QStringLiteral("stepDot0"))->width(), 22.0);
        // The keys start at the main button, and the arrows still reach the wizard from it.
        QVERIFY(waitUntil([&] { return wizard.view.find(QStringLiteral("mainButton"))->hasActiveFocus(); }));
        wizard.key(Qt::Key_Left); // nothing before the first step
        QCOMPARE(wizard.viewModel.currentStep(), 0);
        wizard.grab(QStringLiteral("wizard-1-welcome") + suffix);

        wizard.mainButtonByKeyboard();
        QCOMPARE(wizard.view.text(QStringLiteral("stepName")), QStringLiteral("About You"));
        QCOMPARE(wizard.view.text(QStringLiteral("mainButton")), QStringLiteral("Skip"));
        // The step opens with the keys in its first field.
        QVERIFY(waitUntil([&] { return wizard.view.find(QStringLiteral("nameField"))->hasActiveFocus(); }));
        wizard.view.typeText(wizard.view.window(), QStringLiteral("Ada"));
        QCOMPARE(wizard.viewModel.userName(), QStringLiteral("Ada"));
        QCOMPARE(wizard.view.text(QStringLiteral("mainButton")), QStringLiteral("Continue"));
        wizard.key(Qt::Key_Left); // moves the text cursor, not the wizard
        wizard.key(Qt::Key_Left);
        wizard.key(Qt::Key_Left);
        wizard.key(Qt::Key_Left);
        QCOMPARE(wizard.viewModel.currentStep(), 1);
        wizard.grab(QStringLiteral("wizard-2-about-you") + suffix);

        wizard.mainButtonByKeyboard();
        QCOMPARE(wizard.view.text(QStringLiteral("stepName")), QStringLiteral("API Key"));
        QCOMPARE(wizard.view.text(QStringLiteral("mainButton")), QStringLiteral("Configure later"));
        QVERIFY(wizard.visible(QStringLiteral("footerHint")));
        QVERIFY(!wizard.view.find(QStringLiteral("saveKeyButton"))->isEnabled());
        QCOMPARE(wizard.view.find(QStringLiteral("keyField"))->property("echoMode").toInt(), 2); // masked
        // A click on the provider already chosen leaves it chosen.
        QQuickItem *anthropic = wizard.view.find(QStringLiteral("provider_anthropic"));
        QVERIFY(anthropic->property("checked").toBool());
        QVERIFY(wizard.view.click(anthropic));
        QVERIFY(anthropic->property("checked").toBool());
        QCOMPARE(wizard.viewModel.selectedProvider(), QStringLiteral("anthropic"));
        QVERIFY(wizard.view.click(QStringLiteral("keyField")));
        wizard.view.typeText(wizard.view.window(), QStringLiteral("sk-abc"));
        QVERIFY(wizard.view.find(QStringLiteral("saveKeyButton"))->isEnabled());
        QVERIFY(wizard.view.click(QStringLiteral("saveKeyButton")));
        QVERIFY(waitUntil([&] { return wizard.visible(QStringLiteral("keyHint")); }));
        QCOMPARE(wizard.view.text(QStringLiteral("keyHint")), QStringLiteral("Anthropic keys start with sk-ant-"));
        wizard.grab(QStringLiteral("wizard-3-api-key-hint") + suffix);
        QVERIFY(wizard.view.click(QStringLiteral("keyField")));
        wizard.view.typeText(wizard.view.window(), QStringLiteral("x"));
        QVERIFY(!wizard.visible(QStringLiteral("keyHint")));

        QVERIFY(wizard.view.click(QStringLiteral("provider_ollama")));
        QVERIFY(wizard.visible(QStringLiteral("ollamaNote")));
        // Nothing is left to configure: the page says what will be used.
        QCOMPARE(wizard.view.text(QStringLiteral("ollamaNote")),
            QStringLiteral("Ollama doesn't need an API key. Kestrune will use the Ollama server at "
                           "http://localhost:11434; make sure it's running there."));
        QCOMPARE(wizard.view.text(QStringLiteral("mainButton")), QStringLiteral("Continue"));
        QCOMPARE(wizard.view.text(QStringLiteral("footerHint")),
            QStringLiteral("You can change the address in Settings \u203A Model"));
        QVERIFY(!wizard.visible(QStringLiteral("keyField")));
        wizard.grab(QStringLiteral("wizard-3-ollama") + suffix);

        wizard.mainButtonByKeyboard();
        QCOMPARE(wizard.view.text(QStringLiteral("stepName")), QStringLiteral("Permissions"));
        // A screen reader reads the step's heading and explanation, and what each row asks for.
        const QStringList tree = accessibleTree(wizard.view.window());
        QStringList expected {QStringLiteral("Heading 'System Permissions'"),
            QStringLiteral("StaticText 'These allow Kestrune to work smoothly.\nYou can also grant them later in "
                           "Settings.'")};
        for (const QVariant &permission : wizard.viewModel.permissions())
            expected
                << QStringLiteral("StaticText '%1'").arg(permission.toMap().value(QStringLiteral("title")).toString());
        for (const QString &line : expected)
            QVERIFY2(tree.contains(line), qPrintable(line + QStringLiteral(" is not in:\n") + tree.join(u'\n')));
        QVERIFY(wizard.visible(QStringLiteral("grantedMark0")));
        QVERIFY(wizard.visible(QStringLiteral("grantedMark1")));
        QVERIFY(wizard.visible(QStringLiteral("grantButton2")));
        QVERIFY(!wizard.visible(QStringLiteral("grantFeedback2")));
        // Without a sound settings program to open, Grant tells the user, inside the window.
        wizard.probe->opens = false;
        QVERIFY(wizard.view.click(QStringLiteral("grantButton2")));
        QVERIFY(waitUntil([&] { return wizard.visible(QStringLiteral("grantFeedback2")); }));
        // The note's line wraps once the row has its width: checked once the layout has settled.
        QTRY_COMPARE(ViewFixture::itemsOutside(wizard.view.window()), QStringList());
        wizard.grab(QStringLiteral("wizard-4-permissions-no-microphone") + suffix);
        // A microphone appearing while the step is shown turns its row green within a second.
        wizard.probe->microphone = true;
        QVERIFY(waitUntil([&] { return wizard.visible(QStringLiteral("grantedMark2")); }, 2000));
        QVERIFY(!wizard.visible(QStringLiteral("grantButton2")));
        wizard.grab(QStringLiteral("wizard-4-permissions") + suffix);

        wizard.key(Qt::Key_Right);
        QCOMPARE(wizard.view.text(QStringLiteral("finishTitle")), QStringLiteral("You're all set, Ada!"));
        QVERIFY(wizard.view.text(QStringLiteral("finishSubtitle"))
                    .startsWith(QStringLiteral("Kestrune is running in your system tray.")));
        QCOMPARE(wizard.view.text(QStringLiteral("mainButton")), QStringLiteral("Open Kestrune"));
        wizard.key(Qt::Key_Right); // the right arrow never completes
        QCOMPARE(wizard.viewModel.currentStep(), 4);
        wizard.grab(QStringLiteral("wizard-5-ready") + suffix);

        int posts = 0;
        QObject context;
        NotificationCenter::defaultCenter().addObserver(
            NotificationCenter::onboardingComplete, &context, [&](const Notification &) { ++posts; });
        wizard.mainButtonByKeyboard();
        QCOMPARE(posts, 1);
        QCOMPARE(wizard.appState.selectedProviderId(), QStringLiteral("ollama"));
        QVERIFY(wizard.view.noWarnings());
    }

    // Against a keyring of its own: a pasted key with a trailing line break is saved trimmed.
    // The keyboard's ring on a filled (highlighted) button differs from its fill: the button
    // focused from the keyboard and the same button without the focus differ all round it.
    void focusRingOnFilledButton_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void focusRingOnFilledButton()
    {
        QFETCH(bool, dark);
        ViewFixture::usePalette(dark);
        ShownWizard wizard;
        QVERIFY(wizard.show());
        QQuickItem *button = wizard.view.find(QStringLiteral("mainButton"));
        QVERIFY(button->property("highlighted").toBool());
        // The keys given to it as Tab gives them.
        auto *root = qobject_cast<QQuickItem *>(wizard.view.window()->contentItem()->childItems().first());
        root->forceActiveFocus();
        button->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(waitUntil([&] { return ViewFixture::showsKeyboardFocus(button); }));
        const QRect box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).toRect();
        const QImage focused = wizard.view.window()->grabWindow();
        wizard.grab(QStringLiteral("focus-ring-focused") + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));

        root->forceActiveFocus();
        QVERIFY(waitUntil([&] { return FocusRing::ringed(wizard.view.window()) == nullptr; }));
        const QImage unfocused = wizard.view.window()->grabWindow();
        wizard.grab(
            QStringLiteral("focus-ring-unfocused") + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));

        const qreal ratio = focused.devicePixelRatio();
        const QRect pixels = QRectF(QPointF(box.topLeft()) * ratio, QSizeF(box.size()) * ratio).toRect();
        int differing = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QColor a = focused.pixelColor(x, y);
                const QColor b = unfocused.pixelColor(x, y);
                // Clearly different, not a shade off.
                if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 96)
                    ++differing;
            }
        }
        // At least once round the button's edge.
        const int perimeter = 2 * (pixels.width() + pixels.height());
        QVERIFY2(differing >= perimeter,
            qPrintable(QStringLiteral("%1 pixels differ, less than the %2 of one ring").arg(differing).arg(perimeter)));
    }

    // The about-you step by keyboard: Tab leaves the multi-line field without typing a tab, and
    // Return in a one-line field goes on as the main button does.
    void aboutYouByKeyboard()
    {
        ShownWizard wizard;
        wizard.viewModel.setCurrentStep(1);
        QVERIFY(wizard.show());
        QQuickItem *context = wizard.view.find(QStringLiteral("contextField"));
        QVERIFY(wizard.view.click(context));
        QVERIFY(context->hasActiveFocus());
        wizard.view.typeText(wizard.view.window(), QStringLiteral("vim"));
        QTest::keyClick(wizard.view.window(), Qt::Key_Tab);
        QVERIFY(!context->hasActiveFocus());
        QTest::keyClick(wizard.view.window(), Qt::Key_Backtab);
        QVERIFY(context->hasActiveFocus());
        QTest::keyClick(wizard.view.window(), Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(!context->hasActiveFocus());
        QCOMPARE(wizard.viewModel.userContext(), QStringLiteral("vim"));

        QVERIFY(wizard.view.click(QStringLiteral("nameField")));
        wizard.view.typeText(wizard.view.window(), QStringLiteral("Ada"));
        wizard.key(Qt::Key_Return);
        QCOMPARE(wizard.viewModel.currentStep(), 2);
        QCOMPARE(wizard.viewModel.userName(), QStringLiteral("Ada"));

        // The words on the provider step are in the tree: the note of a keyless provider and the
        // hint under the main button, with the step's name.
        QVERIFY(wizard.view.click(QStringLiteral("provider_ollama")));
        const QStringList tree = accessibleTree(wizard.view.window());
        for (const QString &line : {QStringLiteral("StaticText 'API Key'"),
                 QStringLiteral("StaticText '%1'").arg(wizard.view.text(QStringLiteral("ollamaNote"))),
                 QStringLiteral("StaticText 'You can change the address in Settings \u203A Model'")})
            QVERIFY2(tree.contains(line), qPrintable(line + QStringLiteral(" is not in:\n") + tree.join(u'\n')));
    }

    // The provider step as a screen reader meets it: the providers are radio buttons of which
    // exactly one is checked, whichever was clicked before; the arrows move the choice; the
    // masked key field is named by its label, not its prompt; the link the keys stop at reads
    // as a link; and no frame stands between the window and the step's controls.
    void providerStepAsAScreenReaderReadsIt()
    {
        ShownWizard wizard;
        wizard.viewModel.setCurrentStep(2);
        QVERIFY(wizard.show());
        QStringList providers;
        for (const QVariant &provider : wizard.viewModel.providers())
            providers << QStringLiteral("provider_") + provider.toMap().value(QStringLiteral("id")).toString();
        QVERIFY(providers.contains(QStringLiteral("provider_ollama")));
        const QString beforeOllama = providers.at(providers.indexOf(QStringLiteral("provider_ollama")) - 1);
        const auto checkedOnes = [&] {
            QStringList checked;
            for (const QString &name : providers) {
                QAccessibleInterface *button = QAccessible::queryAccessibleInterface(wizard.view.find(name));
                if (!button || button->role() != QAccessible::RadioButton)
                    return QStringList {name + QStringLiteral(" is no radio button")};
                if (button->state().checked)
                    checked << name;
            }
            return checked;
        };
        QCOMPARE(checkedOnes(), QStringList {QStringLiteral("provider_anthropic")});
        QVERIFY(wizard.view.click(QStringLiteral("provider_anthropic")));
        QVERIFY(wizard.view.click(QStringLiteral("provider_ollama")));
        QCOMPARE(checkedOnes(), QStringList {QStringLiteral("provider_ollama")});
        QTest::keyClick(wizard.view.window(), Qt::Key_Left);
        QCOMPARE(QStringLiteral("provider_") + wizard.viewModel.selectedProvider(), beforeOllama);
        QCOMPARE(wizard.viewModel.currentStep(), 2);
        QCOMPARE(checkedOnes(), QStringList {beforeOllama});
        QVERIFY(wizard.view.find(beforeOllama)->hasActiveFocus());
        QAccessibleInterface *group = QAccessible::queryAccessibleInterface(wizard.view.find(beforeOllama))->parent();
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("Provider"));

        QQuickItem *field = wizard.view.find(QStringLiteral("keyField"));
        QQmlProperty masked(field, QStringLiteral("Accessible.passwordEdit"), qmlContext(field));
        QVERIFY(masked.write(true)); // as Qt marks it while a screen reader runs
        QAccessibleInterface *key = QAccessible::queryAccessibleInterface(field);
        QVERIFY(key->state().passwordEdit);
        QCOMPARE(key->text(QAccessible::Name), QStringLiteral("API key"));

        QVERIFY(wizard.view.click(QStringLiteral("provider_anthropic")));
        QAccessibleInterface *link
            = QAccessible::queryAccessibleInterface(wizard.view.find(QStringLiteral("keyPageLink")));
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), wizard.viewModel.keyPageLabel());

        const QStringList tree = accessibleTree(wizard.view.window());
        for (const QString &line : tree)
            QVERIFY2(!line.startsWith(QStringLiteral("LayeredPane")), qPrintable(tree.join(u'\n')));
        QVERIFY2(wizard.view.noWarnings(), qPrintable(wizard.view.warnings().join(u'\n')));
    }

    void pastedKeySaved()
    {
        if (!PrivateKeyring::isInside()) {
            if (!PrivateKeyring::isAvailable())
                KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,
                    QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));
            QByteArray output;
            QVERIFY2(PrivateKeyring::run(QStringLiteral("pastedKeySaved"), &output), output.constData());
            return;
        }
        ShownWizard wizard;
        wizard.viewModel.setCurrentStep(2);
        QVERIFY(wizard.show());
        QVERIFY(wizard.view.click(QStringLiteral("keyField")));
        QGuiApplication::clipboard()->setText(QStringLiteral("sk-ant-api03-pasted\n"));
        wizard.key(Qt::Key_V, Qt::ControlModifier);
        QVERIFY(wizard.viewModel.canSave());
        // Saved by Return, the form going with the field that held the keys.
        wizard.key(Qt::Key_Return);
        QVERIFY(waitUntil([&] {
            return wizard.visible(QStringLiteral("keySubtitle")) && !wizard.visible(QStringLiteral("keyForm"));
        }));
        // The keys go on to Continue, and a screen reader is told the key was saved.
        QVERIFY(waitUntil([&] { return wizard.visible(QStringLiteral("keySavedNotice")); }));
        QCOMPARE(wizard.view.window()->activeFocusItem(), wizard.view.find(QStringLiteral("mainButton")));
        QAccessibleInterface *notice
            = QAccessible::queryAccessibleInterface(wizard.view.find(QStringLiteral("keySavedNotice")));
        QVERIFY(notice);
        QCOMPARE(notice->role(), QAccessible::Notification);
        QCOMPARE(notice->text(QAccessible::Name), QStringLiteral("API key saved to your keyring."));
        QCOMPARE(wizard.view.text(QStringLiteral("keySubtitle")), QStringLiteral("API key saved to your keyring."));
        QCOMPARE(wizard.view.text(QStringLiteral("mainButton")), QStringLiteral("Continue"));
        QVERIFY(!wizard.visible(QStringLiteral("footerHint")));
        QCOMPARE(KeychainHelper::load(QStringLiteral("anthropic_api_key")),
            std::optional<QString>(QStringLiteral("sk-ant-api03-pasted")));
        QVERIFY(wizard.viewModel.apiKey().isEmpty());
        wizard.grab(QStringLiteral("wizard-3-api-key-saved"));
        // The hidden field let go of the keys: typing reaches it no more, the arrow moves on.
        wizard.view.typeText(wizard.view.window(), QStringLiteral("zz"));
        QCOMPARE(wizard.view.find(QStringLiteral("keyField"))->property("text").toString(), QString());
        wizard.key(Qt::Key_Right);
        QCOMPARE(wizard.viewModel.currentStep(), 3);
    }

    // What the application shell shows: both windows load their view, titled and sized.
    void windowsFromTheFactory()
    {
        TestEnvironment env;
        AppState appState(std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db")));
        struct Expected {
            std::unique_ptr<QQuickView> window;
            QString title;
            QSize size;
        };
        Expected windows[] = {
            {std::unique_ptr<QQuickView>(OnboardingWindows::createOnboardingWindow(appState)),
                QStringLiteral("Welcome to Kestrune"), QSize(520, 520)},
            {std::unique_ptr<QQuickView>(OnboardingWindows::createTutorialWindow()),
                QStringLiteral("Kestrune Tutorial"), QSize(520, 460)},
        };
        for (const Expected &expected : windows) {
            QVERIFY2(expected.window->status() == QQuickView::Ready, qPrintable(expected.title));
            QVERIFY(expected.window->errors().isEmpty());
            QCOMPARE(expected.window->title(), expected.title);
            QCOMPARE(expected.window->size(), expected.size);
            QVERIFY(expected.window->flags() & Qt::WindowStaysOnTopHint);
            QVERIFY(expected.window->rootObject()->property("viewModel").value<QObject *>());
        }
    }
};

QTEST_MAIN(TestOnboardingView)
#include "tst_OnboardingView.moc"

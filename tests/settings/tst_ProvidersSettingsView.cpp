#include "app/AppState.h"
#include "core/Delay.h"
#include "core/KeychainHelper.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "persistence/AppDatabase.h"
#include "settings/ProvidersSettingsViewModel.h"
#include "support/SaidOutcome.h"
#include "support/MachineOffers.h"
#include "support/PrivateKeyring.h"
#include "support/TestEnvironment.h"
#include "support/ViewFixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString kView = QStringLiteral("qrc:/Kestrune/settings/ProvidersSettingsView.qml");

UserSettings &settings()
{
    return UserSettings::instance();
}

// The pane over its own state, shown offscreen as the settings window shows it.
struct ShownPane {
    TestEnvironment env;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ProvidersSettingsViewModel> model;
    ViewFixture view;

    ShownPane(const QString &provider, const QString &modelId)
    {
        settings().setValue(SettingsKeys::selectedProvider, provider);
        settings().setValue(SettingsKeys::selectedModel, modelId);
        state = std::make_unique<AppState>(std::make_shared<AppDatabase>(env.root() + QStringLiteral("/kestrune.db")));
        model = std::make_unique<ProvidersSettingsViewModel>(*state);
    }
    bool show()
    {
        QObject *root = view.load(kView,
            {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(model.get())},
                {QStringLiteral("paneVisible"), true}});
        return root && waitUntil([&] { return !model->loading(); });
    }
    bool visible(const QString &name) const
    {
        QQuickItem *item = view.find(name);
        return item && item->isVisible();
    }
    // Picks a row of a drop-down by clicking the box, then the row.
    bool pick(const QString &picker, int row)
    {
        if (!view.click(picker + QStringLiteral("Box")))
            return false;
        const QString rowName = picker + QStringLiteral("Row") + QString::number(row);
        // The list grows as its rows are made and the popup can move as it does: click once
        // it is open and its row stays put.
        QObject *popup = view.find(picker + QStringLiteral("Box"))->property("popup").value<QObject *>();
        QRectF last;
        QElapsedTimer still;
        if (!waitUntil([&] {
                QQuickItem *item = view.find(rowName);
                if (!popup || !popup->property("opened").toBool() || !item || !item->isVisible())
                    return false;
                const QRectF now = item->mapRectToScene(QRectF(QPointF(0, 0), item->size()));
                if (now != last || now.isEmpty()) {
                    last = now;
                    still.start();
                    return false;
                }
                return still.elapsed() >= 50;
            }))
            return false;
        return view.click(rowName);
    }
    void grab(const QString &name)
    {
        QTest::qWait(50);
        qInfo() << name << view.grab(name);
    }
};

#define IN_PRIVATE_KEYRING(function)                                                                                   \
    if (!PrivateKeyring::isInside()) {                                                                                 \
        if (!PrivateKeyring::isAvailable())                                                                            \
            KESTRUNE_SKIP_FOR_WANT_OF(MachineNeed::SetUpTools,                                                         \
                QStringLiteral("A private keyring needs dbus-run-session and gnome-keyring-daemon"));                  \
        QByteArray output;                                                                                             \
        QVERIFY2(PrivateKeyring::run(QStringLiteral(function), &output), output.constData());                          \
        return;                                                                                                        \
    }

} // namespace

class TestProvidersSettingsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        ViewFixture::usePalette(false);
        Delay::setScale(0.01);
    }
    void cleanup() { Delay::setScale(1.0); }

    // As a new user would: choose Groq, paste a key copied with its line break, save, come
    // back, remove it.
    void newUserSavesAndRemovesAKey()
    {
        IN_PRIVATE_KEYRING("newUserSavesAndRemovesAKey");
        const QString key = QStringLiteral("gsk_view_9b8c7d6e5f4a3b2c1d0e");
        ShownPane p(QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-6"));
        QVERIFY(p.show());
        QCOMPARE(p.view.text(QStringLiteral("providerKeyStatus")), QStringLiteral("Enter your API key above"));
        QVERIFY(!p.view.find(QStringLiteral("providerKeySave"))->isEnabled());

        QVERIFY(p.pick(QStringLiteral("providerPicker"), 3));
        QCOMPARE(p.state->selectedProviderId(), QStringLiteral("groq"));
        QCOMPARE(p.state->selectedModelId(), QStringLiteral("llama-3.3-70b-versatile"));
        QVERIFY(waitUntil([&] {
            return p.view.find(QStringLiteral("modelPickerBox"))->property("displayText").toString()
                == QStringLiteral("Llama 3.3 70B");
        }));

        QGuiApplication::clipboard()->setText(key + QStringLiteral("\n"));
        QQuickItem *field = p.view.find(QStringLiteral("providerKeyField"));
        field->forceActiveFocus();
        QTest::keyClick(p.view.window(), Qt::Key_V, Qt::ControlModifier);
        QVERIFY(p.model->keySection()->keyText().startsWith(key));
        QCOMPARE(p.view.text(QStringLiteral("providerKeyStatus")), QStringLiteral("Not saved yet"));
        QVERIFY(p.visible(QStringLiteral("providerKeyCopy")));
        QVERIFY(p.view.click(QStringLiteral("providerKeySave")));
        QVERIFY(waitUntil([&] { return !p.model->keySection()->busy(); }));
        QCOMPARE(KeychainHelper::load(QStringLiteral("groq_api_key")), key);
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(waitUntil([&] { return p.state->hasAPIKey(); }));
        // Said, and the keys on a control: Save, which had them, is off now.
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("Saved to your keyring")));
        QVERIFY(keysOnAControl(p.view.window()));

        // Settings shown again: only the ending.
        p.model->disappear();
        p.model->appear();
        QVERIFY(waitUntil([&] {
            return p.view.text(QStringLiteral("providerKeyStatus"))
                == QStringLiteral("Key stored in your keyring (ends in …1d0e)");
        }));
        QCOMPARE(field->property("text").toString(), QString());
        p.grab(QStringLiteral("model-groq-stored"));

        // Remove, then Cancel: the key stays.
        QVERIFY(p.view.click(QStringLiteral("providerKeyRemove")));
        QQuickWindow *alert = p.view.findWindow(QStringLiteral("providerKeyRemoveAlert"));
        QVERIFY(alert && waitUntil([&] { return alert->isVisible(); }));
        QCOMPARE(p.view.text(QStringLiteral("alertHeading"), alert), QStringLiteral("Remove the saved Groq API key?"));
        // The question opens with the keys on its safe button, once it is active.
        alert->requestActivate();
        QVERIFY(waitUntil([&] {
            return alert->activeFocusItem() && alert->activeFocusItem()->objectName() == QLatin1String("providerKeyRemoveCancel");
        }));
        p.grab(QStringLiteral("model-remove-alert"));
        qInfo() << "alert" << p.view.grab(QStringLiteral("model-remove-alert-window"), alert);
        QVERIFY(p.view.click(QStringLiteral("providerKeyRemoveCancel")));
        QVERIFY(!alert->isVisible());
        QCOMPARE(KeychainHelper::load(QStringLiteral("groq_api_key")), key);

        // Confirmed: gone, with its legacy copy, and the key status follows.
        settings().setValue(KeychainHelper::legacySettingsKey(QStringLiteral("groq_api_key")), key);
        QVERIFY(p.view.click(QStringLiteral("providerKeyRemove")));
        QVERIFY(waitUntil([&] { return alert->isVisible(); }));
        QVERIFY(p.view.click(QStringLiteral("providerKeyRemoveConfirm")));
        QVERIFY(waitUntil([&] { return !p.model->keySection()->hasStoredKey() && !p.model->keySection()->busy(); }));
        QCOMPARE(KeychainHelper::load(QStringLiteral("groq_api_key")), std::nullopt);
        QVERIFY(waitUntil([&] { return !p.state->hasAPIKey(); }));
        QVERIFY(!p.visible(QStringLiteral("providerKeyRemove")));
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("Removed from your keyring")));
        QVERIFY(keysOnAControl(p.view.window()));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    void anthropicWithStoredKey()
    {
        IN_PRIVATE_KEYRING("anthropicWithStoredKey");
        KeychainHelper::save(QStringLiteral("anthropic_api_key"), QStringLiteral("sk-ant-api03-pane-shot-7f3e"));
        ShownPane p(QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-6"));
        QVERIFY(p.show());
        QCOMPARE(p.view.text(QStringLiteral("providerKeyStatus")),
            QStringLiteral("Key stored in your keyring (ends in …7f3e)"));
        QCOMPARE(p.view.text(QStringLiteral("contextCaption")), QStringLiteral("200K context"));
        QCOMPARE(p.view.text(QStringLiteral("webSearchKeyStatus")), QStringLiteral("Enter your API key above"));
        QVERIFY(p.visible(QStringLiteral("providerKeyRemove")));
        QVERIFY(!p.visible(QStringLiteral("ollamaSection")));
        p.grab(QStringLiteral("model-anthropic"));
        ViewFixture::usePalette(true);
        p.grab(QStringLiteral("model-anthropic-dark"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    void ollama()
    {
        ShownPane p(QStringLiteral("ollama"), QStringLiteral("llama3"));
        QVERIFY(p.show());
        QVERIFY(p.visible(QStringLiteral("ollamaSection")));
        QVERIFY(!p.visible(QStringLiteral("providerKey")));
        QVERIFY(!p.visible(QStringLiteral("modelPicker")));
        QCOMPARE(p.view.find(QStringLiteral("modelNameField"))->property("text").toString(), QStringLiteral("llama3"));

        // The free model name is stored as it is typed.
        QQuickItem *name = p.view.find(QStringLiteral("modelNameField"));
        name->forceActiveFocus();
        QTest::keyClick(p.view.window(), Qt::Key_End);
        p.view.typeText(p.view.window(), QStringLiteral(":8b"));
        QCOMPARE(settings().string(SettingsKeys::selectedModel), QStringLiteral("llama3:8b"));

        // A refused address shows its error and keeps the field's trimmed text.
        QQuickItem *address = p.view.find(QStringLiteral("ollamaField"));
        address->setProperty("text", QStringLiteral("  localhost:11434 "));
        QMetaObject::invokeMethod(address, "textEdited");
        QVERIFY(p.view.click(QStringLiteral("ollamaSave")));
        QCOMPARE(p.view.text(QStringLiteral("ollamaError")),
            QStringLiteral("Please enter a valid URL (e.g. http://localhost:11434)"));
        QCOMPARE(address->property("text").toString(), QStringLiteral("localhost:11434"));
        QVERIFY(!settings().contains(SettingsKeys::ollamaURL));
        p.grab(QStringLiteral("model-ollama"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // A drop-down says its choice to a screen reader as its value and text, beside the label
    // that names it.
    void dropDownSaysItsChoice()
    {
        ShownPane p(QStringLiteral("ollama"), QStringLiteral("llama3"));
        QVERIFY(p.show());
        QAccessibleInterface *box
            = QAccessible::queryAccessibleInterface(p.view.find(QStringLiteral("providerPickerBox")));
        QVERIFY(box);
        QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Active Provider"));
        QCOMPARE(box->text(QAccessible::Value), QStringLiteral("Local (Ollama)"));
        QAccessibleTextInterface *text = box->textInterface();
        QVERIFY(text);
        QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("Local (Ollama)"));
        QVERIFY(p.pick(QStringLiteral("providerPicker"), 0));
        QVERIFY(waitUntil([&] { return box->text(QAccessible::Value) != QStringLiteral("Local (Ollama)"); }));
        QCOMPARE(box->text(QAccessible::Value), p.model->providerNames().value(0));
    }

    // A key typed and not saved is not lost when the pane goes (Settings closed by Escape): it
    // comes back, masked, with the status that says it is not saved, read with the field.
    void typedKeyKeptWhenThePaneGoes()
    {
        ShownPane p(QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-6"));
        QVERIFY(p.show());
        QQuickItem *field = p.view.find(QStringLiteral("providerKeyField"));
        field->forceActiveFocus();
        p.view.typeText(p.view.window(), QStringLiteral("sk-ant-typed"));
        QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Description),
            QStringLiteral("Not saved yet"));
        p.model->keySection()->setRevealed(true);
        p.model->disappear();
        QCOMPARE(p.model->keySection()->keyText(), QString());

        // Settings opened again: a new pane over the same application state.
        ProvidersSettingsViewModel again(*p.state);
        again.appear();
        QCOMPARE(again.keySection()->keyText(), QStringLiteral("sk-ant-typed"));
        QVERIFY(!again.keySection()->revealed());
        // And the pane shown again shows it masked, not saved.
        p.model->appear();
        QCOMPARE(field->property("text").toString(), QStringLiteral("sk-ant-typed"));
        QCOMPARE(field->property("echoMode").toInt(), 2); // masked
        QCOMPARE(p.view.text(QStringLiteral("providerKeyStatus")), QStringLiteral("Not saved yet"));

        // Emptied and left, it is gone for good.
        p.model->keySection()->setKeyText(QString());
        p.model->disappear();
        ProvidersSettingsViewModel later(*p.state);
        later.appear();
        QCOMPARE(later.keySection()->keyText(), QString());
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Return in an address field saves it as Save does; an address left edited is saved when
    // the pane goes, and one the save refuses stays with its reason when it comes back.
    void addressSavedByReturnAndOnLeaving()
    {
        // The "Saved" mark shows for its whole time: checked right after Return, it must not
        // have gone already on a slow machine.
        Delay::setScale(timeFactor());
        ShownPane p(QStringLiteral("ollama"), QStringLiteral("llama3"));
        QVERIFY(p.show());
        QQuickItem *address = p.view.find(QStringLiteral("ollamaField"));
        address->forceActiveFocus();
        QTest::keyClick(p.view.window(), Qt::Key_A, Qt::ControlModifier);
        p.view.typeText(p.view.window(), QStringLiteral("http://127.0.0.1:9123"));
        QVERIFY(!settings().contains(SettingsKeys::ollamaURL));
        QTest::keyClick(p.view.window(), Qt::Key_Return);
        QCOMPARE(settings().string(SettingsKeys::ollamaURL), QStringLiteral("http://127.0.0.1:9123"));
        QVERIFY(p.visible(QStringLiteral("ollamaSaved")));
        // The keys stay in the field, and a screen reader is told.
        QCOMPARE(p.view.window()->activeFocusItem(), address);
        QVERIFY(outcomeSaid(p.view.window(), QStringLiteral("Saved")));

        QTest::keyClick(p.view.window(), Qt::Key_A, Qt::ControlModifier);
        p.view.typeText(p.view.window(), QStringLiteral("http://127.0.0.1:9200"));
        p.model->disappear();
        QCOMPARE(settings().string(SettingsKeys::ollamaURL), QStringLiteral("http://127.0.0.1:9200"));

        p.model->appear();
        address->forceActiveFocus();
        QTest::keyClick(p.view.window(), Qt::Key_A, Qt::ControlModifier);
        p.view.typeText(p.view.window(), QStringLiteral("localhost:9300"));
        p.model->disappear();
        p.model->appear();
        QCOMPARE(settings().string(SettingsKeys::ollamaURL), QStringLiteral("http://127.0.0.1:9200"));
        QCOMPARE(address->property("text").toString(), QStringLiteral("localhost:9300"));
        QCOMPARE(p.view.text(QStringLiteral("ollamaError")),
            QStringLiteral("Please enter a valid URL (e.g. http://localhost:11434)"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // The masked key fields keep their names for a screen reader: the header each stands under,
    // never the prompt inside it. While one runs, Qt marks a masked field as a password field,
    // as done here, and then hides the name the view gives. The link under each, which the keys
    // stop at, reads as a link. A reader reading a field's text (its review, "say current line")
    // gets the mask shown, never the key typed.
    void maskedKeyFieldsAreNamedAndReadAsTheirMask()
    {
        ShownPane p(QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-6"));
        QVERIFY(p.show());
        const QList<std::pair<QString, QString>> fields {
            {QStringLiteral("providerKeyField"), QStringLiteral("Anthropic API Key")},
            {QStringLiteral("webSearchKeyField"), QStringLiteral("Web Search")}};
        for (const QString &link : {QStringLiteral("providerKeyLink"), QStringLiteral("webSearchKeyLink")}) {
            QQuickItem *item = p.view.find(link);
            QVERIFY2(item, qPrintable(link));
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            QVERIFY(accessible);
            QCOMPARE(accessible->role(), QAccessible::Link);
            QVERIFY(accessible->actionInterface());
            QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        for (const auto &[name, expected] : fields) {
            QQuickItem *field = p.view.find(name);
            QVERIFY2(field, qPrintable(name));
            QQmlProperty masked(field, QStringLiteral("Accessible.passwordEdit"), qmlContext(field));
            QVERIFY(masked.write(true));
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
            QVERIFY(accessible);
            QCOMPARE(accessible->role(), QAccessible::EditableText);
            QVERIFY(accessible->state().passwordEdit);
            QCOMPARE(accessible->text(QAccessible::Name), expected);

            field->forceActiveFocus();
            p.view.typeText(p.view.window(), QStringLiteral("sk-typed-secret"));
            QCOMPARE(field->property("text").toString(), QStringLiteral("sk-typed-secret"));
            const QString shown = field->property("displayText").toString();
            QCOMPARE(shown.size(), 15);
            QAccessibleTextInterface *text = accessible->textInterface();
            QVERIFY(text);
            int start = -1;
            int end = -1;
            const QStringList read {text->text(0, text->characterCount()), accessible->text(QAccessible::Value),
                text->textAtOffset(3, QAccessible::LineBoundary, &start, &end),
                text->textAtOffset(3, QAccessible::WordBoundary, &start, &end),
                text->textBeforeOffset(9, QAccessible::WordBoundary, &start, &end),
                text->textAfterOffset(0, QAccessible::CharBoundary, &start, &end)};
            for (const QString &words : read)
                QVERIFY2(!words.contains(QLatin1String("sk")) && !words.contains(QLatin1String("secret")),
                    qPrintable(name + QStringLiteral(" read aloud as: ") + read.join(u'|')));
            QCOMPARE(read.at(0), shown);
            QCOMPARE(read.at(2), shown);
        }
        QVERIFY(!p.model->keySection()->placeholder().isEmpty());
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    void zunfa()
    {
        ShownPane p(QStringLiteral("zunfa"), QStringLiteral("apple-foundationmodel"));
        QVERIFY(p.show());
        QVERIFY(p.visible(QStringLiteral("zunfaSection")));
        QCOMPARE(p.view.find(QStringLiteral("zunfaField"))->property("text").toString(),
            QStringLiteral("http://localhost:11435"));
        QCOMPARE(p.view.find(QStringLiteral("modelPickerBox"))->property("displayText").toString(),
            QStringLiteral("Zunfa server model (~3B)"));
        QCOMPARE(p.view.text(QStringLiteral("contextCaption")), QStringLiteral("4K context"));
        // The mark shows without moving what lies below it, where the pointer goes next.
        QQuickItem *below = p.view.find(QStringLiteral("zunfaWarning"));
        p.view.window()->grabWindow();
        const QPointF before = below->mapToScene(QPointF(0, 0));
        QVERIFY(p.view.click(QStringLiteral("zunfaSave")));
        QVERIFY(p.visible(QStringLiteral("zunfaSaved")));
        p.view.window()->grabWindow(); // lays the pane out again
        QCOMPARE(below->mapToScene(QPointF(0, 0)), before);
        QCOMPARE(settings().string(SettingsKeys::zunfaURL), QStringLiteral("http://localhost:11435"));
        p.grab(QStringLiteral("model-zunfa"));
        QVERIFY(waitUntil([&] { return !p.visible(QStringLiteral("zunfaSaved")); }));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // Shown by the settings window, the pane makes its own view model over the shared state.
    void makesItsOwnViewModel()
    {
        TestEnvironment env;
        settings().setValue(SettingsKeys::selectedProvider, QStringLiteral("xai"));
        ViewFixture view;
        QObject *root = view.load(kView, {{QStringLiteral("paneVisible"), true}});
        QVERIFY(root);
        QVERIFY(root->property("viewModel").value<QObject *>());
        QVERIFY(
            waitUntil([&] { return !root->property("viewModel").value<QObject *>()->property("loading").toBool(); }));
        QCOMPARE(view.find(QStringLiteral("providerPickerBox"))->property("displayText").toString(),
            QStringLiteral("xAI (Grok)"));
        root->setProperty("paneVisible", false);
        QVERIFY2(view.noWarnings(), qPrintable(view.warnings().join(u'\n')));
    }

    // A screen reader reads each row of the Active Provider list, and of the model list, by its
    // words, and hears which one is selected.
    void listRowsAreNamedForAScreenReader()
    {
        ShownPane p(QStringLiteral("zunfa"), QStringLiteral("apple-foundationmodel"));
        QVERIFY(p.show());
        const auto accessible
            = [&](const QString &name) { return QAccessible::queryAccessibleInterface(p.view.find(name)); };
        QVERIFY(p.view.click(QStringLiteral("providerPickerBox")));
        const QStringList names = p.model->providerNames();
        QVERIFY(names.size() >= 11);
        QVERIFY(waitUntil([&] {
            QQuickItem *last = p.view.find(QStringLiteral("providerPickerRow") + QString::number(names.size() - 1));
            return last && last->isVisible();
        }));
        // The open list makes only the rows it shows: each is scrolled into view in turn.
        QObject *list = p.view.find(QStringLiteral("providerPickerBox"))
                            ->property("popup")
                            .value<QObject *>()
                            ->property("contentItem")
                            .value<QObject *>();
        QVERIFY(list);
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString rowName = QStringLiteral("providerPickerRow") + QString::number(i);
            constexpr int contain = 4; // ListView.Contain
            QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, int(i)), Q_ARG(int, contain)));
            QVERIFY(waitUntil([&] { return p.view.find(rowName) != nullptr; }));
            QAccessibleInterface *row = accessible(rowName);
            QCOMPARE(row ? row->text(QAccessible::Name) : QString(), names.at(i));
            QCOMPARE(row->role(), QAccessible::ListItem);
            QCOMPARE(row->state().selected, names.at(i) == QStringLiteral("Zunfa Local Server (zunfa)"));
        }
        QTest::keyClick(p.view.window(), Qt::Key_Escape);

        settings().setValue(SettingsKeys::selectedProvider, QStringLiteral("openai"));
        settings().setValue(SettingsKeys::selectedModel, QStringLiteral("o3"));
        QVERIFY(p.view.click(QStringLiteral("modelPickerBox")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("modelPickerRow5")); }));
        QCOMPARE(accessible(QStringLiteral("modelPickerRow5"))->text(QAccessible::Name), QStringLiteral("Codex mini"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }

    // A choice written straight into the settings (a chat window's) shows at once; an unknown
    // provider selects nothing and shows the first key section.
    void storedChoiceShowsAtOnce()
    {
        ShownPane p(QStringLiteral("openai"), QStringLiteral("gpt-4.1"));
        QVERIFY(p.show());
        QCOMPARE(p.view.find(QStringLiteral("providerPickerBox"))->property("displayText").toString(),
            QStringLiteral("OpenAI (GPT)"));
        settings().setValue(SettingsKeys::selectedProvider, QStringLiteral("mystery"));
        settings().setValue(SettingsKeys::selectedModel, QStringLiteral("qwen2.5:7b"));
        QCOMPARE(p.view.find(QStringLiteral("providerPickerBox"))->property("displayText").toString(), QString());
        QVERIFY(p.visible(QStringLiteral("providerKey")));
        QCOMPARE(p.model->keySection()->header(), QStringLiteral("Anthropic API Key"));
        QVERIFY(!p.visible(QStringLiteral("modelPicker")));
        QVERIFY(!p.visible(QStringLiteral("modelNameField")));
        QCOMPARE(p.view.text(QStringLiteral("contextCaption")), QStringLiteral("128K context"));

        settings().setValue(SettingsKeys::selectedProvider, QStringLiteral("openai"));
        settings().setValue(SettingsKeys::selectedModel, QStringLiteral("o3"));
        QCOMPARE(
            p.view.find(QStringLiteral("modelPickerBox"))->property("displayText").toString(), QStringLiteral("o3"));

        // The open list: dividers between the groups, not choosable.
        QVERIFY(p.view.click(QStringLiteral("modelPickerBox")));
        QVERIFY(waitUntil([&] { return p.visible(QStringLiteral("modelPickerRow3")); }));
        QVERIFY(!p.view.find(QStringLiteral("modelPickerRow3"))->isEnabled());
        QVERIFY(p.view.find(QStringLiteral("modelPickerRow4"))->isEnabled());
        p.grab(QStringLiteral("model-openai-list"));
        QVERIFY(p.view.click(QStringLiteral("modelPickerRow5")));
        QCOMPARE(p.state->selectedModelId(), QStringLiteral("codex-mini-latest"));
        QCOMPARE(p.view.find(QStringLiteral("modelPickerBox"))->property("displayText").toString(),
            QStringLiteral("Codex mini"));
        QCOMPARE(p.view.text(QStringLiteral("contextCaption")), QStringLiteral("256K context"));
        QVERIFY2(p.view.noWarnings(), qPrintable(p.view.warnings().join(u'\n')));
    }
};

QTEST_MAIN(TestProvidersSettingsView)
#include "tst_ProvidersSettingsView.moc"

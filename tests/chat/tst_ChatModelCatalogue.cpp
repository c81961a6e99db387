/*
 * Checks how model ids become labels, which sections the model menu offers, and how a choice in
 * one window spreads. A choice goes through the menu object into the user settings, and the view
 * models and menus of the open windows then follow those settings. The tests therefore make a
 * choice in one window and compare the stored values, the checked rows and the labels of two
 * windows. Labels are derived from the id alone, so they also exist for models that the catalogue
 * does not list.
 */
#include "chat/ChatModelCatalogue.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"
#include "support/ChatWindowFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The display names of the checked rows, with their section.
QStringList checkedRows(const ChatViewModel &vm)
{
    // The menu is a flat list in which a header row names the section of the rows after it, so the
    // last header is carried along. A checked row comes out as "OpenAI/GPT-4.1 mini". The whole
    // list is gathered, so a second checked row by mistake would show up.
    QStringList checked;
    QString section;
    for (const QVariant &item : ChatModelCatalogue::menuItems(vm.currentProviderId(), vm.currentModelId())) {
        const QVariantMap map = item.toMap();
        if (map.value(QStringLiteral("kind")) == QStringLiteral("header"))
            section = map.value(QStringLiteral("title")).toString();
        else if (map.value(QStringLiteral("selected")).toBool())
            checked.append(section + u'/' + map.value(QStringLiteral("title")).toString());
    }
    return checked;
}

} // namespace

class TestChatModelCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modelLabel_data()
    {
        QTest::addColumn<QString>("modelId");
        QTest::addColumn<QString>("label");
        // The "claude-" prefix is dropped, the rest is split at the dashes, and the pieces are
        // capitalised and joined with spaces. The dash between 4 and 6 thus becomes a space, not a
        // dot.
        QTest::newRow("sonnet") << "claude-sonnet-4-6"
                                << "Sonnet 4 6";
        // A last piece of exactly eight digits is taken for a date and left out; the seven-digit
        // and nine-digit rows below mark the limits.
        QTest::newRow("dated haiku") << "claude-haiku-4-5-20251001"
                                     << "Haiku 4 5";
        // "gpt" becomes capitals throughout, unlike other words, which get just a first capital.
        // Dots do not split, so "4.1" stays in one piece.
        QTest::newRow("gpt") << "gpt-4.1-mini"
                             << "GPT 4.1 Mini";
        QTest::newRow("o4") << "o4-mini"
                            << "O4 Mini";
        QTest::newRow("gemini") << "gemini-2.5-pro"
                                << "Gemini 2.5 Pro";
        // Slashes do not split either: the whole path up to "llama" is one piece and gets a single
        // capital.
        QTest::newRow("fireworks path") << "accounts/fireworks/models/llama-v3p3-70b-instruct"
                                        << "Accounts/fireworks/models/llama V3p3 70b Instruct";
        QTest::newRow("date not at the end") << "claude-opus-4-20250514-x"
                                             << "Opus 4 20250514 X";
        QTest::newRow("seven digits stay") << "m-1234567"
                                           << "M 1234567";
        QTest::newRow("nine digits stay") << "m-123456789"
                                          << "M 123456789";
        QTest::newRow("empty pieces") << "-a--b-"
                                      << "A B";
        QTest::newRow("only the prefix") << "claude-"
                                         << "";
        // Arabic-Indic digits are digits too.
        QTest::newRow("other digits") << QString::fromUtf8("x-\u0662\u0660\u0662\u0665\u0660\u0661\u0660\u0661") << "X";
        QTest::newRow("accented first letter")
            << QString::fromUtf8("\u00e9t\u00e9-mod\u00e8le") << QString::fromUtf8("\u00c9t\u00e9 Mod\u00e8le");
    }
    void modelLabel()
    {
        QFETCH(QString, modelId);
        QFETCH(QString, label);
        QCOMPARE(ChatModelCatalogue::modelLabel(modelId), label);
    }

    void tenSectionsInOrder()
    {
        // The id passed in is the current model. It turns up as the model of the Ollama row, which
        // has no fixed model of its own.
        const QList<ChatModelCatalogue::Section> sections = ChatModelCatalogue::sections(QStringLiteral("llama3.2"));
        QStringList titles;
        int dividers = 0;
        for (const auto &section : sections) {
            titles.append(section.title);
            // Dividers sit among the entries of a section, so code that walks the entries must
            // expect rows that are not models. Each one adds 1 to the count.
            for (const auto &entry : section.entries)
                dividers += entry.isDivider();
        }
        QCOMPARE(titles,
            QStringList({"Anthropic", "OpenAI", "Google Gemini", "Groq", "xAI", "Mistral", "DeepSeek", "Alibaba Qwen",
                "Fireworks AI", "Ollama"}));
        QCOMPARE(dividers, 4);
        QCOMPARE(sections.last().entries.first().modelId, QStringLiteral("llama3.2"));
        QCOMPARE(sections.last().entries.first().displayName, QStringLiteral("Ollama (local)"));
    }

    void choosingStoresAndChecks_data()
    {
        QTest::addColumn<QString>("provider"); // what is stored first; empty: nothing stored
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("chooseProvider"); // empty: no choice
        QTest::addColumn<QString>("chooseModel");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("label");
        // With nothing stored the defaults apply. The row shows the catalogue's name, "Claude
        // Sonnet 4.6", while the label is worked out from the id and reads "Sonnet 4 6".
        QTest::newRow("nothing stored") << ""
                                        << ""
                                        << ""
                                        << "" << QStringList {"Anthropic/Claude Sonnet 4.6"} << "Sonnet 4 6";
        QTest::newRow("GPT-4.1 mini") << ""
                                      << ""
                                      << "openai"
                                      << "gpt-4.1-mini" << QStringList {"OpenAI/GPT-4.1 mini"} << "GPT 4.1 Mini";
        // The Ollama row takes whatever model id comes with it, so a Claude id can end up stored
        // under ollama, and the row is still the checked one.
        QTest::newRow("Ollama keeps the model")
            << ""
            << ""
            << "ollama"
            << "claude-sonnet-4-6" << QStringList {"Ollama/Ollama (local)"} << "Sonnet 4 6";
        // The provider is known but no row has this id, so nothing is checked, while the label
        // still comes from the id: "Custom 9".
        QTest::newRow("unknown id") << "anthropic"
                                    << "claude-custom-9"
                                    << ""
                                    << "" << QStringList {} << "Custom 9";
        QTest::newRow("unknown id under ollama") << "ollama"
                                                 << "qwen2.5:7b"
                                                 << ""
                                                 << "" << QStringList {"Ollama/Ollama (local)"} << "Qwen2.5:7b";
        // A model id from the Anthropic section is not enough for a check mark: the provider must
        // match too, and this one has no section.
        QTest::newRow("zunfa checks nothing") << "zunfa"
                                              << "claude-sonnet-4-6"
                                              << ""
                                              << "" << QStringList {} << "Sonnet 4 6";
        QTest::newRow("same name, other provider")
            << ""
            << ""
            << "fireworks"
            << "accounts/fireworks/models/llama-v3p3-70b-instruct" << QStringList {"Fireworks AI/Llama 3.3 70B"}
            << "Accounts/fireworks/models/llama V3p3 70b Instruct";
    }
    void choosingStoresAndChecks()
    {
        QFETCH(QString, provider);
        QFETCH(QString, model);
        QFETCH(QString, chooseProvider);
        QFETCH(QString, chooseModel);
        QFETCH(QStringList, checked);
        QFETCH(QString, label);
        ChatWindowFixture f;
        UserSettings &settings = UserSettings::instance();
        // The settings are written before the windows are made, so these values are what the
        // windows find at the start. A row with an empty provider leaves both settings unset.
        if (!provider.isEmpty()) {
            settings.setValue(SettingsKeys::selectedProvider, provider);
            settings.setValue(SettingsKeys::selectedModel, model);
        }
        auto objects = f.makeObjects();
        // It is created before the choice is made, so it cannot simply read the new values while
        // starting up; it has to notice the change.
        auto other = f.makeObjects(); // a second window follows the first
        if (!chooseProvider.isEmpty()) {
            objects->modelMenu()->select(chooseProvider, chooseModel);
            QCOMPARE(settings.string(SettingsKeys::selectedProvider), chooseProvider);
            QCOMPARE(settings.string(SettingsKeys::selectedModel), chooseModel);
        }
        QCOMPARE(checkedRows(*objects->viewModel()), checked);
        QCOMPARE(checkedRows(*other->viewModel()), checked);
        QCOMPARE(objects->modelMenu()->label(), label);
        QCOMPARE(other->modelMenu()->label(), label);
    }

    void choosingTheCheckedRowNotifiesNothing()
    {
        ChatWindowFixture f;
        auto objects = f.makeObjects();
        objects->modelMenu()->select(QStringLiteral("openai"), QStringLiteral("o3"));
        // The spies are set up after the first choice, so the signals from that one are not
        // counted.
        QSignalSpy provider(objects->viewModel(), &ChatViewModel::currentProviderIdChanged);
        QSignalSpy model(objects->viewModel(), &ChatViewModel::currentModelIdChanged);
        QSignalSpy menu(objects->modelMenu(), &ChatModelMenu::changed);
        objects->modelMenu()->select(QStringLiteral("openai"), QStringLiteral("o3"));
        // Counts cannot be negative, so a sum of 0 means that none of the three signals was sent.
        QCOMPARE(provider.count() + model.count() + menu.count(), 0);
        // Switching only the provider tells only the provider's observers.
        objects->modelMenu()->select(QStringLiteral("ollama"), QStringLiteral("o3"));
        // The model "o3" is the same before and after, so just the provider's signal may fire, and
        // once.
        QCOMPARE(provider.count(), 1);
        QCOMPARE(model.count(), 0);
    }
};

// The view models and menus are used without a window, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestChatModelCatalogue)
#include "tst_ChatModelCatalogue.moc"

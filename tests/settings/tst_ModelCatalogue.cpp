/*
 * Pins the model lists offered for each provider and the context size shown beside a model, as
 * tables of literal expectations. `entries` turns a provider id into rows, some of them dividers
 * without text, and `contextWindowLabel` turns a model id into a caption or nothing. The two are
 * checked apart and then tied together by a count, so a model added to a list also calls for a row
 * in the caption table. The lookups are static and keep nothing between tests.
 */
#include "settings/ModelCatalogue.h"

#include <QTest>

using namespace kestrune;

class TestModelCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Divider positions are rows of the full list, dividers included, while the model count leaves
    // them out. For anthropic, 6 models and a divider at row 3 make 7 rows: models at 0 to 2 and
    // at 4 to 6. For openai, 12 models and 4 dividers make 16 rows, in groups of 3, 2, 3, 2 and 2.
    void lists_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<int>("models");
        QTest::addColumn<QList<int>>("dividerRows");
        QTest::addColumn<QString>("firstId");
        QTest::addColumn<QString>("lastId");
        QTest::newRow("anthropic") << "anthropic" << 6 << QList<int> {3} << "claude-opus-4-6"
                                   << "claude-sonnet-4-20250514";
        QTest::newRow("openai") << "openai" << 12 << QList<int> {3, 6, 10, 13} << "gpt-5.4"
                                << "gpt-4o-mini";
        QTest::newRow("gemini") << "gemini" << 5 << QList<int> {3} << "gemini-2.5-pro"
                                << "gemini-1.5-flash";
        QTest::newRow("groq") << "groq" << 4 << QList<int> {} << "llama-3.3-70b-versatile"
                              << "gemma2-9b-it";
        QTest::newRow("xai") << "xai" << 4 << QList<int> {} << "grok-3"
                             << "grok-2";
        QTest::newRow("mistral") << "mistral" << 4 << QList<int> {} << "mistral-large-latest"
                                 << "open-mistral-nemo";
        QTest::newRow("deepseek") << "deepseek" << 2 << QList<int> {} << "deepseek-chat"
                                  << "deepseek-reasoner";
        QTest::newRow("qwen") << "qwen" << 5 << QList<int> {} << "qwen-plus"
                              << "qwen3-32b";
        QTest::newRow("fireworks") << "fireworks" << 4 << QList<int> {}
                                   << "accounts/fireworks/models/llama-v3p3-70b-instruct"
                                   << "accounts/fireworks/models/llama-v3p1-405b-instruct";
        QTest::newRow("zunfa") << "zunfa" << 1 << QList<int> {} << "apple-foundationmodel"
                               << "apple-foundationmodel";
        // A provider whose model is typed by hand has an empty list, the same answer as for an
        // unknown one, so callers cannot tell the two apart by the list.
        QTest::newRow("ollama: free text") << "ollama" << 0 << QList<int> {} << ""
                                           << "";
        // The id is known in lower case only: the capital A makes it unknown, and the lookup
        // answers with an empty list, not an error.
        QTest::newRow("unknown") << "Anthropic" << 0 << QList<int> {} << ""
                                 << "";
    }

    // Splits the rows into dividers and models in one pass, then compares each part with the
    // table. Keeping the row number of each divider catches one that moved even when the number of
    // dividers is unchanged.
    void lists()
    {
        QFETCH(QString, provider);
        QFETCH(int, models);
        QFETCH(QList<int>, dividerRows);
        QFETCH(QString, firstId);
        QFETCH(QString, lastId);
        const QList<ModelCatalogue::Entry> entries = ModelCatalogue::entries(provider);
        QList<int> dividers;
        QStringList ids, names;
        for (int row = 0; row < entries.size(); ++row) {
            const ModelCatalogue::Entry &entry = entries.at(row);
            if (entry.isSeparator) {
                dividers.append(row);
                // A divider must carry no id and no name, so that nothing could be stored if its
                // row were taken for a model.
                QVERIFY(entry.modelId.isEmpty() && entry.displayName.isEmpty());
                continue;
            }
            ids.append(entry.modelId);
            names.append(entry.displayName);
        }
        QCOMPARE(ids.size(), models);
        QCOMPARE(dividers, dividerRows);
        // `value(0)` gives an empty text for an empty list, which is what the rows without models
        // expect. `last()` must not be called on an empty list, hence the condition on the next
        // line.
        QCOMPARE(ids.value(0), firstId);
        QCOMPARE(ids.isEmpty() ? QString() : ids.last(), lastId);
        // Unique within one list, both ways.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
    }

    // Row 5 counts the divider at row 3, so this is the fifth model, not the sixth. The display
    // name goes first in the initializer; swapping the two texts would still compile.
    void displayNameIsNotTheId()
    {
        const QList<ModelCatalogue::Entry> openai = ModelCatalogue::entries(QStringLiteral("openai"));
        QCOMPARE(
            openai.at(5), (ModelCatalogue::Entry {QStringLiteral("Codex mini"), QStringLiteral("codex-mini-latest")}));
    }

    // The expected captions are spelled out here and not taken from the catalogue, so a changed
    // rule shows up as a failing row. Listed models come first, provider by provider in the order
    // of the lists, then ids that no list contains.
    void captions_data()
    {
        QTest::addColumn<QString>("modelId");
        QTest::addColumn<QString>("caption"); // empty: none

        const char *const k200 = "200K context";
        const char *const k256 = "256K context";
        const char *const k128 = "128K context";
        const char *const k1M = "1M context";
        const char *const k131 = "131K context";
        const char *const k64 = "64K context";
        // An empty caption stands for "no label": the llama, mixtral and gemma ids have none, so
        // the caller has to cope with a missing label even for a listed model. The fireworks ids
        // show that a leading path does not hide the family: qwen3-235b-a22b gets 128K with and
        // without it. The ids after the lists show that qwen2.5:7b and o3-local are labelled by
        // how they begin, while apple-foundationmodel needs an exact match and GPT-5 fails on its
        // case.
        const struct {
            const char *id;
            const char *caption;
        } rows[] = {
            {"claude-opus-4-6", k200},
            {"claude-sonnet-4-6", k200},
            {"claude-haiku-4-5-20251001", k200},
            {"claude-sonnet-4-5-20250929", k200},
            {"claude-opus-4-20250514", k200},
            {"claude-sonnet-4-20250514", k200},
            {"gpt-5.4", k256},
            {"gpt-5", k256},
            {"gpt-5-mini", k256},
            {"gpt-5.3-codex", k256},
            {"codex-mini-latest", k256},
            {"gpt-4.1", k1M},
            {"gpt-4.1-mini", k1M},
            {"gpt-4.1-nano", k1M},
            {"o3", k200},
            {"o4-mini", k200},
            {"gpt-4o", k128},
            {"gpt-4o-mini", k128},
            {"gemini-2.5-pro", k1M},
            {"gemini-2.5-flash", k1M},
            {"gemini-2.0-flash", k1M},
            {"gemini-1.5-pro", k1M},
            {"gemini-1.5-flash", k1M},
            {"llama-3.3-70b-versatile", ""},
            {"llama-3.1-8b-instant", ""},
            {"mixtral-8x7b-32768", ""},
            {"gemma2-9b-it", ""},
            {"grok-3", k131},
            {"grok-3-mini", k131},
            {"grok-3-fast", k131},
            {"grok-2", k131},
            {"mistral-large-latest", k128},
            {"mistral-small-latest", "32K context"},
            {"codestral-latest", k256},
            {"open-mistral-nemo", k128},
            {"deepseek-chat", k64},
            {"deepseek-reasoner", k64},
            {"qwen-plus", k128},
            {"qwen-max", k128},
            {"qwen-turbo", k128},
            {"qwen3-235b-a22b", k128},
            {"qwen3-32b", k128},
            {"accounts/fireworks/models/llama-v3p3-70b-instruct", ""},
            {"accounts/fireworks/models/deepseek-r1", k64},
            {"accounts/fireworks/models/qwen3-235b-a22b", k128},
            {"accounts/fireworks/models/llama-v3p1-405b-instruct", ""},
            {"apple-foundationmodel", "4K context"},
            // Outside the lists.
            {"", ""},
            {"GPT-5", ""},
            {"qwen2.5:7b", k128},
            {"deepseek-r1:8b", k64},
            {"o3-local", k200},
            {"llama3", ""},
            {"apple-foundationmodel-x", ""},
        };
        // The id doubles as the row name in the test output, and the empty id gets a readable one
        // in its place.
        for (const auto &row : rows)
            QTest::newRow(*row.id ? row.id : "(empty)") << QString::fromUtf8(row.id) << QString::fromUtf8(row.caption);
    }

    void captions()
    {
        QFETCH(QString, modelId);
        QFETCH(QString, caption);
        const std::optional<QString> label = ModelCatalogue::contextWindowLabel(modelId);
        QCOMPARE(label.value_or(QString()), caption);
        // The comparison above treats no label and an empty label alike. This one separates them:
        // an unknown model must give no value at all, never an empty caption.
        QCOMPARE(label.has_value(), !caption.isEmpty());
    }

    // The caption table above names every listed model: none was added without its caption row.
    void captionTableCoversTheLists()
    {
        // The ten providers with a fixed list. One added to the catalogue has to be added here
        // too, or its models are not counted; ollama is left out because it lists none.
        const QStringList providers {QStringLiteral("anthropic"), QStringLiteral("openai"), QStringLiteral("gemini"),
            QStringLiteral("groq"), QStringLiteral("xai"), QStringLiteral("mistral"), QStringLiteral("deepseek"),
            QStringLiteral("qwen"), QStringLiteral("fireworks"), QStringLiteral("zunfa")};
        int models = 0;
        for (const QString &provider : providers) {
            for (const ModelCatalogue::Entry &entry : ModelCatalogue::entries(provider))
                models += entry.isSeparator ? 0 : 1;
        }
        // 6 + 12 + 5 + 4 + 4 + 4 + 2 + 5 + 4 + 1, in the order of the providers above, with
        // dividers counted as 0. Adding a model means adding its caption row, raising this number
        // and raising the provider's count in `lists_data`.
        QCOMPARE(models, 47); // the rows of captions_data above before "Outside the lists"
    }
};

// Only text and lists are compared, so the test runs with a core application and no display.
QTEST_GUILESS_MAIN(TestModelCatalogue)
#include "tst_ModelCatalogue.moc"

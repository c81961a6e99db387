/*
 * Answers two independent questions from constant tables: which models to list for a provider, and
 * which context size to show for a model id. entries() picks a table by provider id and
 * toEntries() converts its rows. contextWindowLabel() tries the caption rules from the top and
 * stops at the first that matches. It never looks at the model tables, so it also works for an id
 * that is not listed, and a model added to a table gets a caption only if some rule fits its id.
 */
#include "settings/ModelCatalogue.h"

namespace kestrune::ModelCatalogue {

namespace {

// Both pointers are null in a divider; otherwise both point to zero-terminated UTF-16 literals,
// which live as long as the program.
struct Row {
    const char16_t *displayName; // nullptr: a divider
    const char16_t *modelId;
};

constexpr Row kDivider {nullptr, nullptr};

// The order of the rows is the order of the returned list, here and in the other tables.
constexpr Row kAnthropic[] = {
    {u"Claude Opus 4.6", u"claude-opus-4-6"},
    {u"Claude Sonnet 4.6", u"claude-sonnet-4-6"},
    {u"Claude Haiku 4.5", u"claude-haiku-4-5-20251001"},
    kDivider,
    {u"Claude Sonnet 4.5 (legacy)", u"claude-sonnet-4-5-20250929"},
    {u"Claude Opus 4 (legacy)", u"claude-opus-4-20250514"},
    {u"Claude Sonnet 4 (legacy)", u"claude-sonnet-4-20250514"},
};

// Twelve models and four dividers make 16 entries, so a position in the list is not a count of
// models.
constexpr Row kOpenAI[] = {
    {u"GPT-5.4", u"gpt-5.4"},
    {u"GPT-5", u"gpt-5"},
    {u"GPT-5 mini", u"gpt-5-mini"},
    kDivider,
    {u"Codex (GPT-5.3)", u"gpt-5.3-codex"},
    {u"Codex mini", u"codex-mini-latest"},
    kDivider,
    {u"GPT-4.1", u"gpt-4.1"},
    {u"GPT-4.1 mini", u"gpt-4.1-mini"},
    {u"GPT-4.1 nano", u"gpt-4.1-nano"},
    kDivider,
    {u"o3", u"o3"},
    {u"o4-mini", u"o4-mini"},
    kDivider,
    {u"GPT-4o", u"gpt-4o"},
    {u"GPT-4o mini", u"gpt-4o-mini"},
};

constexpr Row kGemini[] = {
    {u"Gemini 2.5 Pro", u"gemini-2.5-pro"},
    {u"Gemini 2.5 Flash", u"gemini-2.5-flash"},
    {u"Gemini 2.0 Flash", u"gemini-2.0-flash"},
    kDivider,
    {u"Gemini 1.5 Pro", u"gemini-1.5-pro"},
    {u"Gemini 1.5 Flash", u"gemini-1.5-flash"},
};

// No caption rule fits these ids, so contextWindowLabel() returns nothing for them.
constexpr Row kGroq[] = {
    {u"Llama 3.3 70B", u"llama-3.3-70b-versatile"},
    {u"Llama 3.1 8B", u"llama-3.1-8b-instant"},
    {u"Mixtral 8x7B", u"mixtral-8x7b-32768"},
    {u"Gemma 2 9B", u"gemma2-9b-it"},
};

constexpr Row kXai[] = {
    {u"Grok 3", u"grok-3"},
    {u"Grok 3 Mini", u"grok-3-mini"},
    {u"Grok 3 Fast", u"grok-3-fast"},
    {u"Grok 2", u"grok-2"},
};

// "open-mistral-nemo" does not begin with the maker's name, which is why its caption rule searches
// inside the id.
constexpr Row kMistral[] = {
    {u"Mistral Large", u"mistral-large-latest"},
    {u"Mistral Small", u"mistral-small-latest"},
    {u"Codestral", u"codestral-latest"},
    {u"Mistral Nemo", u"open-mistral-nemo"},
};

constexpr Row kDeepSeek[] = {
    {u"DeepSeek Chat (V3)", u"deepseek-chat"},
    {u"DeepSeek Reasoner (R1)", u"deepseek-reasoner"},
};

constexpr Row kQwen[] = {
    {u"Qwen Plus", u"qwen-plus"},
    {u"Qwen Max", u"qwen-max"},
    {u"Qwen Turbo", u"qwen-turbo"},
    {u"Qwen 3 235B", u"qwen3-235b-a22b"},
    {u"Qwen 3 32B", u"qwen3-32b"},
};

// The host's full model paths.
constexpr Row kFireworks[] = {
    {u"Llama 3.3 70B", u"accounts/fireworks/models/llama-v3p3-70b-instruct"},
    {u"DeepSeek R1", u"accounts/fireworks/models/deepseek-r1"},
    {u"Qwen 3 235B", u"accounts/fireworks/models/qwen3-235b-a22b"},
    {u"Llama 3.1 405B", u"accounts/fireworks/models/llama-v3p1-405b-instruct"},
};

// This id is matched by an Equals rule: changing it here without changing the rule would lose its
// caption.
constexpr Row kZunfa[] = {
    {u"Zunfa server model (~3B)", u"apple-foundationmodel"},
};

// N comes from the array's type, so a row can be added to a table without keeping a count
// anywhere.
template <std::size_t N> QList<Entry> toEntries(const Row (&rows)[N])
{
    QList<Entry> list;
    list.reserve(qsizetype(N));
    for (const Row &row : rows) {
        // Dividers are told by the null name before any text is converted, and become entries with
        // empty strings and the last field true.
        if (!row.displayName)
            list.append(Entry {{}, {}, true});
        else
            list.append(Entry {QString::fromUtf16(row.displayName), QString::fromUtf16(row.modelId), false});
    }
    return list;
}

// StartsWith keeps short texts such as "o3" from matching in the middle of an unrelated id;
// Contains allows for a prefix such as a host's path.
enum class Test { Contains, StartsWith, Equals };

struct CaptionRule {
    Test test;
    const char16_t *text;
    const char16_t *caption;
};

// Order matters: "gpt-5.3-codex" takes rule "gpt-5" before "codex", and the Fireworks paths
// take the DeepSeek and Qwen captions through their substrings.
constexpr CaptionRule kCaptionRules[] = {
    {Test::Contains, u"opus-4-6", u"200K context"},
    {Test::Contains, u"sonnet-4-6", u"200K context"},
    {Test::Contains, u"haiku-4-5", u"200K context"},
    {Test::Contains, u"opus-4-2025", u"200K context"},
    {Test::Contains, u"sonnet-4-2025", u"200K context"},
    {Test::Contains, u"sonnet-4-5", u"200K context"},
    {Test::StartsWith, u"gpt-5", u"256K context"},
    {Test::StartsWith, u"gpt-4.1", u"1M context"},
    {Test::StartsWith, u"gpt-4o", u"128K context"},
    {Test::StartsWith, u"o3", u"200K context"},
    {Test::StartsWith, u"o4", u"200K context"},
    {Test::Contains, u"codex", u"256K context"},
    {Test::Contains, u"gemini-2.5", u"1M context"},
    {Test::Contains, u"gemini-2.0", u"1M context"},
    {Test::Contains, u"gemini-1.5", u"1M context"},
    {Test::StartsWith, u"grok-3", u"131K context"},
    {Test::StartsWith, u"grok-2", u"131K context"},
    {Test::Contains, u"deepseek", u"64K context"},
    {Test::Contains, u"mistral-large", u"128K context"},
    {Test::Contains, u"mistral-small", u"32K context"},
    {Test::Contains, u"codestral", u"256K context"},
    {Test::Contains, u"mistral-nemo", u"128K context"},
    {Test::Contains, u"qwen", u"128K context"},
    {Test::Equals, u"apple-foundationmodel", u"4K context"},
};

// Comparisons are case-sensitive: "GPT-5" does not satisfy the rule for "gpt-5".
bool matches(const CaptionRule &rule, const QString &modelId)
{
    const QStringView text(rule.text);
    switch (rule.test) {
    case Test::Contains:
        return modelId.contains(text);
    case Test::StartsWith:
        return modelId.startsWith(text);
    case Test::Equals:
        return modelId == text;
    }
    // Not reached for the three named values, as each case returns; it gives the function a result
    // for any other value.
    return false;
}

} // namespace

// Ids must match exactly, in lower case. A new provider needs a branch here besides its table, or
// it gets the empty list that unknown ids get. The list is built anew on each call, so the caller
// may change it freely.
QList<Entry> entries(const QString &providerId)
{
    if (providerId == u"anthropic")
        return toEntries(kAnthropic);
    if (providerId == u"openai")
        return toEntries(kOpenAI);
    if (providerId == u"gemini")
        return toEntries(kGemini);
    if (providerId == u"groq")
        return toEntries(kGroq);
    if (providerId == u"xai")
        return toEntries(kXai);
    if (providerId == u"mistral")
        return toEntries(kMistral);
    if (providerId == u"deepseek")
        return toEntries(kDeepSeek);
    if (providerId == u"qwen")
        return toEntries(kQwen);
    if (providerId == u"fireworks")
        return toEntries(kFireworks);
    if (providerId == u"zunfa")
        return toEntries(kZunfa);
    return {};
}

// "codex-mini-latest" fails the "gpt-5" prefix and reaches "codex", giving "256K context". The
// Fireworks path ending in "deepseek-r1" gives "64K context", while the Llama paths beside it
// match nothing. An empty id matches nothing either, so callers must be ready for no label.
std::optional<QString> contextWindowLabel(const QString &modelId)
{
    for (const CaptionRule &rule : kCaptionRules) {
        if (matches(rule, modelId))
            return QString::fromUtf16(rule.caption);
    }
    return std::nullopt;
}

} // namespace kestrune::ModelCatalogue

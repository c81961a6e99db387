/*
 * Supplies the model menu and carries out a choice made in it. A fixed table of providers and
 * models is copied, extended by an Ollama section built for the current model, and flattened into
 * a list of maps in which a "kind" tells headers, rows and dividers apart. Choosing a model writes
 * provider and model to the user settings and then has the view model reload them. Apart from
 * that, modelLabel() derives a short display name from any model id, without consulting the table.
 */
#include "chat/ChatModelCatalogue.h"

#include "chat/ChatViewModel.h"
#include "core/SettingsKeys.h"
#include "core/UserSettings.h"

#include <QRegularExpression>
#include <QVariantMap>

namespace kestrune {

namespace {

using Entry = ChatModelCatalogue::Entry;
using Section = ChatModelCatalogue::Section;

// An empty entry stands for a dividing line; menuItems() recognises it through isDivider().
const Entry kDivider {};

// The id comes first and the shown name second. Both are plain strings, so swapping them would
// compile and put the display name into the settings.
Entry row(const char *modelId, const char *name)
{
    return {QString::fromUtf8(modelId), QString::fromUtf8(name)};
}

// Built once, on the first call, and shared by reference afterwards. The order here is the order
// in the menu. The provider ids must be spelled as in ChatEmptyState::keyAccountFor(), which
// treats an id it does not know as needing no key.
const QList<Section> &fixedSections()
{
    // The ids are stored in the settings and compared exactly as written. If one is changed here,
    // a selection saved under the old id no longer matches any fixed row.
    static const QList<Section> sections {
        {QStringLiteral("Anthropic"), QStringLiteral("anthropic"),
            {row("claude-opus-4-6", "Claude Opus 4.6"), row("claude-sonnet-4-6", "Claude Sonnet 4.6"),
                row("claude-haiku-4-5-20251001", "Claude Haiku 4.5"), kDivider,
                row("claude-sonnet-4-5-20250929", "Sonnet 4.5 (legacy)"),
                row("claude-opus-4-20250514", "Opus 4 (legacy)"),
                row("claude-sonnet-4-20250514", "Sonnet 4 (legacy)")}},
        {QStringLiteral("OpenAI"), QStringLiteral("openai"),
            {row("gpt-5.4", "GPT-5.4"), row("gpt-5", "GPT-5"), row("gpt-5-mini", "GPT-5 mini"), kDivider,
                row("gpt-5.3-codex", "Codex (GPT-5.3)"), kDivider, row("gpt-4.1", "GPT-4.1"),
                row("gpt-4.1-mini", "GPT-4.1 mini"), row("gpt-4.1-nano", "GPT-4.1 nano"), kDivider, row("o3", "o3"),
                row("o4-mini", "o4-mini")}},
        {QStringLiteral("Google Gemini"), QStringLiteral("gemini"),
            {row("gemini-2.5-pro", "Gemini 2.5 Pro"), row("gemini-2.5-flash", "Gemini 2.5 Flash"),
                row("gemini-2.0-flash", "Gemini 2.0 Flash")}},
        {QStringLiteral("Groq"), QStringLiteral("groq"),
            {row("llama-3.3-70b-versatile", "Llama 3.3 70B"), row("llama-3.1-8b-instant", "Llama 3.1 8B"),
                row("mixtral-8x7b-32768", "Mixtral 8x7B")}},
        {QStringLiteral("xAI"), QStringLiteral("xai"), {row("grok-3", "Grok 3"), row("grok-3-mini", "Grok 3 Mini")}},
        {QStringLiteral("Mistral"), QStringLiteral("mistral"),
            {row("mistral-large-latest", "Mistral Large"), row("mistral-small-latest", "Mistral Small"),
                row("codestral-latest", "Codestral")}},
        {QStringLiteral("DeepSeek"), QStringLiteral("deepseek"),
            {row("deepseek-chat", "DeepSeek Chat (V3)"), row("deepseek-reasoner", "DeepSeek Reasoner (R1)")}},
        {QStringLiteral("Alibaba Qwen"), QStringLiteral("qwen"),
            {row("qwen-plus", "Qwen Plus"), row("qwen-max", "Qwen Max"), row("qwen3-235b-a22b", "Qwen 3 235B")}},
        {QStringLiteral("Fireworks AI"), QStringLiteral("fireworks"),
            {row("accounts/fireworks/models/llama-v3p3-70b-instruct", "Llama 3.3 70B"),
                row("accounts/fireworks/models/deepseek-r1", "DeepSeek R1"),
                row("accounts/fireworks/models/qwen3-235b-a22b", "Qwen 3 235B")}},
    };
    return sections;
}

} // namespace

QList<Section> ChatModelCatalogue::sections(const QString &currentModelId)
{
    // This is a copy, so the section appended below does not end up in the shared table and pile
    // up with each call.
    QList<Section> sections = fixedSections();
    // The single Ollama row takes whatever model id is current, so it is selected exactly when the
    // provider is "ollama". With openai and "gpt-5" current, the row carries "gpt-5" too but stays
    // unselected.
    sections.append(
        {QStringLiteral("Ollama"), QStringLiteral("ollama"), {{currentModelId, QStringLiteral("Ollama (local)")}}});
    return sections;
}

bool ChatModelCatalogue::isSelected(
    const QString &currentProviderId, const QString &currentModelId, const QString &providerId, const QString &modelId)
{
    // The model id alone would not do, since the Ollama row always shares the current one.
    return currentProviderId == providerId && currentModelId == modelId;
}

QVariantList ChatModelCatalogue::menuItems(const QString &currentProviderId, const QString &currentModelId)
{
    QVariantList items;
    // Each section gives its header and then its entries in order. OpenAI's twelve entries, nine
    // models and three dividers, become thirteen items.
    for (const Section &section : sections(currentModelId)) {
        items.append(QVariantMap {{QStringLiteral("kind"), QStringLiteral("header")},
            {QStringLiteral("title"), section.title}, {QStringLiteral("providerId"), section.providerId}});
        for (const Entry &entry : section.entries) {
            if (entry.isDivider()) {
                // A divider map holds nothing but its kind, so a reader of the list must check
                // "kind" before using the other keys.
                items.append(QVariantMap {{QStringLiteral("kind"), QStringLiteral("divider")}});
                continue;
            }
            items.append(QVariantMap {{QStringLiteral("kind"), QStringLiteral("row")},
                {QStringLiteral("title"), entry.displayName}, {QStringLiteral("providerId"), section.providerId},
                {QStringLiteral("modelId"), entry.modelId},
                {QStringLiteral("selected"),
                    isSelected(currentProviderId, currentModelId, section.providerId, entry.modelId)}});
        }
    }
    return items;
}

void ChatModelCatalogue::selectModel(ChatViewModel &viewModel, const QString &providerId, const QString &modelId)
{
    UserSettings &settings = UserSettings::instance();
    // Both values are stored before the reload, so that it finds the new provider and model
    // together and not one new and one old.
    settings.setValue(SettingsKeys::selectedProvider, providerId);
    settings.setValue(SettingsKeys::selectedModel, modelId);
    viewModel.reloadModelSelection();
}

// "claude-sonnet-4-5-20250929" loses its prefix and date, leaving "sonnet-4-5", and becomes
// "Sonnet 4 5"; "gpt-5-mini" becomes "GPT 5 Mini". An empty id gives an empty label.
QString ChatModelCatalogue::modelLabel(const QString &modelId)
{
    // Unicode-aware \d, so a date written in other digits is cut as well.
    static const QRegularExpression dateSuffix(
        QStringLiteral("-\\d{8}$"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = modelId;
    text.remove(QStringLiteral("claude-"));
    text.replace(QStringLiteral("gpt-"), QStringLiteral("GPT-"));
    // Only a dash and exactly eight digits at the end are cut: "mixtral-8x7b-32768" ends in five
    // digits and keeps them.
    text.remove(dateSuffix);
    // Empty parts are skipped, so each word has at least one character and word.at(0) below is
    // valid even for an id with two dashes in a row.
    QStringList words = text.split(u'-', Qt::SkipEmptyParts);
    for (QString &word : words) {
        // First character: one code point, which may be a surrogate pair.
        const qsizetype length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
        // Only the first character is raised and the rest is kept as it is, which leaves "GPT"
        // intact.
        word = word.left(length).toUpper() + word.mid(length);
    }
    return words.join(u' ');
}

} // namespace kestrune

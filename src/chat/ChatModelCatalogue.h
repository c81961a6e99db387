#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace kestrune {

class ChatViewModel;

// The providers and models offered by the chat header's model menu, one section per provider,
// and the label the header shows for a model id. The Ollama section offers whatever model is
// current, so choosing it switches only the provider.
class ChatModelCatalogue {
public:
    struct Entry {
        QString modelId; // empty for a divider
        QString displayName;
        bool isDivider() const { return modelId.isEmpty() && displayName.isEmpty(); }
    };
    struct Section {
        QString title;
        QString providerId;
        QList<Entry> entries;
    };

    // The ten sections, in menu order, for the model id now current.
    static QList<Section> sections(const QString &currentModelId);
    static bool isSelected(const QString &currentProviderId, const QString &currentModelId, const QString &providerId,
        const QString &modelId);
    // The sections flattened for a menu: a header item per section, then its rows and dividers,
    // each a map with "kind" ("header", "row", "divider"), "title", "providerId", "modelId" and
    // "selected".
    static QVariantList menuItems(const QString &currentProviderId, const QString &currentModelId);
    // Stores the provider, then the model, then has the chat re-read both.
    static void selectModel(ChatViewModel &viewModel, const QString &providerId, const QString &modelId);

    // "claude-haiku-4-5-20251001" reads "Haiku 4 5": the vendor prefix and a trailing date go,
    // words split at hyphens start with a capital.
    static QString modelLabel(const QString &modelId);
};

} // namespace kestrune

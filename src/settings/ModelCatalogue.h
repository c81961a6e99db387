#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// The fixed model lists of the Model pane, one per provider, and the context-size captions
// shown under the model control. Constant data: nothing asks a provider what it offers.
namespace ModelCatalogue {

// One row of a provider's list: a model, or a divider between groups (no value, not choosable).
struct Entry {
    QString displayName;
    QString modelId;
    bool isSeparator = false;

    bool operator==(const Entry &) const = default;
};

// The ordered rows of the provider's list; empty for `ollama` (free-text name) and unknown ids.
QList<Entry> entries(const QString &providerId);

// The context-size caption of a model id ("200K context"), or nothing. The first matching rule
// decides; every test is case-sensitive on the whole id.
std::optional<QString> contextWindowLabel(const QString &modelId);

} // namespace ModelCatalogue

} // namespace kestrune

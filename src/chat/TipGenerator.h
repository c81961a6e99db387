#pragma once
#include "core/SettingsKeys.h"

#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <optional>

namespace kestrune {

// One-line hints about the system's features, picked for the user's situation; a dismissed
// tip (closed, or left on screen for ten seconds) is not picked again while others remain.
// The chat's empty state and the menu-bar window both take their tip from here.
class TipGenerator {
public:
    enum class Category { GettingStarted, Productivity, Power, Tools, Workflow };

    struct Tip {
        QString id;
        QString icon;
        QString text;
        Category category = Category::GettingStarted;
        bool operator==(const Tip &) const = default;
    };

    static QString categoryName(Category category);
    static std::optional<Category> categoryFromName(const QString &name);

    // The pools for a situation: no key, first session, early sessions, then the general tips.
    static QList<Tip> candidates(bool hasAPIKey, qint64 sessionCount);
    // One undismissed candidate at random; when all are dismissed, any candidate.
    static Tip nextTip(bool hasAPIKey, qint64 sessionCount, QRandomGenerator *random = QRandomGenerator::global());
    static void dismiss(const QString &id);
    // The stored dismissed ids; a missing value, or one that is not a list of texts, is empty.
    static QSet<QString> dismissedIds();

    static inline const QString dismissedKey = QString(SettingsKeys::dismissedTipIds);
};

} // namespace kestrune

/*
 * Works out which images a provider would leave out and words that for the user. refusingProvider
 * makes the decision, isUnsent applies it to one attachment and names gathers the file names, from
 * which notice and rowLine build their sentences.
 */
#include "chat/UnsentImages.h"

#include "providers/ProviderRegistry.h"

namespace kestrune::UnsentImages {

namespace {

// "a.png", "a.png and b.png", "a.png, b.png and c.png".
QString spoken(const QStringList &names)
{
    // An empty list gives an empty string here, so first() and last() below have at least two
    // names to work on.
    if (names.size() < 2)
        return names.value(0);
    return names.first(names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

} // namespace

std::optional<QString> refusingProvider(const QString &providerId)
{
    if (ProviderRegistry::takesImages(providerId))
        return std::nullopt;
    for (const ProviderRegistry::ProviderInfo &info : ProviderRegistry::catalogue()) {
        if (info.id == providerId)
            return info.displayName;
    }
    // A provider that is missing from the catalogue is named by its id, so the result still counts
    // as a refusal.
    return providerId;
}

bool isUnsent(const QString &providerId, const ChatAttachment &attachment)
{
    return attachment.isImage && !attachment.pastedText && refusingProvider(providerId).has_value();
}

QStringList names(const QString &providerId, const QList<ChatAttachment> &attachments)
{
    QStringList unsent;
    for (const ChatAttachment &attachment : attachments) {
        if (isUnsent(providerId, attachment))
            unsent.append(attachment.fileName);
    }
    return unsent;
}

QString notice(const QString &providerId, const QList<ChatAttachment> &attachments)
{
    const QStringList unsent = names(providerId, attachments);
    if (unsent.isEmpty())
        return {};
    // The dereference holds because a name is listed only when refusingProvider has a value.
    // Passing both strings to one arg() call fills them in a single pass, so a file called
    // "%1.png" keeps its name.
    return QStringLiteral("%1 takes no images: %2 will not be sent.")
        .arg(*refusingProvider(providerId), spoken(unsent));
}

QString rowLine(const QString &providerId, const QList<ChatAttachment> &attachments)
{
    const QStringList unsent = names(providerId, attachments);
    if (unsent.isEmpty())
        return {};
    return QStringLiteral("[Not sent, %1 takes no images: %2]")
        .arg(*refusingProvider(providerId), unsent.join(QStringLiteral(", ")));
}

} // namespace kestrune::UnsentImages

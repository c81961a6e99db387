/*
 * Carries out one memory call: picks an action by its text, checks the parameters that action
 * needs, and words the store's answer for the caller. execute() refuses a call that is already
 * cancelled and otherwise moves run() to the thread pool, where run() chooses one of the helper
 * functions. The helpers keep no state between calls: what lasts is in MemoryStore, or in
 * memory.md for the legacy action. Bad input and failed writes both leave as a ToolError, so a
 * returned text means the action went through.
 */
#include "tools/MemoryTool.h"

#include "core/AppConstants.h"
#include "core/AtomicReplaceFile.h"
#include "core/Graphemes.h"
#include "core/StoredValues.h"
#include "core/ThreadPoolTask.h"
#include "persistence/MemoryStore.h"

#include <QLocale>

namespace kestrune {

namespace {

// A text parameter with at least one character, else the missing-parameter error `sentence`.
QString requireNonEmpty(const QJsonObject &input, const QString &key, const QString &sentence)
{
    const std::optional<QString> value = ToolConventions::readString(input, key);
    // Only length zero is refused: a value of blanks passes. An absent key and one holding a
    // number look the same here, since readString() gives no value for either.
    if (!value || value->isEmpty())
        throw ToolError::missingParameter(sentence);
    return *value;
}

// Shared by create() and append(). The caller builds 'result' before the save, but it is returned
// only once the store has accepted the entry; otherwise the store's own message goes into the
// error.
QString saveEntry(const MemoryEntry &entry, const QString &result)
{
    QString errorText;
    if (!MemoryStore::save(entry, &errorText))
        throw ToolError::executionFailed(QStringLiteral("Failed to save memory: ") + errorText);
    return result;
}

QString create(const QJsonObject &input)
{
    const QString content
        = requireNonEmpty(input, QStringLiteral("content"), QStringLiteral("content is required for 'create'"));
    const QString title
        = requireNonEmpty(input, QStringLiteral("title"), QStringLiteral("title is required for 'create'"));
    const QString typeText = ToolConventions::readString(input, QStringLiteral("type")).value_or(QString());
    // A type that memoryTypeFromText() gives no value for is stored as User instead of failing the
    // call. The reply names the type really used, so the caller can notice the fallback.
    const MemoryType type = memoryTypeFromText(typeText).value_or(MemoryType::User);
    return saveEntry(MemoryEntry::make(type, title, content),
        QStringLiteral("Memory created: ") + title + QStringLiteral(" [") + memoryTypeText(type) + u']');
}

QString list()
{
    QList<MemoryEntry> entries = MemoryStore::loadAll();
    if (entries.isEmpty())
        return QStringLiteral("No memories stored.");
    MemoryStore::sortNewestFirst(entries);
    const QLocale locale;
    QString text = QStringLiteral("Memories (") + QString::number(entries.size()) + QStringLiteral("):\n");
    for (const MemoryEntry &entry : std::as_const(entries)) {
        // The store keeps the UTC day of the update; shown as that day, not shifted by the zone.
        const QString day = locale.toString(entry.updatedAt.toUTC().date(), QLocale::ShortFormat);
        text += QStringLiteral("- [") + memoryTypeText(entry.type) + QStringLiteral("] ") + entry.title
            + QStringLiteral(" (id: ") + StoredValues::uuidText(entry.id).left(MemoryTool::listedIdLength)
            + QStringLiteral("..., ") + day + QStringLiteral(")\n");
    }
    return text;
}

QString search(const QJsonObject &input)
{
    const QString query
        = requireNonEmpty(input, QStringLiteral("query"), QStringLiteral("query is required for 'search'"));
    // The order is the store's: unlike list(), nothing is sorted here.
    const QList<MemoryEntry> found = MemoryStore::search(query);
    if (found.isEmpty())
        return QStringLiteral("No memories matching '") + query + QStringLiteral("'.");
    QString text = QStringLiteral("Found ") + QString::number(found.size()) + QStringLiteral(" matching memories:\n");
    for (const MemoryEntry &entry : found) {
        text += QStringLiteral("- [") + memoryTypeText(entry.type) + QStringLiteral("] ") + entry.title
            + QStringLiteral(": ") + Graphemes::prefix(entry.content, MemoryTool::searchPreviewLength)
            + QStringLiteral("...\n");
    }
    return text;
}

QString remove(const QJsonObject &input)
{
    const std::optional<QString> idText = ToolConventions::readString(input, QStringLiteral("id"));
    // A missing id and one that does not parse both end as no value, so both get the same error
    // and the store is reached only with a parsed UUID.
    const std::optional<QUuid> id = idText ? StoredValues::parseUuid(*idText) : std::nullopt;
    if (!id)
        throw ToolError::missingParameter(QStringLiteral("valid UUID 'id' is required for 'delete'"));
    QString errorText;
    if (!MemoryStore::remove(*id, &errorText))
        throw ToolError::executionFailed(QStringLiteral("Failed to delete memory: ") + errorText);
    return QStringLiteral("Memory deleted.");
}

QString append(const QJsonObject &input)
{
    const QString content
        = requireNonEmpty(input, QStringLiteral("content"), QStringLiteral("content is required for 'append'"));
    // The caller gives no title or type here: the type is fixed and the title is the start of the
    // content. With appendedTitleLength at 60, a content of 200 characters gets its first 60 as
    // title, while the entry still holds all 200.
    return saveEntry(
        MemoryEntry::make(MemoryType::Reflexion, Graphemes::prefix(content, MemoryTool::appendedTitleLength), content),
        QStringLiteral("Memory appended as reflexion entry."));
}

QString replaceLegacy(const QJsonObject &input)
{
    // Uses readString() rather than requireNonEmpty(), so an empty text is accepted and written.
    // The typed entries of the store are not touched.
    const std::optional<QString> content = ToolConventions::readString(input, QStringLiteral("content"));
    if (!content)
        throw ToolError::missingParameter(QStringLiteral("content is required"));
    QString error;
    if (!AtomicReplaceFile::writeWhole(
            AppConstants::appSupportDirectory() + QStringLiteral("/memory.md"), content->toUtf8(), &error))
        throw ToolError::executionFailed(QStringLiteral("Failed to write memory: ") + error);
    return QStringLiteral("Memory replaced (deprecated \u2014 use 'create' with typed entries instead).");
}

} // namespace

QList<ToolConventions::ToolProperty> MemoryTool::inputProperties() const
{
    // Which other parameters an action needs can only be said in these descriptions, as
    // requiredProperties() names 'action' alone; the helpers enforce it. 'replace' is not offered
    // here, though run() still accepts it.
    return {
        {QStringLiteral("action"), QStringLiteral("string"),
            QStringLiteral("One of: 'create', 'list', 'search', 'delete', 'append'")},
        {QStringLiteral("content"), QStringLiteral("string"),
            QStringLiteral("The memory content (required for 'create' and 'append')")},
        {QStringLiteral("type"), QStringLiteral("string"),
            QStringLiteral("Memory type for 'create': user, feedback, project, or reference")},
        {QStringLiteral("title"), QStringLiteral("string"),
            QStringLiteral("Short title for the memory (required for 'create')")},
        {QStringLiteral("query"), QStringLiteral("string"), QStringLiteral("Search keyword for 'search' action")},
        {QStringLiteral("id"), QStringLiteral("string"), QStringLiteral("Memory UUID for 'delete' action")},
    };
}

QStringList MemoryTool::requiredProperties() const
{
    return {QStringLiteral("action")};
}

QString MemoryTool::run(const QJsonObject &input)
{
    // Actions match exactly, case included: 'Create' ends in the unknown-action error below.
    const std::optional<QString> action = ToolConventions::readString(input, QStringLiteral("action"));
    if (!action)
        throw ToolError::missingParameter(QStringLiteral("action is required"));
    if (*action == QLatin1String("create"))
        return create(input);
    if (*action == QLatin1String("list"))
        return list();
    if (*action == QLatin1String("search"))
        return search(input);
    if (*action == QLatin1String("delete"))
        return remove(input);
    if (*action == QLatin1String("append"))
        return append(input);
    if (*action == QLatin1String("replace"))
        return replaceLegacy(input);
    throw ToolError::executionFailed(QStringLiteral("Unknown action '") + *action
        + QStringLiteral("'. Use 'create', 'list', 'search', 'delete', or 'append'."));
}

QCoro::Task<QString> MemoryTool::execute(QJsonObject input, CancellationToken cancel)
{
    // The last moment the call can be given up with nothing changed.
    if (cancel.isCancelled())
        throw ToolError::executionFailed(QStringLiteral("Not run: the call was cancelled before it began."));
    // List and search read every entry file: off the main thread.
    auto work = [input] { return run(input); };
    // From here 'cancel' is not looked at again, so a finished save or delete is never hidden
    // behind a cancellation error. The lambda owns its copy of the input.
    const QString result = co_await runOnThreadPool(std::move(work));
    co_return result;
}

} // namespace kestrune

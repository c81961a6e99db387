/*
 * Gives QML small helpers that work from their arguments alone: the object has no data fields, so
 * its methods need no order of calls. Tool rows are worded by ToolActivityPhrases, markdown is
 * read through a temporary MarkdownDocument, and links come from the text document that the QML
 * item already shows. orderByIndex is the one method that changes something outside, the stacking
 * of a parent's children.
 */
#include "chat/TranscriptSupport.h"

#include "chat/TranscriptSelection.h"
#include "chat/ToolActivityPhrases.h"
#include "text/MarkdownDocument.h"
#include "core/Delay.h"

#include <QJSValue>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>

namespace kestrune {

bool jumpToLatestVisible(double distance, bool shown)
{
    // Between the two limits the answer repeats `shown`: at 60, a visible button stays (60 > 28)
    // and a hidden one stays hidden (60 is not > 100). The comparison is strict, so exactly 28
    // hides it and exactly 100 does not yet show it.
    return distance > (shown ? TranscriptSupport::hideLatestWithin : TranscriptSupport::showLatestBeyond);
}

TranscriptSupport *TranscriptSupport::create(QQmlEngine *, QJSEngine *)
{
    auto *support = new TranscriptSupport;
    // The object has no parent. With JavaScript ownership the QML engine deletes it, so C++ code
    // must not.
    QQmlEngine::setObjectOwnership(support, QQmlEngine::JavaScriptOwnership);
    return support;
}

int TranscriptSupport::blockEnd() const
{
    return TranscriptSelection::endOfBlock;
}

bool TranscriptSupport::jumpToLatestVisible(double distance, bool shown) const
{
    // The namespace is needed: the bare name would find this method first and call itself without
    // end.
    return kestrune::jumpToLatestVisible(distance, shown);
}

QVariantMap TranscriptSupport::describeTool(
    const QString &name, const QString &input, const QVariant &result, bool isError, bool isDone) const
{
    // A JavaScript value may arrive wrapped in a QJSValue. Unwrapping it first lets a JavaScript
    // null or undefined be seen as null or invalid below.
    QVariant value = result;
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    // Stays unset for a null result, so that describe can tell "no result" from a result that is
    // an empty string.
    std::optional<QString> text;
    if (value.isValid() && !value.isNull())
        text = value.toString();
    const auto d = ToolActivityPhrases::describe(name, input, text, isError, isDone);
    return {{QStringLiteral("symbol"), d.symbol}, {QStringLiteral("phrase"), d.phrase},
        {QStringLiteral("detail"), d.detail.value_or(QString())}};
}

QString TranscriptSupport::plainText(const QString &markdown) const
{
    MarkdownDocument document;
    document.setText(markdown);
    return document.plainText();
}

QVariantList TranscriptSupport::linksIn(QQuickTextDocument *document) const
{
    QVariantList links;
    const QTextDocument *text = document ? document->textDocument() : nullptr;
    if (!text)
        return links;
    // A link's runs follow one another; one that crosses a line break or a change of format
    // (bold text inside the label) is one link.
    QVariantMap open;
    // Moves the open link into the list and leaves `open` empty, so calling it again with no link
    // open adds nothing.
    auto close = [&] {
        if (!open.isEmpty())
            links.append(std::exchange(open, {}));
    };
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        for (auto run = block.begin(); !run.atEnd(); ++run) {
            const QTextFragment fragment = run.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString address = format.isAnchor() ? format.anchorHref() : QString();
            if (address.isEmpty()) {
                close();
                continue;
            }
            // The run continues the open link only if it has the same address and starts where the
            // link ends: runs at 10 to 14 and 14 to 18 become one link from 10 to 18. The
            // separator between two blocks takes one position, so a link that goes on in the next
            // block becomes a second entry.
            if (!open.isEmpty() && open.value(QStringLiteral("address")).toString() == address
                && open.value(QStringLiteral("end")).toInt() == fragment.position()) {
                open[QStringLiteral("end")] = fragment.position() + fragment.length();
                open[QStringLiteral("label")] = open.value(QStringLiteral("label")).toString() + fragment.text();
                continue;
            }
            close();
            open = {{QStringLiteral("start"), fragment.position()},
                {QStringLiteral("end"), fragment.position() + fragment.length()},
                {QStringLiteral("address"), address}, {QStringLiteral("label"), fragment.text()}};
        }
    }
    // A link that ends the document has no later run to close it.
    close();
    return links;
}

void TranscriptSupport::orderByIndex(QQuickItem *parent, const QString &marker) const
{
    if (!parent)
        return;
    // Kept in a variable because the loop uses its character pointer on each pass.
    const QByteArray property = marker.toUtf8();
    QList<std::pair<int, QQuickItem *>> rows;
    for (QQuickItem *child : parent->childItems()) {
        if (child->property(property.constData()).toBool())
            rows.append({child->property("index").toInt(), child});
    }
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    // Each row goes directly after the one before it, so indexes 2, 0, 1 end up stacked as 2, 1,
    // 0. The row with the highest index is the fixed point and is not moved.
    for (qsizetype i = 1; i < rows.size(); ++i)
        rows[i].second->stackAfter(rows[i - 1].second);
}

int TranscriptSupport::copyConfirmation() const
{
    return int(Delay::scaled(std::chrono::milliseconds(copyConfirmationMs)).count());
}

} // namespace kestrune

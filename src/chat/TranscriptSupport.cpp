#include "chat/TranscriptSupport.h"

#include "chat/MarkdownDocument.h"
#include "chat/ToolActivityPhrases.h"
#include "core/Delay.h"

#include <QJSValue>
#include <QQmlEngine>

namespace kestrune {

bool jumpToLatestVisible(double distance, bool shown)
{
    return distance > (shown ? TranscriptSupport::hideLatestWithin : TranscriptSupport::showLatestBeyond);
}

TranscriptSupport *TranscriptSupport::create(QQmlEngine *, QJSEngine *)
{
    auto *support = new TranscriptSupport;
    QQmlEngine::setObjectOwnership(support, QQmlEngine::JavaScriptOwnership);
    return support;
}

bool TranscriptSupport::jumpToLatestVisible(double distance, bool shown) const
{
    return kestrune::jumpToLatestVisible(distance, shown);
}

QVariantMap TranscriptSupport::describeTool(
    const QString &name, const QString &input, const QVariant &result, bool isError, bool isDone) const
{
    QVariant value = result;
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        value = value.value<QJSValue>().toVariant();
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

int TranscriptSupport::copyConfirmation() const
{
    return int(Delay::scaled(std::chrono::milliseconds(copyConfirmationMs)).count());
}

} // namespace kestrune

/*
 * Bridges QML to ToolActivityPhrases by turning a loosely typed script result into an optional
 * text and handing the words back as a map.
 */
#include "app/ToolPhrases.h"

#include "app/ToolActivityPhrases.h"

#include <QJSValue>
#include <QQmlEngine>

namespace kestrune {

ToolPhrases *ToolPhrases::create(QQmlEngine *, QJSEngine *)
{
    auto *phrases = new ToolPhrases;
    QQmlEngine::setObjectOwnership(phrases, QQmlEngine::JavaScriptOwnership);
    return phrases;
}

QVariantMap ToolPhrases::describe(
    const QString &name, const QString &input, const QVariant &result, bool isError, bool isDone) const
{
    QVariant value = result;
    // A script value can arrive wrapped as a QJSValue; unwrapping it first lets the test below
    // recognise its null or undefined.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    std::optional<QString> text;
    if (value.isValid() && !value.isNull())
        text = value.toString();
    const auto d = ToolActivityPhrases::describe(name, input, text, isError, isDone);
    return {{QStringLiteral("symbol"), d.symbol}, {QStringLiteral("phrase"), d.phrase},
        {QStringLiteral("detail"), d.detail.value_or(QString())}};
}

} // namespace kestrune

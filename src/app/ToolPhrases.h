#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// The words of a tool row for the views (ToolActivityPhrases).
class ToolPhrases : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static ToolPhrases *create(QQmlEngine *, QJSEngine *);

    // {symbol, phrase, detail} of a tool row; detail is "" when there is none. `result` is a
    // string or null.
    Q_INVOKABLE QVariantMap describe(
        const QString &name, const QString &input, const QVariant &result, bool isError, bool isDone) const;

private:
    ToolPhrases() = default;
};

} // namespace kestrune

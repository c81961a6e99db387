#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace kestrune {

// Copying text out of the views: as it is, or an answer's Markdown read as plain text, and how
// long the copy mark shows afterwards.
class TextCopier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static TextCopier *create(QQmlEngine *, QJSEngine *);

    // The copy mark's time on screen.
    static constexpr int copyConfirmationMs = 2000;

    Q_INVOKABLE void copyPlainText(const QString &text) const;
    Q_INVOKABLE QString plainText(const QString &markdown) const;
    // copyConfirmationMs, scaled like every other wait (tests shorten it).
    Q_INVOKABLE int copyConfirmation() const;

private:
    TextCopier() = default;
};

} // namespace kestrune

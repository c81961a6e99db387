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
    // An answer's Markdown copied as plain text and as HTML with its links.
    Q_INVOKABLE void copyMessage(const QString &markdown) const;
    Q_INVOKABLE void copyText(const QString &plain, const QString &html) const;
    // What a middle click pastes: a selection offers what copying it would give.
    Q_INVOKABLE void setPrimaryText(const QString &text) const;
    // copyConfirmationMs, scaled like every other wait (tests shorten it).
    Q_INVOKABLE int copyConfirmation() const;

private:
    TextCopier() = default;
};

} // namespace kestrune

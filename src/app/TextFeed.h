#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// Puts a text into a text item (a TextEdit) from C++. Plain text that continues what the item
// shows is added at its end, so that the item lays out only the lines that changed; rich text
// is given to the item's document at once, without the item first writing out what it held to
// compare. The text is a string, or is read from a row and role of a model whenever the model
// says that role changed: a block that streams then never passes through the script engine,
// where every string of its size makes the engine collect garbage sooner, a walk over every
// object of the window.
class TextFeed : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // When set, the text is read from here and `text` is not used.
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY rowChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(bool rich READ rich WRITE setRich NOTIFY richChanged)
    // Rich text only: each key found in the text is replaced by its value (the views' colours).
    Q_PROPERTY(QVariantMap replacements READ replacements WRITE setReplacements NOTIFY replacementsChanged)
    // Set once the item is complete: an item drops what its document was given before then, so
    // until then the text goes through the item's own `text`.
    Q_PROPERTY(bool ready READ ready WRITE setReady NOTIFY readyChanged)
    // True while the feed changes the item's text: a caret riding at the text's end moves then,
    // which is no selection by the reader.
    Q_PROPERTY(bool appending READ appending NOTIFY appendingChanged)
    // Whether the rich text shown holds a link.
    Q_PROPERTY(bool hasLinks READ hasLinks NOTIFY shown)
    // Whether the text holds a run of thousands of characters without a space (a key, an encoded
    // picture, a model repeating one letter). Wrapped at word ends, such a run costs the square of
    // its length to lay out, since each of its lines looks for its word's end through the rest of
    // the run: seconds at 100 kB, at every change of a block that streams. A text that holds one
    // is best wrapped anywhere.
    Q_PROPERTY(bool longRun READ longRun NOTIFY longRunChanged)
public:
    explicit TextFeed(QObject *parent = nullptr);

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    QString text() const { return m_text; }
    void setText(const QString &text);
    QAbstractItemModel *model() const { return m_model; }
    void setModel(QAbstractItemModel *model);
    int row() const { return m_row; }
    void setRow(int row);
    QString role() const { return m_role; }
    void setRole(const QString &role);
    bool rich() const { return m_rich; }
    void setRich(bool rich);
    QVariantMap replacements() const { return m_replacements; }
    void setReplacements(const QVariantMap &replacements);
    bool ready() const { return m_ready; }
    void setReady(bool ready);
    bool appending() const { return m_appending; }
    bool hasLinks() const;
    bool longRun() const { return m_longRun; }

    // The text the item shows, as it was given (before any replacement).
    Q_INVOKABLE QString shownText() const { return m_shown; }

Q_SIGNALS:
    void targetChanged();
    void textChanged();
    void modelChanged();
    void rowChanged();
    void roleChanged();
    void richChanged();
    void replacementsChanged();
    void readyChanged();
    void appendingChanged();
    void longRunChanged();
    // The item's text changed.
    void shown();

private:
    QString wanted() const;
    void apply();
    // After a switch between the model and `text`: the other binding may follow in the same
    // pass, so a text that would replace what shows is taken on the next turn of the loop.
    void applySoon();
    void setWhole(const QString &text);
    // Plain text: the document changes from the first place where the text differs.
    void replacePlainTail(const QString &text);
    // Rich text that only adds plain text at the end of its one paragraph: that text is added
    // there as it reads, not the paragraph parsed again. False when it is not so.
    bool appendRich(const QString &styledText);
    // Rich text that differs from the one shown only after some point: the document is changed
    // from the last place before it where the text is outside every tag but the paragraph's.
    bool replaceRichTail(const QString &styledText);
    void resolveRole();
    void setAppending(bool appending);
    // Reads the runs without a space of `text`, from where it goes on from the text shown.
    void measureRuns(const QString &text);
    QString styled(const QString &text) const;

    QPointer<QQuickItem> m_target;
    QString m_text;
    QPointer<QAbstractItemModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
    int m_row = -1;
    QString m_role;
    int m_roleId = -1;
    bool m_rich = false;
    QVariantMap m_replacements;
    bool m_ready = false;
    bool m_appending = false;
    bool m_soon = false;
    QString m_shown;
    QString m_shownStyled;
    bool m_hasShown = false;
    qsizetype m_longestRun = 0;
    qsizetype m_runAtEnd = 0;
    bool m_inTag = false;
    bool m_longRun = false;
};

} // namespace kestrune

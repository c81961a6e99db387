#include "app/TextFeed.h"

#include "text/InlineMarkdown.h"

#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

namespace kestrune {

namespace {

// A text item holding more than this draws only what is in view (as its own `text` does).
constexpr qsizetype kLargeText = 10000;
// Longer runs without a space are wrapped anywhere: laying out 2,000 characters wrapped at word
// ends takes a tenth of a millisecond, 100,000 half a second.
constexpr qsizetype kLongRun = 2000;

// Makes `item` draw only what is in view: what its viewport, the nearest ancestor that clips,
// shows of it. An ancestor that clips but scrolls at most sideways, as a code block and its
// scroller do, is as tall as the text and would have it draw every line, each a node the
// renderer batches again at every change: such ancestors are no longer taken for viewports, up
// to the first that scrolls up and down (the transcript), so that the text draws what that one
// shows of it. (Letting them observe their own viewports in turn is no way out: Qt 6.4 then
// leaves their clipping where it was when the transcript scrolls, and the text out of sight.)
void observeViewport(QQuickItem *item)
{
    constexpr int sidewaysOnly = 1; // Flickable.HorizontalFlick
    item->setFlag(QQuickItem::ItemObservesViewport);
    for (QQuickItem *at = item->parentItem(); at && at->parentItem(); at = at->parentItem()) {
        if (!at->flags().testFlag(QQuickItem::ItemIsViewport))
            continue;
        const QVariant direction = at->property("flickableDirection");
        if (direction.isValid() && direction.toInt() != sidewaysOnly)
            break;
        at->setFlag(QQuickItem::ItemIsViewport, false);
    }
}

// Makes `held` equal to `now` in a buffer of its own, changed only from where the two differ.
// `now` is most often the model's own text of a block that grows, and a holder sharing it would
// make the model copy the whole block at its next change.
void follow(QString &held, const QString &now)
{
    const auto [stop, _] = std::mismatch(held.cbegin(), held.cend(), now.cbegin(), now.cend());
    const qsizetype same = stop - held.cbegin();
    held.truncate(same);
    held.append(QStringView(now).sliced(same));
}

QTextDocument *documentOf(QQuickItem *item)
{
    auto *document = item ? item->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    return document ? document->textDocument() : nullptr;
}

} // namespace

TextFeed::TextFeed(QObject *parent)
    : QObject(parent)
{
}

void TextFeed::setTarget(QQuickItem *target)
{
    if (m_target == target)
        return;
    m_target = target;
    m_hasShown = false;
    Q_EMIT targetChanged();
    apply();
}

void TextFeed::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    if (!m_model)
        apply();
}

void TextFeed::setModel(QAbstractItemModel *model)
{
    if (m_model == model)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_model = model;
    if (model) {
        m_modelConnections.append(connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                if (m_row >= from.row() && m_row <= to.row() && (roles.isEmpty() || roles.contains(m_roleId)))
                    apply();
            }));
        m_modelConnections.append(connect(model, &QAbstractItemModel::modelReset, this, [this] {
            resolveRole();
            apply();
        }));
        m_modelConnections.append(connect(model, &QObject::destroyed, this, [this] { setModel(nullptr); }));
    }
    resolveRole();
    Q_EMIT modelChanged();
    applySoon();
}

void TextFeed::setRow(int row)
{
    if (m_row == row)
        return;
    m_row = row;
    Q_EMIT rowChanged();
    if (m_model)
        applySoon();
}

void TextFeed::setRole(const QString &role)
{
    if (m_role == role)
        return;
    m_role = role;
    resolveRole();
    Q_EMIT roleChanged();
    if (m_model)
        applySoon();
}

void TextFeed::setRich(bool rich)
{
    if (m_rich == rich)
        return;
    m_rich = rich;
    m_hasShown = false;
    Q_EMIT richChanged();
    apply();
}

void TextFeed::setReplacements(const QVariantMap &replacements)
{
    if (m_replacements == replacements)
        return;
    m_replacements = replacements;
    m_hasShown = false;
    Q_EMIT replacementsChanged();
    apply();
}

void TextFeed::setReady(bool ready)
{
    if (m_ready == ready)
        return;
    m_ready = ready;
    Q_EMIT readyChanged();
}

bool TextFeed::hasLinks() const
{
    // The rich text is the views' own, the answer's characters escaped in it: "<a " is a link.
    return m_rich && m_shown.contains(QLatin1String("<a "));
}

void TextFeed::resolveRole()
{
    m_roleId = -1;
    if (!m_model)
        return;
    const QHash<int, QByteArray> names = m_model->roleNames();
    const QByteArray name = m_role.toUtf8();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == name) {
            m_roleId = it.key();
            return;
        }
    }
}

QString TextFeed::wanted() const
{
    if (!m_model)
        return m_text;
    if (m_roleId < 0 || m_row < 0 || m_row >= m_model->rowCount())
        return m_shown;
    return m_model->data(m_model->index(m_row, 0), m_roleId).toString();
}

void TextFeed::applySoon()
{
    const QString text = wanted();
    if (!m_hasShown || (!m_rich && text.startsWith(m_shown))) {
        apply();
        return;
    }
    if (m_soon)
        return;
    m_soon = true;
    QTimer::singleShot(0, this, [this] {
        m_soon = false;
        apply();
    });
}

void TextFeed::apply()
{
    if (!m_target)
        return;
    const QString text = wanted();
    if (m_hasShown && text.size() == m_shown.size() && text == m_shown)
        return;
    // Before the text reaches the item, so that a long run is laid out as it will be wrapped.
    measureRuns(text);
    if (m_hasShown && !m_rich && m_ready) {
        replacePlainTail(text);
    } else if (m_rich) {
        const QString styledText = styled(text);
        if (!(m_hasShown && m_ready && (appendRich(styledText) || replaceRichTail(styledText))))
            setWhole(styledText);
        follow(m_shownStyled, styledText);
    } else {
        setWhole(text);
    }
    follow(m_shown, text);
    m_hasShown = true;
    if (text.size() > kLargeText)
        observeViewport(m_target);
    Q_EMIT shown();
}

void TextFeed::measureRuns(const QString &text)
{
    qsizetype from = 0;
    if (m_hasShown && text.size() >= m_shown.size() && QStringView(text).startsWith(m_shown)) {
        from = m_shown.size();
    } else {
        m_longestRun = 0;
        m_runAtEnd = 0;
        m_inTag = false;
    }
    for (qsizetype at = from; at < text.size(); ++at) {
        const QChar c = text[at];
        // A tag of rich text is not shown (a link's long address among them); the answer's own
        // "<" is escaped in it.
        if (m_rich && (m_inTag || c == u'<')) {
            m_inTag = c != u'>';
            continue;
        }
        if (c.isSpace())
            m_runAtEnd = 0;
        else
            m_longestRun = std::max(m_longestRun, ++m_runAtEnd);
    }
    if (const bool longRun = m_longestRun > kLongRun; longRun != m_longRun) {
        m_longRun = longRun;
        Q_EMIT longRunChanged();
    }
}

void TextFeed::setWhole(const QString &text)
{
    setAppending(true);
    QTextDocument *document = m_ready && m_rich ? documentOf(m_target) : nullptr;
    if (document)
        document->setHtml(text);
    else
        m_target->setProperty("text", text);
    setAppending(false);
}

bool TextFeed::appendRich(const QString &styledText)
{
    // The views' rich text is one span, the answer's characters escaped in it as below: what
    // follows the old text up to the closing tag is added, if it is text alone and the old text
    // ended in text alone (not in a tag), so that it takes the format of the characters before.
    const QLatin1StringView closing = InlineMarkdown::richTextClosing();
    const QString &old = m_shownStyled;
    if (styledText.size() <= old.size() || !old.endsWith(closing) || !styledText.endsWith(closing))
        return false;
    const QStringView before = QStringView(old).chopped(closing.size());
    if (before.endsWith(u'>') || !QStringView(styledText).startsWith(before))
        return false;
    const QStringView added = QStringView(styledText).sliced(before.size(), styledText.size() - old.size());
    QString plain;
    plain.reserve(added.size());
    for (qsizetype at = 0; at < added.size(); ++at) {
        const QChar c = added[at];
        if (c == u'<' || c == u'\n' || c == u'\r')
            return false;
        if (c != u'&') {
            plain += c;
            continue;
        }
        static const std::pair<QLatin1StringView, QChar> entities[] {{QLatin1StringView("&lt;"), u'<'},
            {QLatin1StringView("&gt;"), u'>'}, {QLatin1StringView("&amp;"), u'&'}, {QLatin1StringView("&quot;"), u'"'}};
        bool known = false;
        for (const auto &[entity, character] : entities) {
            if (added.sliced(at).startsWith(entity)) {
                plain += character;
                at += entity.size() - 1;
                known = true;
                break;
            }
        }
        if (!known)
            return false;
    }
    QTextDocument *document = documentOf(m_target);
    if (!document)
        return false;
    setAppending(true);
    document->setUndoRedoEnabled(false);
    // In one edit block: a cursor moved outside one places itself on the laid-out line, which
    // lays the whole paragraph out once more.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(plain);
    cursor.endEditBlock();
    setAppending(false);
    return true;
}

void TextFeed::replacePlainTail(const QString &text)
{
    QTextDocument *document = documentOf(m_target);
    if (!document) {
        setWhole(text);
        return;
    }
    // Plain text stands in the document place for place, a line break as one.
    const qsizetype shorter = std::min(text.size(), m_shown.size());
    qsizetype same = 0;
    while (same < shorter && text[same] == m_shown[same])
        ++same;
    if (same == 0 && !m_shown.isEmpty()) {
        setWhole(text);
        return;
    }
    setAppending(true);
    // A text that only grows keeps no steps to undo.
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(int(same));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.insertText(text.sliced(same));
    cursor.endEditBlock();
    setAppending(false);
}

bool TextFeed::replaceRichTail(const QString &styledText)
{
    const QLatin1StringView opening = InlineMarkdown::richTextOpening();
    const QLatin1StringView closing = InlineMarkdown::richTextClosing();
    const QString &old = m_shownStyled;
    if (!old.startsWith(opening) || !old.endsWith(closing) || !styledText.startsWith(opening)
        || !styledText.endsWith(closing))
        return false;
    const qsizetype bodyEnd = std::min(old.size(), styledText.size()) - closing.size();
    qsizetype same = opening.size();
    while (same < bodyEnd && old[same] == styledText[same])
        ++same;
    // The last place at or before `same` outside any tag, entity or element inside the paragraph,
    // and the place in the document that it stands for.
    qsizetype cutAt = opening.size();
    int cutPosition = 0;
    int position = 0;
    int depth = 0;
    bool inTag = false;
    bool inEntity = false;
    for (qsizetype at = opening.size(); at < same; ++at) {
        const QChar c = old[at];
        if (inTag) {
            if (c == u'>') {
                inTag = false;
                if (depth == 0) {
                    cutAt = at + 1;
                    cutPosition = position;
                }
            }
            continue;
        }
        if (c == u'<') {
            inTag = true;
            depth += at + 1 < old.size() && old[at + 1] == u'/' ? -1 : 1;
            if (depth < 0)
                return false;
            continue;
        }
        if (inEntity) {
            if (c == u';') {
                inEntity = false;
                ++position;
                if (depth == 0) {
                    cutAt = at + 1;
                    cutPosition = position;
                }
            }
            continue;
        }
        if (c == u'&') {
            inEntity = true;
            continue;
        }
        if (c == u'\n' || c == u'\r')
            return false;
        ++position;
        if (depth == 0) {
            cutAt = at + 1;
            cutPosition = position;
        }
    }
    QTextDocument *document = documentOf(m_target);
    if (!document || cutPosition >= document->characterCount())
        return false;
    const QStringView rest = QStringView(styledText).sliced(cutAt, styledText.size() - closing.size() - cutAt);
    setAppending(true);
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(cutPosition);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (!rest.isEmpty())
        cursor.insertHtml(QString(opening) + rest.toString() + closing);
    cursor.endEditBlock();
    setAppending(false);
    return true;
}

void TextFeed::setAppending(bool appending)
{
    if (m_appending == appending)
        return;
    m_appending = appending;
    Q_EMIT appendingChanged();
}

QString TextFeed::styled(const QString &text) const
{
    QString out = text;
    for (auto it = m_replacements.cbegin(); it != m_replacements.cend(); ++it)
        out.replace(it.key(), it.value().toString());
    return out;
}

} // namespace kestrune

#include "chat/InlineMarkdown.h"

#include "chat/LinkPolicy.h"

#include <QHash>
#include <QList>
#include <algorithm>

namespace kestrune::InlineMarkdown {

namespace {

struct Node {
    enum class Type { Text, Code, Link, Delimiter };
    Type type = Type::Text;
    QString text; // text, code content, link label (raw), delimiter character
    QString url; // links
    QChar marker; // delimiters
    int count = 0; // delimiter characters not used by a match
    bool canOpen = false;
    bool canClose = false;
    QStringList openTags; // emitted after the unused characters
    QStringList closeTags; // emitted before the unused characters
};

bool isWhite(QChar c)
{
    return c.isSpace();
}

bool isPunctuation(QChar c)
{
    return c.isPunct() || c.isSymbol();
}

// What the tokenizer looks ahead for, found once per text so that every look-ahead costs no
// more than the text it skips: a paragraph of a million "[", "(" or "`" is still read in one pass.
class LookAhead {
public:
    explicit LookAhead(QStringView text)
        : m_text(text)
    {
    }

    // Where the code span opened by the backtick run at `at` closes: the next run of exactly as
    // many backticks, or -1.
    qsizetype codeClose(qsizetype at)
    {
        if (!m_runsFound)
            findRuns();
        while (m_run < m_runs.size() && m_runs[m_run].at < at)
            ++m_run;
        if (m_run >= m_runs.size() || m_runs[m_run].at != at)
            return -1;
        const qsizetype next = m_runs[m_run].next;
        return next < 0 ? -1 : m_runs[next].at;
    }

    // The first "]" after `from`, or -1.
    qsizetype bracketAfter(qsizetype from)
    {
        if (m_bracket != kNone && (m_bracket < 0 || m_bracket >= from))
            return m_bracket;
        m_bracket = m_text.indexOf(u']', from);
        return m_bracket;
    }

    // The ")" that closes an address starting at `from`: the first one that the "(" and ")"
    // from there do not balance, or -1.
    qsizetype addressClose(qsizetype from)
    {
        if (m_lower.isEmpty())
            findLowerDepths();
        const int lower = m_lower[from];
        return lower < 0 ? -1 : lower - 1;
    }

private:
    static constexpr qsizetype kNone = -2;
    struct Run {
        qsizetype at;
        qsizetype width;
        qsizetype next; // the index of the next run as wide, or -1
    };

    void findRuns()
    {
        m_runsFound = true;
        for (qsizetype i = 0; i < m_text.size();) {
            if (m_text[i] != u'`') {
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < m_text.size() && m_text[end] == u'`')
                ++end;
            m_runs.append(Run {i, end - i, -1});
            i = end;
        }
        QHash<qsizetype, qsizetype> following; // width -> the index of the nearest later run
        for (qsizetype r = m_runs.size() - 1; r >= 0; --r) {
            m_runs[r].next = following.value(m_runs[r].width, -1);
            following.insert(m_runs[r].width, r);
        }
    }

    // The depth of "(" over ")" before each position; for each position the first later one
    // where it drops below the depth there (the next-lower element, with a stack).
    void findLowerDepths()
    {
        const int n = int(m_text.size());
        QList<int> depth(n + 1);
        depth[0] = 0;
        for (int k = 0; k < n; ++k)
            depth[k + 1] = depth[k] + (m_text[k] == u'(' ? 1 : m_text[k] == u')' ? -1 : 0);
        m_lower = QList<int>(n + 1, -1);
        QList<int> open; // positions still waiting for a lower depth, depths rising
        for (int k = 0; k <= n; ++k) {
            while (!open.isEmpty() && depth[open.last()] > depth[k]) {
                m_lower[open.last()] = k;
                open.removeLast();
            }
            open.append(k);
        }
    }

    QStringView m_text;
    bool m_runsFound = false;
    QList<Run> m_runs;
    qsizetype m_run = 0;
    qsizetype m_bracket = kNone;
    QList<int> m_lower;
};

// The link shape "[label](address)": label without "]"; the address ends at the ")" that
// balances its "(", so "(x(1))" is one address and no stray ")" is left behind the label.
bool readLink(QStringView text, LookAhead &ahead, qsizetype at, Node &link, qsizetype &end)
{
    const qsizetype close = ahead.bracketAfter(at + 1);
    if (close <= at + 1 || close + 1 >= text.size() || text[close + 1] != u'(')
        return false;
    const qsizetype paren = ahead.addressClose(close + 2);
    if (paren <= close + 2)
        return false;
    link.type = Node::Type::Link;
    link.text = text.sliced(at + 1, close - at - 1).toString();
    link.url = text.sliced(close + 2, paren - close - 2).toString();
    end = paren + 1;
    return true;
}

QList<Node> tokenize(QStringView text)
{
    QList<Node> nodes;
    LookAhead ahead(text);
    auto appendText = [&nodes](QStringView piece) {
        if (piece.isEmpty())
            return;
        if (nodes.isEmpty() || nodes.last().type != Node::Type::Text)
            nodes.append(Node {});
        nodes.last().text.append(piece);
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'`') {
            qsizetype run = i;
            while (run < text.size() && text[run] == u'`')
                ++run;
            const qsizetype width = run - i;
            // The closing run has exactly as many backticks.
            const qsizetype closing = ahead.codeClose(i);
            if (closing < 0) {
                appendText(text.sliced(i, width));
                i = run;
                continue;
            }
            Node code;
            code.type = Node::Type::Code;
            code.text = text.sliced(run, closing - run).toString();
            nodes.append(code);
            i = closing + width;
            continue;
        }
        if (c == u'[') {
            Node link;
            qsizetype end = 0;
            if (readLink(text, ahead, i, link, end)) {
                nodes.append(link);
                i = end;
                continue;
            }
        }
        if (c == u'*' || c == u'_') {
            qsizetype run = i;
            while (run < text.size() && text[run] == c)
                ++run;
            const QChar before = i > 0 ? text[i - 1] : QChar(u' ');
            const QChar after = run < text.size() ? text[run] : QChar(u' ');
            const bool leftFlanking
                = !isWhite(after) && (!isPunctuation(after) || isWhite(before) || isPunctuation(before));
            const bool rightFlanking
                = !isWhite(before) && (!isPunctuation(before) || isWhite(after) || isPunctuation(after));
            Node delimiter;
            delimiter.type = Node::Type::Delimiter;
            delimiter.marker = c;
            delimiter.count = int(run - i);
            if (c == u'*') {
                delimiter.canOpen = leftFlanking;
                delimiter.canClose = rightFlanking;
            } else {
                delimiter.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
                delimiter.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
            }
            nodes.append(delimiter);
            i = run;
            continue;
        }
        qsizetype next = i + 1;
        while (
            next < text.size() && text[next] != u'`' && text[next] != u'[' && text[next] != u'*' && text[next] != u'_')
            ++next;
        appendText(text.sliced(i, next - i));
        i = next;
    }
    return nodes;
}

void matchEmphasis(QList<Node> &nodes)
{
    QList<qsizetype> openers;
    // Per marker, the openers below this index were already searched in vain, so a long text of
    // unmatched markers is not searched again for every closer.
    qsizetype searched[2] = {0, 0};
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        Node &closer = nodes[i];
        if (closer.type != Node::Type::Delimiter)
            continue;
        qsizetype &bottom = searched[closer.marker == u'*' ? 0 : 1];
        while (closer.canClose && closer.count > 0) {
            qsizetype found = -1;
            bottom = std::min(bottom, openers.size());
            for (qsizetype k = openers.size() - 1; k >= bottom; --k) {
                const Node &o = nodes[openers[k]];
                if (o.marker == closer.marker && o.count > 0) {
                    found = k;
                    break;
                }
            }
            if (found < 0) {
                bottom = openers.size();
                break;
            }
            Node &opener = nodes[openers[found]];
            const int use = opener.count >= 2 && closer.count >= 2 ? 2 : 1;
            opener.count -= use;
            closer.count -= use;
            const QString tag = use == 2 ? QStringLiteral("b") : QStringLiteral("i");
            opener.openTags.prepend(tag);
            closer.closeTags.append(tag);
            // Delimiters between the pair can no longer match anything outside it.
            openers.resize(found + 1);
            if (opener.count == 0)
                openers.removeLast();
        }
        if (closer.canOpen && closer.count > 0)
            openers.append(i);
    }
}

QList<Node> parse(QStringView text)
{
    QList<Node> nodes = tokenize(text);
    matchEmphasis(nodes);
    return nodes;
}

QString escaped(QStringView text)
{
    return text.toString().toHtmlEscaped();
}

void appendRich(QStringView text, QString &out)
{
    for (const Node &node : parse(text)) {
        switch (node.type) {
        case Node::Type::Text:
            out += escaped(node.text);
            break;
        case Node::Type::Code:
            out += QStringLiteral("<code>") + escaped(node.text) + QStringLiteral("</code>");
            break;
        case Node::Type::Link: {
            const QString address = node.url.trimmed();
            const bool opens = LinkPolicy::actionFor(address) != LinkPolicy::Action::Refuse;
            // A link that never opens still carries its address, shown on hover; it is drawn as
            // plain text and the opener refuses it.
            out += opens ? QStringLiteral("<a href=\"%1\">").arg(escaped(address))
                         : QStringLiteral("<a style=\"text-decoration:none\" href=\"%1\">").arg(escaped(address));
            appendRich(node.text, out);
            out += QStringLiteral("</a>");
            break;
        }
        case Node::Type::Delimiter:
            for (const QString &tag : node.closeTags)
                out += QStringLiteral("</%1>").arg(tag);
            out += QString(node.count, node.marker);
            for (const QString &tag : node.openTags)
                out += QStringLiteral("<%1>").arg(tag);
            break;
        }
    }
}

void appendPlain(QStringView text, QString &out)
{
    for (const Node &node : parse(text)) {
        switch (node.type) {
        case Node::Type::Text:
        case Node::Type::Code:
            out += node.text;
            break;
        case Node::Type::Link:
            appendPlain(node.text, out);
            break;
        case Node::Type::Delimiter:
            out += QString(node.count, node.marker);
            break;
        }
    }
}

} // namespace

QString richText(QStringView text)
{
    QString out = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    appendRich(text, out);
    out += QStringLiteral("</span>");
    return out;
}

QString plainText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    appendPlain(text, out);
    return out;
}

} // namespace kestrune::InlineMarkdown

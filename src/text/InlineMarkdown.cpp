#include "text/InlineMarkdown.h"

#include "text/LinkPolicy.h"

#include <QHash>
#include <QList>
#include <algorithm>
#include <vector>

namespace kestrune::InlineMarkdown {

namespace {

// A piece of the text, by its place in it: a paragraph of a million markers makes half a million
// nodes, so they hold no strings of their own.
// The text between two nodes, and around them, is plain text.
struct Node {
    enum class Type : quint8 { Code, Link, Delimiter };
    Type type = Type::Delimiter;
    bool canOpen = false;
    bool canClose = false;
    QChar marker; // delimiters
    int count = 0; // delimiters: characters not used by a match; code: the backticks at each end
    int start = 0; // the node's place in the text
    int end = 0;
    int urlFrom = 0; // links: "[label](url)", the label from start + 1 to urlFrom - 2
    int firstOpening = -1; // the tags this delimiter opens, the innermost first

    QStringView content(QStringView text) const
    {
        switch (type) {
        case Type::Code:
            return text.sliced(start + count, end - start - 2 * count);
        case Type::Link:
            return text.sliced(start + 1, urlFrom - 2 - start - 1);
        case Type::Delimiter:
            break;
        }
        return {};
    }
    QStringView url(QStringView text) const { return text.sliced(urlFrom, end - 1 - urlFrom); }
};

// A tag that a match of two delimiters puts at one of them.
struct Tag {
    int node; // closing tags: the node; opening ones: the next tag of the same node, or -1
    bool strong; // <b>, else <i>
};

struct Parsed {
    std::vector<Node> nodes;
    // Closing tags in the order the matches were made, which is the order of their nodes; each
    // goes before its node's unused characters, the opening ones after them.
    std::vector<Tag> closing;
    std::vector<Tag> opening; // chained from Node::firstOpening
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
    link.start = int(at);
    link.urlFrom = int(close + 2);
    link.end = int(paren + 1);
    end = paren + 1;
    return true;
}

std::vector<Node> tokenize(QStringView text, bool *waiting = nullptr)
{
    std::vector<Node> nodes;
    // At most a node for each marker: made room for at once.
    nodes.reserve(size_t(std::count_if(
        text.begin(), text.end(), [](QChar c) { return c == u'`' || c == u'[' || c == u'*' || c == u'_'; })));
    LookAhead ahead(text);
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
                if (waiting)
                    *waiting = true; // a later run as wide would close it
                i = run; // plain text
                continue;
            }
            Node code;
            code.type = Node::Type::Code;
            code.count = int(width);
            code.start = int(i);
            code.end = int(closing + width);
            nodes.push_back(code);
            i = closing + width;
            continue;
        }
        if (c == u'[') {
            Node link;
            qsizetype end = 0;
            if (readLink(text, ahead, i, link, end)) {
                nodes.push_back(link);
                i = end;
                continue;
            }
            // Later text could make it a link only by bringing the "]" or the address's ")".
            const qsizetype close = ahead.bracketAfter(i + 1);
            if (waiting && (close < 0 || (close + 1 < text.size() && text[close + 1] == u'(')))
                *waiting = true;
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
            delimiter.start = int(i);
            delimiter.end = int(run);
            if (c == u'*') {
                delimiter.canOpen = leftFlanking;
                delimiter.canClose = rightFlanking;
            } else {
                delimiter.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
                delimiter.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
            }
            nodes.push_back(delimiter);
            i = run;
            continue;
        }
        qsizetype next = i + 1;
        while (
            next < text.size() && text[next] != u'`' && text[next] != u'[' && text[next] != u'*' && text[next] != u'_')
            ++next;
        i = next;
    }
    return nodes;
}

// Returns whether an opener is left that a later closer could still match.
bool matchEmphasis(std::vector<Node> &nodes, std::vector<Tag> &closing, std::vector<Tag> &opening)
{
    QList<qsizetype> openers;
    // Per marker, the openers below this index were already searched in vain, so a long text of
    // unmatched markers is not searched again for every closer.
    qsizetype searched[2] = {0, 0};
    for (qsizetype i = 0; i < qsizetype(nodes.size()); ++i) {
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
            // The pair made last is the innermost: its opening tag goes first.
            opening.push_back(Tag {opener.firstOpening, use == 2});
            opener.firstOpening = int(opening.size() - 1);
            closing.push_back(Tag {int(i), use == 2});
            // Delimiters between the pair can no longer match anything outside it.
            openers.resize(found + 1);
            if (opener.count == 0)
                openers.removeLast();
        }
        if (closer.canOpen && closer.count > 0)
            openers.append(i);
    }
    return std::any_of(openers.cbegin(), openers.cend(), [&](qsizetype k) { return nodes[size_t(k)].count > 0; });
}

Parsed parse(QStringView text)
{
    Parsed parsed;
    parsed.nodes = tokenize(text);
    matchEmphasis(parsed.nodes, parsed.closing, parsed.opening);
    return parsed;
}

void appendEscaped(QStringView text, QString &out)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += c;
        }
    }
}

QLatin1String tagText(const Tag &tag, bool opens)
{
    return tag.strong ? (opens ? QLatin1String("<b>") : QLatin1String("</b>"))
                      : (opens ? QLatin1String("<i>") : QLatin1String("</i>"));
}

void appendRich(QStringView text, QString &out)
{
    const Parsed parsed = parse(text);
    size_t nextClosing = 0;
    int done = 0; // the text before this is written
    for (int index = 0; index < int(parsed.nodes.size()); ++index) {
        const Node &node = parsed.nodes[size_t(index)];
        appendEscaped(text.sliced(done, node.start - done), out);
        done = node.end;
        switch (node.type) {
        case Node::Type::Code:
            out += QLatin1String("<code>");
            appendEscaped(node.content(text), out);
            out += QLatin1String("</code>");
            break;
        case Node::Type::Link: {
            const QStringView address = node.url(text).trimmed();
            const bool opens = LinkPolicy::actionFor(address.toString()) != LinkPolicy::Action::Refuse;
            // A link that never opens still carries its address, shown on hover; it is drawn as
            // plain text and the opener refuses it.
            out += opens ? QLatin1String("<a href=\"") : QLatin1String("<a style=\"text-decoration:none\" href=\"");
            appendEscaped(address, out);
            out += QLatin1String("\">");
            appendRich(node.content(text), out);
            out += QLatin1String("</a>");
            break;
        }
        case Node::Type::Delimiter:
            for (; nextClosing < parsed.closing.size() && parsed.closing[nextClosing].node == index; ++nextClosing)
                out += tagText(parsed.closing[nextClosing], false);
            for (int k = 0; k < node.count; ++k)
                out += node.marker;
            for (int tag = node.firstOpening; tag >= 0; tag = parsed.opening[size_t(tag)].node)
                out += tagText(parsed.opening[size_t(tag)], true);
            break;
        }
    }
    appendEscaped(text.sliced(done), out);
}

void appendPlain(QStringView text, QString &out)
{
    int done = 0;
    for (const Node &node : parse(text).nodes) {
        out += text.sliced(done, node.start - done);
        done = node.end;
        switch (node.type) {
        case Node::Type::Code:
            out += node.content(text);
            break;
        case Node::Type::Link:
            appendPlain(node.content(text), out);
            break;
        case Node::Type::Delimiter:
            for (int k = 0; k < node.count; ++k)
                out += node.marker;
            break;
        }
    }
    out += text.sliced(done);
}

} // namespace

QString richText(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 4 + 64);
    out += richTextOpening();
    appendRich(text, out);
    out += richTextClosing();
    return out;
}

QLatin1StringView richTextOpening()
{
    return QLatin1StringView("<span style=\"white-space:pre-wrap\">");
}

QLatin1StringView richTextClosing()
{
    return QLatin1StringView("</span>");
}

void appendRichBody(QStringView text, QString &out)
{
    appendRich(text, out);
}

bool isSettled(QStringView text)
{
    bool waiting = false;
    std::vector<Node> nodes = tokenize(text, &waiting);
    if (waiting)
        return false;
    std::vector<Tag> closing;
    std::vector<Tag> opening;
    return !matchEmphasis(nodes, closing, opening);
}

QString plainText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    appendPlain(text, out);
    return out;
}

} // namespace kestrune::InlineMarkdown

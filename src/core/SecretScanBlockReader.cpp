#include "core/SecretScanBlockReader.h"

#include <QByteArray>

#include <tuple>

namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

// Blocks are at most this long: a 16384-bit RSA key is about 13 kB, a PGP key block with its
// subkeys a few times that. An END further away closes no block started here.
constexpr qsizetype kMaxKeyBlock = 64 * 1024;

bool isBase64Char(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/'
        || c == u'=';
}

} // namespace

qsizetype BlockReader::nextArmourLine(qsizetype from, QStringView word, ScanMemo &memo) const
{
    // Every start between the last search's start and what it found finds the same.
    if (memo.from >= 0 && from >= memo.from && (memo.result < 0 || from <= memo.result))
        return memo.result;
    static constexpr QStringView label = u"PRIVATE KEY";
    qsizetype k = from;
    qsizetype found = -1;
    while ((k = t.indexOf(word, k)) >= 0) {
        const qsizetype wordEnd = k + word.size();
        const bool dashes = k >= 5 && (t.sliced(k - 5, 5) == u"-----" || t.sliced(k - 5, 5) == u"---- ");
        const qsizetype labelAt = dashes ? t.sliced(wordEnd, qMin<qsizetype>(48, n - wordEnd)).indexOf(label) : -1;
        if (labelAt >= 0) {
            found = k - 5;
            break;
        }
        k = wordEnd;
    }
    memo = {from, found, true};
    return found;
}

// Private keys as blocks: a block that starts is taken out to its END line, whatever its lines
// hold; cut off before its END, as far as its key material goes. A block whose BEGIN was cut
// off loses the lines of key material before its END.
void BlockReader::privateKeyBlocks()
{
    static constexpr QStringView label = u"PRIVATE KEY";
    qsizetype from = 0;
    qsizetype covered = 0; // the end of the last block taken out
    qsizetype hit;
    while ((hit = t.indexOf(label, from)) >= 0) {
        from = hit + label.size();
        const qsizetype windowStart = qMax<qsizetype>(0, hit - 48);
        const QStringView window = t.sliced(windowStart, hit - windowStart);
        const qsizetype beginWord = window.lastIndexOf(u"BEGIN ");
        const qsizetype endWord = window.lastIndexOf(u"END ");
        const bool isEnd = endWord >= 0 && endWord > beginWord;
        const qsizetype wordAt = windowStart + (isEnd ? endWord : beginWord);
        if ((isEnd ? endWord : beginWord) < 0)
            continue;
        if (!(wordAt >= 5 && t.sliced(wordAt - 5, 5) == u"-----")
            && !(wordAt >= 5 && t.sliced(wordAt - 5, 5) == u"---- "))
            continue;
        qsizetype headerEnd = from;
        if (t.sliced(headerEnd).startsWith(u" BLOCK"))
            headerEnd += 6;
        if (t.sliced(headerEnd).startsWith(u"-----"))
            headerEnd += 5;
        else if (t.sliced(headerEnd).startsWith(u" ----"))
            headerEnd += 5;
        else
            continue;
        if (isEnd) {
            // Its BEGIN was cut off (the last lines of a child's output): the key's lines before it.
            const qsizetype armourStart = wordAt - 5;
            if (armourStart > covered) {
                const qsizetype b = keyMaterialBefore(armourStart, covered);
                if (b < armourStart)
                    add(b, armourStart, false);
            }
            covered = qMax(covered, headerEnd);
            from = qMax(from, headerEnd);
            continue;
        }
        // The block ends at the next END line that names a private key, unless another block
        // begins first or it lies too far away.
        qsizetype bodyEnd = nextArmourLine(headerEnd, u"END ", m_endLineMemo);
        const qsizetype nextBegin = nextArmourLine(headerEnd, u"BEGIN ", m_beginLineMemo);
        if (bodyEnd < 0 || bodyEnd - headerEnd > kMaxKeyBlock || (nextBegin >= 0 && nextBegin < bodyEnd))
            bodyEnd = cutKeyLines(headerEnd);
        else
            addKeyLines(headerEnd, bodyEnd);
        covered = qMax(covered, bodyEnd);
        from = qMax(from, bodyEnd);
    }
}

void BlockReader::addKeyLines(qsizetype b, qsizetype e)
{
    std::tie(b, e) = trimmed(b, e);
    // Lines joined into one record keep their separators around the block.
    while (b < e && (t[b] == u'|' || isBlank(t[b])))
        ++b;
    while (e > b && (t[e - 1] == u'|' || isBlank(t[e - 1])))
        --e;
    add(b, e, false);
}

int BlockReader::keyLineBreakAt(qsizetype k) const
{
    const QChar c = t[k];
    if (c != u'\\' && c != u'|' && !isLineBreak(c))
        return 0;
    qsizetype escapes = 0;
    while (k + escapes < n && escapes < 64 && t[k + escapes] == u'\\')
        ++escapes;
    if (escapes > 0) {
        const char16_t escaped = at(k + escapes);
        return escaped == u'n' || escaped == u'r' || escaped == u't' ? int(escapes + 1) : 0;
    }
    return t[k] == u'|' ? 1 : breakAt(k);
}

BlockReader::KeyLine BlockReader::keyLineAt(qsizetype begin, bool untilForeign, bool afterKey, qsizetype *next) const
{
    // A line of key material: words of base64, each long or marked as key material is (digits,
    // + / =) rather than a word of the child's own ("GET /health 200"); or an armour header
    // ("Proc-Type: 4,ENCRYPTED"), which goes whole.
    const qsizetype first = skipBlanks(begin);
    const qsizetype colon = t.sliced(first, qMin<qsizetype>(64, n - first)).indexOf(u": ");
    const bool header = colon > 0 && allHeaderName(t.sliced(first, colon));
    qsizetype k = begin;
    int br = 0;
    bool keyWords = true, empty = true;
    qsizetype wordStart = -1;
    bool digit = false, letter = false, mark = false;
    const auto closeWord = [&](qsizetype end) {
        if (wordStart >= 0) {
            const bool keyLike = end - wordStart >= 16 || (letter && (digit || mark)) || t[wordStart] == u'=';
            keyWords = keyWords && keyLike;
        }
        wordStart = -1;
        digit = letter = mark = false;
    };
    for (; k < n && !(br = keyLineBreakAt(k)); ++k) {
        const char16_t c = t[k].unicode();
        if (isBlank(QChar(c))) {
            closeWord(k);
            continue;
        }
        empty = false;
        if (c == u'-' && t.sliced(k).startsWith(u"-----")) {
            *next = k;
            return KeyLine::Armour;
        }
        if (c == u'(' && endsInSourceLocation(k)) {
            // A log record's "  (FileReadTool.cpp:61)" after the key's last line.
            // The block ends there: its key ends before it.
            closeWord(k);
            *next = k;
            return keyWords && !empty ? KeyLine::Key : KeyLine::Foreign;
        }
        if (!isBase64Char(c)) {
            keyWords = false;
            if (untilForeign && !header)
                return KeyLine::Foreign; // where it ends matters no more
            continue;
        }
        if (wordStart < 0)
            wordStart = k;
        digit |= c >= u'0' && c <= u'9';
        letter |= isLetter(QChar(c));
        mark |= c == u'+' || c == u'/' || c == u'=';
    }
    // The last line of a wrapped key is shorter, and may hold no digit or mark.
    const bool lastLine = afterKey && keyWords && wordStart >= 0 && wordStart == skipBlanks(begin) && k - wordStart >= 4
        && allBase64Letters(wordStart, k);
    closeWord(k);
    keyWords = keyWords || lastLine;
    *next = k + br;
    if (empty)
        return KeyLine::Empty;
    return keyWords || header ? KeyLine::Key : KeyLine::Foreign;
}

bool BlockReader::allBase64Letters(qsizetype b, qsizetype e) const
{
    bool upper = false, lower = false;
    for (qsizetype k = b; k < e; ++k) {
        upper |= t[k] >= u'A' && t[k] <= u'Z';
        lower |= t[k] >= u'a' && t[k] <= u'z';
    }
    return upper && lower;
}

bool BlockReader::endsInSourceLocation(qsizetype open) const
{
    if (open < 2 || t[open - 1] != u' ' || t[open - 2] != u' ')
        return false;
    const qsizetype end = lineEnd(open);
    const QStringView rest = t.sliced(open, end - open).trimmed();
    return rest.size() <= 96 && rest.endsWith(u')') && (rest.contains(u".cpp:") || rest.contains(u".h:"));
}

// The lines of a block cut off before its END: its key material and armour headers as far as
// they go, and key lines after a few foreign ones (a child's other stream written between
// them), which stay. Lines joined with " | " and breaks escaped at any depth count as lines.
// It stops at the next armour line, so that each stretch is read for one block only.
qsizetype BlockReader::cutKeyLines(qsizetype from)
{
    constexpr int maxForeignLines = 8;
    qsizetype runBegin = -1, runEnd = from; // the key lines since the last foreign one
    int foreign = 0;
    qsizetype k = from;
    while (k < n && k - from <= kMaxKeyBlock) {
        qsizetype next = k;
        // Before the first key line, a foreign one ends the block: its end is not looked for.
        const KeyLine line = keyLineAt(k, runEnd == from, runBegin >= 0, &next);
        if (line == KeyLine::Armour)
            break;
        if (line == KeyLine::Key) {
            if (runBegin < 0)
                runBegin = k;
            runEnd = next;
            foreign = 0;
        } else if (line == KeyLine::Foreign) {
            if (runBegin >= 0)
                addKeyLines(runBegin, runEnd);
            // Nothing of a key after the header, or too much of something else: the key ended.
            if ((runBegin < 0 && runEnd == from) || ++foreign > maxForeignLines)
                break;
            runBegin = -1;
        }
        if (next == k)
            break;
        k = next;
    }
    if (runBegin >= 0)
        addKeyLines(runBegin, runEnd);
    return runEnd;
}

// The lines of key material that end at `end` (an END line's start), back to `floor`: whole
// lines of base64, and of the first line the base64 that ends it when it is long enough to be
// key material rather than a word ("last output: MIIEow...").
qsizetype BlockReader::keyMaterialBefore(qsizetype end, qsizetype floor) const
{
    floor = qMax(floor, end - kMaxKeyBlock);
    qsizetype begin = end;
    qsizetype k = end;
    for (;;) {
        // The separator: breaks, escaped breaks, blanks and the bars that join lines.
        bool separated = false;
        while (k > floor) {
            const char16_t c = t[k - 1].unicode();
            if (c == u'\n' || c == u'\r' || c == u'|') {
                separated = true;
                --k;
            } else if (isBlank(t[k - 1])) {
                --k;
            } else if ((c == u'n' || c == u'r') && k - 2 >= floor && t[k - 2] == u'\\'
                && isEscapingBackslash(t, k - 2)) {
                separated = true;
                k -= 2;
            } else {
                break;
            }
        }
        if (!separated && k != end)
            return begin;
        qsizetype s = k;
        while (s > floor && isBase64Char(t[s - 1].unicode())
            && !((t[s - 1] == u'n' || t[s - 1] == u'r') && s - 2 >= floor && t[s - 2] == u'\\'
                && isEscapingBackslash(t, s - 2)))
            --s;
        if (s == k)
            return begin;
        // A line of its own, or the end of the line the output started on.
        const char16_t before = s > floor ? t[s - 1].unicode() : u'\n';
        const bool wholeLine = before == u'\n' || before == u'\r' || before == u'|' || s == 0
            || (s >= 2 && (before == u'n' || before == u'r') && t[s - 2] == u'\\' && isEscapingBackslash(t, s - 2))
            || (isBlank(QChar(before)) && s >= 2 && t[s - 2] == u'|');
        if (!wholeLine) {
            if (k - s >= 16)
                begin = s;
            return begin;
        }
        begin = s;
        k = s;
        if (k <= floor)
            return begin;
    }
}

void BlockReader::encodedKeyBlocks()
{
    // "-----BEGIN" encoded from a 3-byte boundary, and the encoded header's first line naming a
    // private key (a certificate stays).
    static constexpr QStringView encodedBegin = u"LS0tLS1CRUdJTi";
    constexpr qsizetype wrappedLine = 60; // base64 wraps at 64 or 76
    qsizetype from = 0;
    qsizetype hit;
    while ((hit = t.indexOf(encodedBegin, from)) >= 0) {
        from = hit + encodedBegin.size();
        if (hit > 0 && isBase64Char(t[hit - 1].unicode()))
            continue;
        qsizetype e = from;
        while (e < n && e - hit < kMaxKeyBlock && isBase64Char(t[e].unicode()))
            ++e;
        from = e;
        const QByteArray header
            = QByteArray::fromBase64(t.sliced(hit, qMin<qsizetype>(e - hit, 96) & ~qsizetype(3)).toLatin1());
        if (!header.first(qMax<qsizetype>(0, header.indexOf('\n') < 0 ? header.size() : header.indexOf('\n')))
                 .contains("PRIVATE KEY"))
            continue;
        // Its next lines while the one before was full.
        qsizetype end = e, lineLength = e - hit;
        while (lineLength >= wrappedLine && end < n) {
            const int br = breakAt(end);
            if (br == 0)
                break;
            qsizetype k = end + br;
            while (k < n && k - (end + br) < kMaxKeyBlock && isBase64Char(t[k].unicode()))
                ++k;
            if (k == end + br || !atLineEnd(skipBlanks(k)))
                break;
            lineLength = k - (end + br);
            end = k;
        }
        add(hit, end, false);
        from = end;
    }
}

bool BlockReader::allHeaderName(QStringView name)
{
    for (QChar c : name) {
        if (!isLetter(c) && c != u'-')
            return false;
    }
    return !name.isEmpty();
}

// name: | or name: >- followed by the block's lines, more indented than the name's line.
qsizetype BlockReader::blockScalar(qsizetype i, qsizetype valueStart)
{
    qsizetype k = valueStart;
    if (at(k) != u'|' && at(k) != u'>')
        return -1;
    ++k;
    // Its chomping and indentation indicators, in either order.
    for (int indicator = 0; indicator < 2; ++indicator) {
        if (at(k) == u'-' || at(k) == u'+' || (at(k) >= u'1' && at(k) <= u'9'))
            ++k;
    }
    k = skipBlanks(k);
    if (!atLineEnd(k) && at(k) != u'#')
        return -1;
    const qsizetype indent = skipBlanks(lineStart) - lineStart;
    Q_UNUSED(i);
    qsizetype p = lineEnd(k);
    qsizetype contentStart = -1, contentEnd = -1;
    while (p < n) {
        const int br = breakAt(p);
        if (!br)
            break;
        const qsizetype q = p + br;
        const qsizetype first = skipBlanks(q);
        const qsizetype end = lineEnd(first);
        if (first == end) {
            p = end; // a blank line inside the block, or after it
            continue;
        }
        if (first - q <= indent)
            break;
        if (contentStart < 0)
            contentStart = first;
        contentEnd = end;
        while (contentEnd > first && isBlank(t[contentEnd - 1]))
            --contentEnd;
        p = end;
    }
    if (contentStart < 0)
        return lineEnd(k);
    add(contentStart, contentEnd, false);
    return contentEnd;
}

// name = <<EOT, <<-EOT, <<'EOT': a heredoc opened after a secret's name. Every line up to its
// closing marker is the secret, whatever it reads as (a key's base64 without its armour); one
// that never closes holds the rest of the text.
qsizetype BlockReader::heredoc(qsizetype valueStart)
{
    qsizetype k = valueStart;
    if (at(k) != u'<' || at(k + 1) != u'<')
        return -1;
    k += 2;
    if (at(k) == u'-' || at(k) == u'~')
        ++k;
    const char16_t quote = at(k) == u'\'' || at(k) == u'"' ? at(k) : 0;
    if (quote)
        ++k;
    const qsizetype markerStart = k;
    while (k < n && k - markerStart < 64 && isKeyChar(t[k]))
        ++k;
    const QStringView marker = t.sliced(markerStart, k - markerStart);
    if (marker.isEmpty() || !isLetter(marker.front()) || (quote && at(k++) != quote))
        return -1;
    if (!atLineEnd(skipBlanks(k)))
        return -1;
    qsizetype p = lineEnd(k);
    qsizetype contentStart = -1, contentEnd = -1;
    while (p < n) {
        const qsizetype first = skipBlanks(p + breakAt(p));
        p = lineEnd(first);
        qsizetype last = p;
        while (last > first && isBlank(t[last - 1]))
            --last;
        if (t.sliced(first, last - first) == marker)
            break;
        if (last > first) {
            if (contentStart < 0)
                contentStart = first;
            contentEnd = last;
        }
    }
    if (contentStart >= 0)
        add(contentStart, contentEnd, false);
    return p;
}

// Private-Lines: N in a PuTTY key file: the N lines after it.
qsizetype BlockReader::puttyPrivateLines(qsizetype j)
{
    qsizetype k = skipBlanks(j + 1);
    int lines = 0;
    for (int digits = 0; digits < 4 && at(k) >= u'0' && at(k) <= u'9'; ++digits, ++k)
        lines = lines * 10 + (at(k) - u'0');
    if (lines == 0 || !atLineEnd(skipBlanks(k)))
        return j + 1;
    qsizetype p = lineEnd(k);
    qsizetype begin = -1, end = -1;
    for (int line = 0; line < lines && p < n; ++line) {
        const qsizetype q = p + breakAt(p);
        if (q == p)
            break;
        p = lineEnd(q);
        if (begin < 0)
            begin = q;
        end = p;
    }
    if (begin >= 0)
        add(begin, end, false);
    return qMax(p, j + 1);
}

} // namespace kestrune::SecretScan

#include "core/SecretScanner.h"

#include <QByteArray>

#include <array>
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

qsizetype Scanner::nextArmourLine(qsizetype from, QStringView word, ScanMemo &memo) const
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
void Scanner::privateKeyBlocks()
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
        qsizetype bodyEnd = nextArmourLine(headerEnd, u"END ", endLineMemo);
        const qsizetype nextBegin = nextArmourLine(headerEnd, u"BEGIN ", beginLineMemo);
        if (bodyEnd < 0 || bodyEnd - headerEnd > kMaxKeyBlock || (nextBegin >= 0 && nextBegin < bodyEnd))
            bodyEnd = cutKeyLines(headerEnd);
        else
            addKeyLines(headerEnd, bodyEnd);
        covered = qMax(covered, bodyEnd);
        from = qMax(from, bodyEnd);
    }
}

void Scanner::addKeyLines(qsizetype b, qsizetype e)
{
    std::tie(b, e) = trimmed(b, e);
    // Lines joined into one record keep their separators around the block.
    while (b < e && (t[b] == u'|' || isBlank(t[b])))
        ++b;
    while (e > b && (t[e - 1] == u'|' || isBlank(t[e - 1])))
        --e;
    add(b, e, false);
}

int Scanner::keyLineBreakAt(qsizetype k) const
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

Scanner::KeyLine Scanner::keyLineAt(qsizetype begin, bool untilForeign, qsizetype *next) const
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
    closeWord(k);
    *next = k + br;
    if (empty)
        return KeyLine::Empty;
    return keyWords || header ? KeyLine::Key : KeyLine::Foreign;
}

// The lines of a block cut off before its END: its key material and armour headers as far as
// they go, and key lines after a few foreign ones (a child's other stream written between
// them), which stay. Lines joined with " | " and breaks escaped at any depth count as lines.
// It stops at the next armour line, so that each stretch is read for one block only.
qsizetype Scanner::cutKeyLines(qsizetype from)
{
    constexpr int maxForeignLines = 8;
    qsizetype runBegin = -1, runEnd = from; // the key lines since the last foreign one
    int foreign = 0;
    qsizetype k = from;
    while (k < n && k - from <= kMaxKeyBlock) {
        qsizetype next = k;
        // Before the first key line, a foreign one ends the block: its end is not looked for.
        const KeyLine line = keyLineAt(k, runEnd == from, &next);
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
qsizetype Scanner::keyMaterialBefore(qsizetype end, qsizetype floor) const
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

void Scanner::encodedKeyBlocks()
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

bool Scanner::allHeaderName(QStringView name)
{
    for (QChar c : name) {
        if (!isLetter(c) && c != u'-')
            return false;
    }
    return !name.isEmpty();
}

// scheme://user:password@host takes out the password; scheme://token@host a user part that
// reads as key material (a token given as the user of a git remote).
void Scanner::urlCredentials()
{
    qsizetype from = 0;
    qsizetype hit;
    while ((hit = t.indexOf(u"://", from)) >= 0) {
        from = hit + 3;
        // A scheme starts with a letter and goes on with letters, digits, + - and .
        // (postgresql+psycopg2, s3).
        qsizetype scheme = hit;
        while (scheme > 0 && hit - scheme < 32
            && (isLetter(t[scheme - 1]) || t[scheme - 1].isDigit() || t[scheme - 1] == u'+' || t[scheme - 1] == u'-'
                || t[scheme - 1] == u'.'))
            --scheme;
        while (scheme < hit && !isLetter(t[scheme]))
            ++scheme;
        if (scheme == hit)
            continue;
        qsizetype k = from;
        while (k < n && k - from < 256) {
            const char16_t c = t[k].unicode();
            if (c == u'@' || c == u'/' || c == u'?' || c == u'#' || c == u'"' || c == u'\'' || c == u'<' || c == u'>'
                || c == u'\\' || isBlank(t[k]) || isLineBreak(t[k]))
                break;
            ++k;
        }
        if (at(k) == u'@' && k > from) {
            const QStringView userInfo = t.sliced(from, k - from);
            const qsizetype colon = userInfo.indexOf(u':');
            if (colon >= 0) {
                if (!isPlaceholder(userInfo.sliced(colon + 1)))
                    add(from + colon + 1, k, false);
            } else if (readsAsKeyMaterial(userInfo)) {
                add(from, k, false);
            }
        }
        from = qMax(from, k);
    }
}

// machine <host> (login|password|account|line end) starts a .netrc; within it the token
// after password or account is a secret.
qsizetype Scanner::netrcWord(QStringView name, qsizetype i, qsizetype j)
{
    if (name == u"machine" || (name == u"default" && skipBlanks(lineStart) == i)) {
        qsizetype next = skipBlanks(j);
        if (next == j || atLineEnd(next))
            return -1;
        if (name == u"machine") {
            const qsizetype hostEnd = tokenEnd(next, 256);
            if (isNetrcKeyword(t.sliced(next, hostEnd - next)))
                return -1;
            next = skipBlanks(hostEnd);
        }
        if (atLineEnd(next) || isNetrcKeyword(t.sliced(next, tokenEnd(next, 16) - next)))
            netrc = true;
        return -1;
    }
    if (netrc && (name == u"password" || name == u"passwd" || name == u"account")) {
        const qsizetype v = skipBlanks(j);
        if (v == j || atLineEnd(v))
            return -1;
        const qsizetype e = tokenEnd(v);
        addValue(v, e);
        return e;
    }
    return -1;
}

// host:port:database:user:password, a line of a .pgpass file, at a line start or standing
// on its own after a blank.
void Scanner::pgpassEntry(qsizetype from)
{
    std::array<qsizetype, 5> starts {from};
    int fieldCount = 1;
    qsizetype k = from;
    for (; k < n && k - from < 1024; ++k) {
        if (isBlank(t[k]) || breakAt(k))
            break;
        if (t[k] == u'\\') {
            ++k; // an escaped : or backslash
            continue;
        }
        if (t[k] == u':') {
            if (fieldCount == 5)
                return;
            starts[fieldCount++] = k + 1;
        }
    }
    if (fieldCount != 5 || k > n)
        return;
    const auto part = [&](int index) {
        const qsizetype end = index == 4 ? qMin(k, n) : starts[index + 1] - 1;
        return t.sliced(starts[index], end - starts[index]);
    };
    const QStringView host = part(0), port = part(1);
    bool hostOk = !host.isEmpty();
    bool dottedDigits = true;
    for (QChar c : host) {
        hostOk = hostOk && (isKeyChar(c) || c == u'.' || c == u'*' || c == u'/');
        dottedDigits = dottedDigits && (c.isDigit() || c == u'.');
    }
    if (!hostOk || (host.front().isDigit() && !dottedDigits))
        return;
    bool portOk = port == u"*" || (!port.isEmpty() && port.size() <= 5);
    for (QChar c : port)
        portOk = portOk && (port == u"*" || c.isDigit());
    if (!portOk || part(2).isEmpty() || part(3).isEmpty() || part(4).isEmpty())
        return;
    add(starts[4], qMin(k, n), false);
}

void Scanner::cookieJarLine(qsizetype from)
{
    // Seven fields apart by tabs, real or escaped in a log record; a blank before the seventh
    // means no cookie line.
    std::array<qsizetype, 7> starts {from};
    std::array<qsizetype, 6> ends {};
    int field = 0;
    qsizetype k = from;
    for (; k < n && k - from < 4096; ++k) {
        const int tab = t[k] == u'\t' ? 1 : t[k] == u'\\' && at(k + 1) == u't' && isEscapingBackslash(t, k) ? 2 : 0;
        if (tab) {
            ends[field] = k;
            starts[++field] = k + tab;
            k += tab - 1;
            if (field == 6)
                break;
            continue;
        }
        if (isBlank(t[k]) || breakAt(k))
            return;
    }
    if (field != 6)
        return;
    qsizetype valueEnd = starts[6];
    while (valueEnd < n && valueEnd - starts[6] < 4096 && !breakAt(valueEnd) && t[valueEnd] != u'\t'
        && !(t[valueEnd] == u'\\' && at(valueEnd + 1) == u't'))
        ++valueEnd;
    const auto part = [&](int index) { return t.sliced(starts[index], ends[index] - starts[index]); };
    const auto isFlag = [](QStringView flag) { return flag == u"TRUE" || flag == u"FALSE"; };
    if (part(0).isEmpty() || !isFlag(part(1)) || !isFlag(part(3)) || !allDigits(part(4)) || part(5).isEmpty())
        return;
    addValue(starts[6], valueEnd);
}

} // namespace kestrune::SecretScan

#include "core/SecretScanProseReader.h"

#include <array>

namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

// 8, 16 or 40 hexadecimal digits in one case: how OpenPGP writes key ids and fingerprints.
bool isKeyId(QStringView word)
{
    if (word.size() != 8 && word.size() != 16 && word.size() != 40)
        return false;
    bool upper = false, lower = false;
    for (QChar ch : word) {
        const char16_t c = ch.unicode();
        upper |= c >= u'A' && c <= u'F';
        lower |= c >= u'a' && c <= u'f';
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return !(upper && lower);
}

} // namespace

// "signing key 3q2+7w/...": a run of key material within a few words after a word that
// names a key, on the same line.
void ProseReader::namedInProse(qsizetype from)
{
    qsizetype k = from;
    int words = 0;
    if (k < n && !isBlank(t[k]) && t[k] != u':' && t[k] != u'=' && !breakAt(k)) {
        // The naming word is part of a longer run (<key>Token</key>): the rest of that run is no
        // word of its own.
        k = proseWordEnd(k, m_proseWordMemo[0]);
        ++words;
    }
    for (; words < 4; ++words) {
        while (k < n && (isBlank(t[k]) || t[k] == u':' || t[k] == u'='))
            ++k;
        if (atLineEnd(k))
            return;
        const qsizetype e = proseWordEnd(k, m_proseWordMemo[words]);
        if (e - k > 512 || (m_proseMemo.from == k && !m_proseMemo.closed)) {
            k = e; // too long for a key in prose, or weighed before
            continue;
        }
        m_proseMemo = {k, e, false};
        qsizetype b = k;
        while (b < e && QStringView(u"\"'([{<`").contains(t[b]))
            ++b;
        qsizetype c = e;
        while (c > b && QStringView(u"\"'.,;:)]}>`").contains(t[c - 1]))
            --c;
        const QStringView candidate = t.sliced(b, c - b);
        if (isKeyId(candidate))
            return; // a public key's id or fingerprint (gpg: key 4AEE18F83AFDEB23)
        if (readsAsKeyMaterial(candidate)) {
            m_proseMemo.closed = true;
            add(b, c, atLineEnd(e));
            return;
        }
        k = e;
    }
}

// client.run('<token>'), Client("<sid>", "<auth token>"): key material given positionally;
// login('user', b'password'): a login's second argument, a password whatever it reads as.
qsizetype ProseReader::callArguments(QStringView name, qsizetype j)
{
    const QStringView callee = name.sliced(name.lastIndexOf(u'.') + 1);
    if (callee == u"define")
        return defineArguments(j);
    const bool login = callee == u"login";
    // A search service's client is made by a function of its own name: algoliasearch(app, key).
    const bool searchClient = callee.compare(u"algoliasearch", Qt::CaseInsensitive) == 0
        || callee.compare(u"meilisearch", Qt::CaseInsensitive) == 0;
    if (!(callee == u"run" || login || searchClient || callee.endsWith(u"client", Qt::CaseInsensitive)))
        return -1;
    qsizetype k = j + 1;
    for (int argument = 0; argument < 4; ++argument) {
        k = skipBlanks(k);
        if ((at(k) == u'b' || at(k) == u'r' || at(k) == u'u') && (at(k + 1) == u'\'' || at(k + 1) == u'"'))
            ++k; // Python's bytes, raw and unicode literals
        const Quote quote = quoteStartingAt(k);
        if (!quote.mark || quote.escapes)
            break;
        bool closed = false;
        const qsizetype b = k + 1;
        const qsizetype e = closingQuote(b, quote, &closed);
        if (!closed)
            break;
        const QStringView content = t.sliced(b, e - b);
        if (content.size() <= 512
            && (readsAsKeyMaterial(content) || (login && argument == 1 && !isPlaceholder(content))))
            add(b, e, false);
        k = skipBlanks(e + 1);
        if (at(k) != u',')
            break;
        ++k;
    }
    return -1;
}

qsizetype ProseReader::statedValue(qsizetype j)
{
    if (at(j) != u' ')
        return -1;
    qsizetype k = j + 1;
    bool verb = false;
    for (QStringView word : {u"is ", u"was ", u"is: ", u"would be "}) {
        if (t.sliced(k).startsWith(word)) {
            k = skipBlanks(k + word.size());
            verb = true;
            break;
        }
    }
    if (!verb || atLineEnd(k))
        return -1;
    qsizetype e = tokenEnd(k, 256);
    qsizetype b = k;
    while (b < e && QStringView(u"\"'`").contains(t[b]))
        ++b;
    while (e > b && QStringView(u"\"'`.,;:!?)").contains(t[e - 1]))
        --e;
    // "is stored elsewhere", "is required", "is 12 characters": words and numbers, no password.
    const QStringView value = t.sliced(b, e - b);
    if (!readsAsCredential(value) || allDigits(value))
        return -1;
    add(b, e, false);
    return e;
}

qsizetype ProseReader::phpFrameArguments(QStringView name, qsizetype i, qsizetype j)
{
    const qsizetype first = skipBlanks(lineStart);
    if (at(first) != u'#' || !QChar(at(first + 1)).isDigit() || i - first > 512)
        return -1;
    // The callee and what it is called on: PDO->__construct, mysqli_connect, App\Db->connect.
    QStringView receiver;
    if (at(i - 1) == u'>' && at(i - 2) == u'-') {
        qsizetype r = i - 2;
        while (r > first && i - r < 128 && (isKeyChar(t[r - 1]) || t[r - 1] == u'\\'))
            --r;
        receiver = t.sliced(r, i - 2 - r);
        receiver = receiver.sliced(receiver.lastIndexOf(u'\\') + 1);
    }
    const bool construct = name == u"__construct";
    const bool database = receiver == u"PDO" || receiver == u"mysqli" || receiver.endsWith(u"Connection");
    int passwordAt = -1; // the argument's place, or -2: the second of two
    if ((construct && database) || name == u"mysqli_connect" || name == u"real_connect" || name == u"ldap_bind")
        passwordAt = 2;
    else if (name.endsWith(u"connect", Qt::CaseInsensitive) || name.endsWith(u"login", Qt::CaseInsensitive)
        || name.endsWith(u"authenticate", Qt::CaseInsensitive))
        passwordAt = -2;
    if (passwordAt == -1)
        return -1;
    // The arguments as PHP prints them: strings in single quotes (cut at 15 characters with
    // "..."), numbers, Array, Object(Class), NULL.
    std::array<std::pair<qsizetype, qsizetype>, 8> strings {};
    int count = 0;
    qsizetype k = j + 1;
    for (; count < int(strings.size()); ++count) {
        k = skipBlanks(k);
        if (at(k) == u'\'') {
            qsizetype e = k + 1;
            while (e < n && e - k < 1024 && t[e] != u'\'' && !breakAt(e))
                ++e;
            if (at(e) != u'\'')
                return -1;
            strings[size_t(count)] = {k + 1, e};
            k = e + 1;
        } else {
            strings[size_t(count)] = {-1, -1};
            while (k < n && k - j < 1024 && t[k] != u',' && t[k] != u')' && !breakAt(k))
                ++k;
        }
        if (at(k) != u',')
            break;
        ++k;
    }
    if (at(k) != u')')
        return -1;
    const int index = passwordAt == -2 ? (count == 1 ? 1 : -1) : passwordAt;
    if (index < 0 || index > count || strings[size_t(index)].first < 0)
        return -1;
    const auto [b, e] = strings[size_t(index)];
    if (!isPlaceholder(t.sliced(b, e - b)))
        add(b, e, false);
    return k + 1;
}

// define('DB_PASSWORD', '...'), define( 'AUTH_KEY', '...' ): a PHP constant named for a secret;
// a framework's keys and salts (LOGGED_IN_KEY, NONCE_SALT) are its secrets whatever qualifies them.
qsizetype ProseReader::defineArguments(qsizetype j)
{
    qsizetype k = skipBlanks(j + 1);
    const Quote nameQuote = quoteStartingAt(k);
    if (!nameQuote.mark || nameQuote.escapes)
        return -1;
    bool closed = false;
    const qsizetype nameBegin = k + 1;
    const qsizetype nameEnd = closingQuote(nameBegin, nameQuote, &closed);
    if (!closed || nameEnd - nameBegin > 128)
        return -1;
    k = skipBlanks(nameEnd + 1);
    if (at(k) != u',')
        return -1;
    k = skipBlanks(k + 1);
    const Quote valueQuote = quoteStartingAt(k);
    if (!valueQuote.mark || valueQuote.escapes)
        return -1;
    const qsizetype valueBegin = k + 1;
    const qsizetype valueEnd = closingQuote(valueBegin, valueQuote, &closed);
    if (!closed)
        return -1;
    const QStringView constant = t.sliced(nameBegin, nameEnd - nameBegin);
    const bool named = classifyName(constant, false).strength == Strength::Strong
        || constant.endsWith(u"_KEY", Qt::CaseInsensitive) || constant.endsWith(u"_SALT", Qt::CaseInsensitive);
    if (named)
        addValue(valueBegin, valueEnd);
    return valueEnd + 1;
}

} // namespace kestrune::SecretScan

#pragma once

#include "core/SecretShapes.h"
#include "core/TextBreaks.h"

#include <QList>
#include <QStringView>
#include <array>
#include <utility>

// The scanner behind SecretScan::find: one per text. Its passes over structured fields are in
// SecretScan.cpp, those over key blocks, URLs and credential files in SecretScanFormats.cpp,
// its readers of command lines in SecretScanCommands.cpp.
namespace kestrune::SecretScan {

using SecretShapes::isEscapingBackslash;
using SecretShapes::Name;
using SecretShapes::Span;

inline bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

inline bool isLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

inline bool allLetters(QStringView text)
{
    for (QChar c : text) {
        if (!isLetter(c))
            return false;
    }
    return !text.isEmpty();
}

inline bool allDigits(QStringView text)
{
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return !text.isEmpty();
}

inline bool isPath(QStringView value)
{
    return value.startsWith(u'/') || value.startsWith(u"~/") || value.startsWith(u"./") || value.startsWith(u"../");
}

inline bool isNetrcKeyword(QStringView word)
{
    return word == u"machine" || word == u"default" || word == u"login" || word == u"password" || word == u"account"
        || word == u"macdef";
}

class Scanner {
public:
    explicit Scanner(QStringView text)
        : t(text)
        , n(text.size())
    {
    }

    QList<Span> run()
    {
        privateKeyBlocks();
        encodedKeyBlocks();
        urlCredentials();
        botTokens();
        SecretShapes::findVendorTokens(t, spans);
        jwk = t.contains(u"kty");
        fields();
        return std::move(spans);
    }

private:
    struct Quote {
        char16_t mark = 0;
        qsizetype escapes = 0; // the backslashes before the mark: how deep in escaped JSON it sits
        qsizetype begin = -1;
    };

    struct Value {
        qsizetype begin = 0;
        qsizetype end = 0;
        qsizetype after = 0; // past the closing quote
        bool quoted = false;
        bool structured = false; // an object or list: its members speak for themselves
        bool endsLine = false;
    };

    QStringView t;
    qsizetype n;
    QList<Span> spans;
    qsizetype lineStart = 0;
    qsizetype forcedWordStart = 0;
    qsizetype pendingUntil = -1; // a sibling "value" field holds the secret that a "name" named
    qsizetype secretListIndent = -1; // inside a list of secrets whose name stands this deep
    bool netrc = false;
    bool jwk = false; // a JSON web key is somewhere in the text: its private members are secrets

    // What the last scans found, so that a scan starting inside a stretch already read does not
    // read it again: this keeps every pass linear on lines of openings without their ends.
    struct ScanMemo {
        qsizetype from = -1;
        qsizetype result = -1;
        bool closed = false;
    };
    mutable ScanMemo lineEndMemo;
    mutable std::array<ScanMemo, 16> quoteMemo; // by mark and escape depth
    mutable std::array<ScanMemo, 2> tokenMemo; // by query
    std::array<ScanMemo, 4> proseWordMemo; // proseWordEnd, by the word namedInProse looks at
    std::array<ScanMemo, 8> argumentMemo; // proseWordEnd, by a command's argument
    mutable ScanMemo endLineMemo; // nextArmourLine of END lines
    mutable ScanMemo beginLineMemo; // nextArmourLine of BEGIN lines
    ScanMemo proseMemo; // the last word namedInProse weighed: where it starts, whether it is a key
    ScanMemo sectionEndMemo; // the first "]]>" after a CDATA section's start, -1 for none

    char16_t at(qsizetype i) const { return i >= 0 && i < n ? t[i].unicode() : 0; }

    void add(qsizetype begin, qsizetype end, bool continues)
    {
        if (end > begin)
            spans.append({begin, end, continues});
    }

    // The length of the line break at i: a real one (CR LF as one), or one the log or JSON
    // escaped ("\n", "\u000a").
    int breakAt(qsizetype i) const
    {
        const QChar c = t[i];
        if (isLineBreak(c))
            return c == u'\r' && at(i + 1) == u'\n' ? 2 : 1;
        if (c != u'\\' || !isEscapingBackslash(t, i))
            return 0;
        if (at(i + 1) == u'n' || at(i + 1) == u'r')
            return 2;
        if (at(i + 1) == u'u' && at(i + 2) == u'0' && at(i + 3) == u'0' && at(i + 4) == u'0'
            && (at(i + 5) == u'a' || at(i + 5) == u'A' || at(i + 5) == u'd' || at(i + 5) == u'D'))
            return 6;
        return 0;
    }

    bool atLineEnd(qsizetype i) const { return i >= n || breakAt(i) > 0; }

    qsizetype lineEnd(qsizetype from) const
    {
        // Every start between a scan's start and the end it found ends at that end.
        if (lineEndMemo.from >= 0 && from >= lineEndMemo.from && from <= lineEndMemo.result)
            return lineEndMemo.result;
        const qsizetype start = from;
        while (from < n && !breakAt(from))
            ++from;
        lineEndMemo = {start, from, true};
        return from;
    }

    qsizetype skipBlanks(qsizetype i) const
    {
        while (i < n && isBlank(t[i]))
            ++i;
        return i;
    }

    // A value standing on its own (a command's argument, a .netrc token), unless it is a
    // place-holder or was taken out before.
    void addValue(qsizetype begin, qsizetype end)
    {
        if (!SecretShapes::isPlaceholder(t.sliced(begin, end - begin)))
            add(begin, end, false);
    }

    // A run of anything but blanks and breaks, at most `limit` long.
    qsizetype tokenEnd(qsizetype from, qsizetype limit = 512) const
    {
        qsizetype k = from;
        while (k < n && k - from < limit && !isBlank(t[k]) && !breakAt(k))
            ++k;
        return k;
    }

    // A run of anything but blanks and breaks, however long. Each caller's n-th word has a
    // memo of its own: the runs one reader looks at after a start are not forgotten when it
    // looks further, as the next start in the same run would then read it all again.
    qsizetype proseWordEnd(qsizetype from, ScanMemo &memo) const
    {
        if (memo.from >= 0 && from >= memo.from && from <= memo.result)
            return memo.result;
        qsizetype k = from;
        while (k < n && !isBlank(t[k]) && !breakAt(k))
            ++k;
        memo = {from, k, true};
        return k;
    }

    // ---- quoting and values (SecretScan.cpp) ----

    Quote quoteBefore(qsizetype i) const;
    bool quoteAt(qsizetype i, const Quote &quote) const;
    Quote quoteStartingAt(qsizetype i) const;
    // Where a string opened by `quote` closes (the start of its closing sequence), or where its
    // line ends when it does not close on it. A string k levels deep in escaped JSON closes at a
    // mark after 2^k - 1 backslashes; its own escaped quotes carry more.
    qsizetype closingQuote(qsizetype from, const Quote &quote, bool *closed) const;
    bool endsToken(qsizetype k, bool query) const;
    Value readValue(qsizetype from, bool query) const;
    std::pair<qsizetype, qsizetype> trimmed(qsizetype b, qsizetype e) const;
    // Takes out the value of a field whose name says it holds a credential, and keeps the
    // pairing of lists of variables and headers, where a "name" field names the secret that its
    // sibling "value" field holds.
    bool field(const Name &name, const Value &value);
    // A name in running text ("The password: field was empty") rather than at the start of a
    // field: its one-word value followed by more words is prose.
    bool readsAsProse(QStringView name, qsizetype nameStart, const Value &value) const;

    // ---- fields of structured text (SecretScan.cpp) ----

    void fields();
    void startLine(qsizetype i);
    qsizetype word(qsizetype i, qsizetype j);
    // "name": value, 'name': value, \"name\":\"value\", ["Authorization", "Basic ..."].
    qsizetype quotedName(QStringView name, const Quote &quote, qsizetype j);
    bool opensListItem(qsizetype quoteBegin) const;
    // <password>value</password>, <ns:apiKey>, <name>…</name><value>…</value>.
    qsizetype element(QStringView name, qsizetype j);
    qsizetype sectionEnd(qsizetype from); // the "]]>" that ends a CDATA section opened at `from`
    // name=value, name: value, NAME = "value", ?name=value, --name value, Header: value.
    qsizetype unquotedName(QStringView name, qsizetype i, qsizetype j, int dashes);
    // A header's value: an optional scheme and its credentials, parameters joined by commas
    // (AWS4-HMAC-SHA256 Credential=..., Signature=...), or a cookie list to the end of the line.
    qsizetype headerValue(const Name &info, QStringView name, qsizetype i, qsizetype k);
    // Source code that reads a key from elsewhere (os.environ["X"], getpass.getpass(),
    // process.env.X) rather than a key.
    bool readsAsCode(const Value &value) const;
    // secrets: alone on its line, its list's items below it: their "value" fields are secrets.
    bool opensSecretList(QStringView name, qsizetype i, qsizetype colon);
    // password=password, token=self.token: a variable handed on under the name it fills.
    // `assigned`: name=value, where the same name on both sides is code.
    bool handsOnItsName(QStringView name, const Value &value, bool assigned) const;
    // "signing key 3q2+7w/...": a run of key material within a few words after a word that
    // names a key, on the same line.
    void namedInProse(qsizetype from);
    // Bearer <token>, and Basic <user:password in base64>, wherever they stand, also as a
    // string literal added to the scheme's ("Basic " + "dXNlcjpw...").
    qsizetype authScheme(QStringView name, qsizetype j);
    // user:$apr1$..., root:$6$...:19500:..., carol:{SHA}...: the hash of a password in an
    // htpasswd or shadow line; `from` is just past the colon.
    qsizetype passwordHash(qsizetype from);
    // A prompt inside a string ("Password: ", 'Enter password: '): its name is in the string,
    // and what follows the closing quote is code, not its value.
    bool namesAPrompt(qsizetype nameStart, const Value &value) const;

    // ---- key blocks, URLs, credential files, commands (SecretScanFormats.cpp) ----

    // Private keys as blocks: a block that starts is taken out to its END line, whatever its
    // lines hold; cut off before its END, as far as its key material goes. A block whose BEGIN
    // was cut off loses the lines of key material before its END.
    void privateKeyBlocks();
    // A stretch of key lines taken out, without the breaks and bars around it.
    void addKeyLines(qsizetype b, qsizetype e);
    // The length of the separator of key lines at k: a break, escaped at any depth (a key
    // inside JSON inside a logged string), or the bar that joins a child's lines into one record.
    int keyLineBreakAt(qsizetype k) const;
    enum class KeyLine { Key, Empty, Foreign, Armour };
    // What the line starting at `begin` is to a key block; `next` is where the next line starts,
    // unless `untilForeign` and the line is foreign.
    KeyLine keyLineAt(qsizetype begin, bool untilForeign, qsizetype *next) const;
    // The key lines of a block cut off before its END (see SecretScanFormats.cpp); returns where
    // the last of them ends.
    qsizetype cutKeyLines(qsizetype from);
    // A PEM private key in base64 (a secret's tls.key, `base64 key.pem` wrapped at 76).
    void encodedKeyBlocks();
    // The lines of key material that end at `end` (an END line's start), back to `floor`.
    qsizetype keyMaterialBefore(qsizetype end, qsizetype floor) const;
    // Where the next armour line "-----<word> " that names a private key starts, at or after
    // `from`; -1 when none does. Remembered, so that the walks of all blocks are one pass.
    qsizetype nextArmourLine(qsizetype from, QStringView word, ScanMemo &memo) const;
    static bool allHeaderName(QStringView name);
    // scheme://user:password@host takes out the password; scheme://token@host a user part that
    // reads as key material (a token given as the user of a git remote).
    void urlCredentials();
    // machine <host> (login|password|account|line end) starts a .netrc; within it the token
    // after password or account is a secret.
    qsizetype netrcWord(QStringView name, qsizetype i, qsizetype j);
    // host:port:database:user:password, a line of a .pgpass file, at a line start or standing
    // on its own after a blank.
    void pgpassEntry(qsizetype from);
    // domain TAB flag TAB path TAB secure TAB expiry TAB name TAB value: a line of a Netscape
    // cookie jar (curl's, wget's), its tabs real or escaped; the value column goes.
    void cookieJarLine(qsizetype from);

    // ---- commands (SecretScanCommands.cpp) ----

    // The arguments of the commands that take a password in their own way, each read by its
    // command's reader: sshpass -p, mysql -pPASSWORD, redis-cli -a, curl -u user:password,
    // docker/podman/helm/az login -p, mongosh -p, ldapsearch -w, htpasswd -b's password,
    // sqlcmd -P, aws configure set, lftp -u user,password, mc alias set's secret key, nmcli's
    // Wi-Fi secrets.
    void command(QStringView name, qsizetype j);
    // Exactly the name of a command read here: a label before it ("sshpass: sshpass -p ...")
    // is no field whose value it is.
    static bool isCommandName(QStringView word);
    // Whether the field pass starts a command in [b, e): that command reads its own arguments,
    // so that no text is read by two commands.
    bool startsCommand(qsizetype b, qsizetype e) const;
    // The password after the first `separator` of user<separator>password.
    void userPassword(qsizetype b, qsizetype e, char16_t separator);

    // ---- blocks, key files, wire logs and calls (SecretScanBlocks.cpp) ----

    // name: | or name: >- followed by the block's lines, more indented than the name's line.
    qsizetype blockScalar(qsizetype i, qsizetype valueStart);
    // name = <<EOT ... EOT: every line of a heredoc opened after a secret's name.
    qsizetype heredoc(qsizetype valueStart);
    // db.password value: a .properties line or a key line of a config block, its name and value
    // apart by blanks, the value the rest of the line.
    qsizetype blankSeparated(const Name &info, QStringView name, qsizetype i, qsizetype j);
    // Private-Lines: N in a PuTTY key file: the N lines after it.
    qsizetype puttyPrivateLines(qsizetype j);
    // AUTH PLAIN <base64> (SMTP) and <tag> LOGIN <user> <password> (IMAP).
    qsizetype wireLogin(QStringView name, qsizetype i, qsizetype j);
    // /bot<id>:<secret>/method, the bot token in a request path.
    void botTokens();
    // client.run('<token>'), Client("<sid>", "<auth token>"): key material given positionally.
    qsizetype callArguments(QStringView name, qsizetype j);
    // The private members of a JSON web key ("d", "p", "q", "dp", "dq", "qi", "k").
    static bool isJwkPrivateMember(QStringView name);
};

} // namespace kestrune::SecretScan

#include "core/SecretShapes.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace kestrune::SecretShapes {

namespace {

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
bool isUpper(char16_t c)
{
    return c >= u'A' && c <= u'Z';
}
bool isLower(char16_t c)
{
    return c >= u'a' && c <= u'z';
}
bool isAlnum(char16_t c)
{
    return isAsciiLetter(c) || isDigit(c);
}
char16_t lower(char16_t c)
{
    return isUpper(c) ? char16_t(c + 32) : c;
}

// ASCII case-insensitive comparison with a lower-case literal; the lengths first, since most
// words of a text are compared with every name of a list.
bool equalsLower(QStringView text, std::string_view literal)
{
    if (text.size() != qsizetype(literal.size()))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (lower(text[i].unicode()) != char16_t(literal[size_t(i)]))
            return false;
    }
    return true;
}

bool endsWithLower(QStringView text, std::string_view literal)
{
    const qsizetype length = qsizetype(literal.size());
    return text.size() >= length && equalsLower(text.last(length), literal);
}

template <typename Words> bool inAny(QStringView word, const Words &words)
{
    for (const std::string_view candidate : words) {
        if (equalsLower(word, candidate))
            return true;
    }
    return false;
}

template <std::size_t size> bool inList(QStringView word, const std::array<std::string_view, size> &words)
{
    return inAny(word, words);
}

bool inList(QStringView word, std::initializer_list<std::string_view> words)
{
    return inAny(word, words);
}

// The words of a name as its writer split them: at _ - . : / and blanks, and where camel case
// starts a new word (apiKey, APIKey, _authToken). The last few matter here.
struct Words {
    static constexpr int kept = 4;
    std::array<QStringView, kept> last; // last[0] is the last word, last[1] the one before...
    int count = 0;

    QStringView fromEnd(int index) const { return index < qMin(count, kept) ? last[index] : QStringView(); }
};

Words splitWords(QStringView name)
{
    Words words;
    qsizetype start = -1;
    const auto close = [&](qsizetype end) {
        if (start >= 0 && end > start) {
            for (int k = Words::kept - 1; k > 0; --k)
                words.last[k] = words.last[k - 1];
            words.last[0] = name.sliced(start, end - start);
            ++words.count;
        }
        start = -1;
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!isAlnum(c)) {
            close(i);
            continue;
        }
        if (start >= 0 && i > 0) {
            const char16_t before = name[i - 1].unicode();
            const bool camel = isLower(before) && isUpper(c);
            const bool acronymEnd
                = isUpper(before) && isUpper(c) && i + 1 < name.size() && isLower(name[i + 1].unicode());
            if (camel || acronymEnd)
                close(i);
        }
        if (start < 0)
            start = i;
    }
    close(name.size());
    return words;
}

// Words that, as the last word of a name, say that its value is a credential.
constexpr auto strongWords = std::to_array<std::string_view>({"password", "passwd", "passphrase", "passwort", "secret",
    "token", "apikey", "privatekey", "psk", "secretkey", "accesskey", "authorization", "cookie", "jwt", "credential",
    "credentials", "signature", "bearer", "sessionid", "sshpass", "authkey"});
// Short words that name a credential only after a qualifier (DB_PASS, MYSQL_PWD, REDIS_AUTH,
// npm's _auth), never alone.
constexpr auto qualifiedWords = std::to_array<std::string_view>({"pass", "pwd", "auth", "pat"});
// The qualifiers that make a "key" a secret key rather than a sort key or a hot key.
constexpr auto keyQualifiers = std::to_array<std::string_view>(
    {"api", "access", "secret", "private", "auth", "master", "encryption", "encrypt", "signing", "sign", "account",
        "storage", "subscription", "client", "app", "application", "session", "ssh", "shared", "service", "license",
        "deploy", "crypto", "hmac", "webhook", "gpg", "pgp", "jwt", "aes", "rsa", "tls", "ssl", "admin"});
// Words after "key" that leave it the key's name (SECRET_KEY_BASE, private_key_data).
constexpr auto keyTails = std::to_array<std::string_view>({"base", "data"});
// Settings written as one word whose value is a password (redis's requirepass and masterauth,
// slapd's rootpw); in a configuration file their value follows after a blank.
constexpr auto passwordDirectives = std::to_array<std::string_view>({"requirepass", "masterauth", "rootpw"});
// Names written as one lower-case word (identitytoken, dbpassword, clientsecret).
constexpr auto strongSuffixes = std::to_array<std::string_view>(
    {"password", "passwd", "passphrase", "token", "secret", "apikey", "accesskey", "secretkey", "privatekey", "authkey"});

bool isBase64Char(char16_t c)
{
    return isAlnum(c) || c == u'+' || c == u'/' || c == u'=' || c == u'_' || c == u'-';
}

// ---- vendor prefixes ----

enum class Body { Alnum, Word, UrlSafe, UrlSafeDot, Base64Url, Hex, UpperAlnum, Slack, Path };

bool inBody(Body body, char16_t c)
{
    switch (body) {
    case Body::Alnum:
        return isAlnum(c);
    case Body::Word:
        return isAlnum(c) || c == u'_';
    case Body::UrlSafe:
        return isAlnum(c) || c == u'_' || c == u'-';
    case Body::UrlSafeDot:
        return isAlnum(c) || c == u'_' || c == u'-' || c == u'.';
    case Body::Base64Url:
        return isAlnum(c) || c == u'_' || c == u'-' || c == u'=';
    case Body::Hex:
        return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    case Body::UpperAlnum:
        return isUpper(c) || isDigit(c);
    case Body::Slack:
        return isAlnum(c) || c == u'-';
    case Body::Path:
        return isAlnum(c) || c == u'/' || c == u'_' || c == u'-';
    }
    return false;
}

struct Prefix {
    const char *text;
    Body body;
    qsizetype minimum;
    qsizetype exact = 0; // the body has exactly this length (AWS key ids)
    bool mixed = false; // the body holds a digit or both cases, as generated keys do
    bool keepPrefix = false; // a URL whose secret is its path
    bool caseless = false;
    bool jwt = false; // header.payload.signature, both first parts JSON objects
};

// From the vendors' documentation of their key formats; the minimum lengths sit below the
// documented ones so that test keys and keys cut short in a log still go.
constexpr std::array prefixes {
    Prefix {"sk-", Body::UrlSafe, 8, 0, true, false, true},
    Prefix {"sk_live_", Body::Alnum, 6},
    Prefix {"sk_test_", Body::Alnum, 6},
    Prefix {"rk_live_", Body::Alnum, 6},
    Prefix {"rk_test_", Body::Alnum, 6},
    Prefix {"whsec_", Body::Base64Url, 12},
    Prefix {"AIza", Body::UrlSafe, 8, 0, true},
    Prefix {"gsk_", Body::UrlSafe, 8, 0, true},
    Prefix {"xai-", Body::UrlSafe, 8, 0, true},
    Prefix {"fw_", Body::Alnum, 12},
    Prefix {"ghp_", Body::Alnum, 20},
    Prefix {"gho_", Body::Alnum, 20},
    Prefix {"ghu_", Body::Alnum, 20},
    Prefix {"ghs_", Body::Alnum, 20},
    Prefix {"ghr_", Body::Alnum, 20},
    Prefix {"github_pat_", Body::Word, 20},
    Prefix {"hf_", Body::Alnum, 20},
    Prefix {"pplx-", Body::Alnum, 20},
    Prefix {"glpat-", Body::UrlSafeDot, 16},
    Prefix {"gldt-", Body::UrlSafeDot, 16},
    Prefix {"glrt-", Body::UrlSafeDot, 16},
    Prefix {"glptt-", Body::UrlSafeDot, 16},
    Prefix {"glcbt-", Body::UrlSafeDot, 16},
    Prefix {"glimt-", Body::UrlSafeDot, 16},
    Prefix {"glsoat-", Body::UrlSafeDot, 16},
    Prefix {"xoxb-", Body::Slack, 8},
    Prefix {"xoxp-", Body::Slack, 8},
    Prefix {"xoxa-", Body::Slack, 8},
    Prefix {"xoxr-", Body::Slack, 8},
    Prefix {"xoxs-", Body::Slack, 8},
    Prefix {"xoxe-", Body::Slack, 8},
    Prefix {"xapp-", Body::Slack, 8},
    Prefix {"npm_", Body::Alnum, 16},
    Prefix {"pypi-", Body::UrlSafe, 16},
    Prefix {"AKIA", Body::UpperAlnum, 16, 16},
    Prefix {"ASIA", Body::UpperAlnum, 16, 16},
    Prefix {"ABIA", Body::UpperAlnum, 16, 16},
    Prefix {"ACCA", Body::UpperAlnum, 16, 16},
    Prefix {"AGE-SECRET-KEY-1", Body::UpperAlnum, 20},
    Prefix {"SG.", Body::UrlSafeDot, 20, 0, true},
    Prefix {"hvs.", Body::UrlSafe, 20},
    Prefix {"hvb.", Body::UrlSafe, 20},
    Prefix {"hvr.", Body::UrlSafe, 20},
    Prefix {"dop_v1_", Body::Hex, 32},
    Prefix {"doo_v1_", Body::Hex, 32},
    Prefix {"dor_v1_", Body::Hex, 32},
    Prefix {"shpat_", Body::Alnum, 16},
    Prefix {"shpca_", Body::Alnum, 16},
    Prefix {"shppa_", Body::Alnum, 16},
    Prefix {"shpss_", Body::Alnum, 16},
    Prefix {"dapi", Body::Hex, 32},
    Prefix {"r8_", Body::Alnum, 20},
    Prefix {"lin_api_", Body::Alnum, 20},
    Prefix {"ntn_", Body::Alnum, 20},
    Prefix {"ATATT", Body::Base64Url, 30},
    Prefix {"ya29.", Body::UrlSafeDot, 20},
    Prefix {"GOCSPX-", Body::UrlSafe, 16},
    Prefix {"key-", Body::Hex, 32, 32},
    Prefix {"eyJ", Body::UrlSafeDot, 20, 0, false, false, false, true},
    Prefix {"https://hooks.slack.com/services/", Body::Path, 20, 0, false, true},
    Prefix {"https://discord.com/api/webhooks/", Body::Path, 20, 0, false, true},
};

bool startsWithPrefix(QStringView text, qsizetype at, const Prefix &prefix)
{
    for (qsizetype i = 0; prefix.text[i]; ++i) {
        if (at + i >= text.size())
            return false;
        const char16_t c = text[at + i].unicode();
        const char16_t want = char16_t(prefix.text[i]);
        if (c != want && !(prefix.caseless && lower(c) == lower(want)))
            return false;
    }
    return true;
}

bool mixesLikeAKey(QStringView body)
{
    bool digit = false, upper = false, lowerCase = false;
    for (QChar c : body) {
        digit |= isDigit(c.unicode());
        upper |= isUpper(c.unicode());
        lowerCase |= isLower(c.unicode());
    }
    return digit || (upper && lowerCase);
}

bool looksLikeJwt(QStringView body)
{
    // eyJ was matched as the prefix; the payload is the second JSON object.
    const qsizetype dot = body.indexOf(u'.');
    return dot >= 8 && body.sliced(dot + 1).startsWith(u"eyJ") && body.count(u'.') >= 1;
}

} // namespace

bool isEscapingBackslash(QStringView text, qsizetype at)
{
    // Its own run of backslashes up to it has even length before it: nothing escapes it. Runs
    // longer than a few levels of escaping are cut, which only changes how a line splits.
    qsizetype run = 0;
    for (qsizetype i = at - 1; i >= 0 && run < 64 && text[i] == u'\\'; --i)
        ++run;
    return run % 2 == 0;
}

bool followsEscapedBreak(QStringView text, qsizetype at)
{
    if (at < 2 || text[at - 2] != u'\\')
        return false;
    const char16_t c = text[at - 1].unicode();
    return (c == u'n' || c == u'r' || c == u't') && isEscapingBackslash(text, at - 2);
}

namespace {

// A word that is a version or a count rather than part of the name (ses_smtp_password_v4).
bool isVersionWord(QStringView word)
{
    if (word.startsWith(u'v') || word.startsWith(u'V'))
        word = word.sliced(1);
    for (QChar c : word) {
        if (!isDigit(c.unicode()))
            return false;
    }
    return !word.isEmpty() && word.size() <= 3;
}

bool isDesktopPrefix(QStringView word)
{
    return inList(word, {"xdg", "desktop", "dbus", "gdm", "kde", "gnome", "tmux", "screen", "wayland"});
}

// BW_SESSION, OP_SESSION_account: a password manager's unlocked session, set in the environment.
// A desktop's session variables (XDG_SESSION_TYPE, DESKTOP_SESSION) name no secret.
bool namesAnUnlockedSession(QStringView name, const Words &words)
{
    if (words.count < 2 || words.count > Words::kept)
        return false;
    for (QChar c : name) {
        if (!isUpper(c.unicode()) && !isDigit(c.unicode()) && c != u'_' && !isLower(c.unicode()))
            return false;
    }
    bool session = false;
    for (int k = 0; k + 1 < words.count; ++k)
        session = session || words.fromEnd(k) == u"SESSION";
    session = session || words.fromEnd(0) == u"SESSION";
    return session && !isDesktopPrefix(words.fromEnd(words.count - 1));
}

} // namespace

bool isWordForPassword(QStringView word)
{
    if (word.size() < 4 || word.size() > 24)
        return false;
    QString folded = word.toString().toLower();
    folded.remove(u' ');
    folded.remove(u'_');
    folded.remove(u'-');
    static const QStringList words {QStringLiteral("password"), QStringLiteral("passwort"), QStringLiteral("kennwort"),
        QStringLiteral("motdepasse"), QStringLiteral("contraseña"), QStringLiteral("contrasena"), QStringLiteral("senha"),
        QStringLiteral("wachtwoord"), QStringLiteral("parola"), QStringLiteral("hasło"), QStringLiteral("haslo"),
        QStringLiteral("lösenord"), QStringLiteral("losenord"), QStringLiteral("adgangskode"), QStringLiteral("salasana"),
        QStringLiteral("пароль"), QStringLiteral("密码"), QStringLiteral("密碼"), QStringLiteral("パスワード"),
        QStringLiteral("비밀번호"), QStringLiteral("şifre"), QStringLiteral("heslo"), QStringLiteral("jelszó")};
    return words.contains(folded);
}

namespace {

// A configuration key in another language that names a password (mot_de_passe, contraseña).
bool isForeignPasswordName(QStringView name)
{
    const qsizetype separator = qMax(name.lastIndexOf(u'.'), name.lastIndexOf(u'/'));
    const QStringView last = name.sliced(separator + 1);
    if (inList(last, {"senha", "kennwort", "wachtwoord", "parola", "haslo", "losenord", "adgangskode", "salasana",
            "heslo", "contrasena", "motdepasse", "mot_de_passe", "mot-de-passe", "jelszo", "sifre"}))
        return true;
    // Only a name with letters beyond ASCII is folded and looked up: most names are compared
    // with the list above alone.
    for (QChar c : last) {
        if (c.unicode() >= 0x80)
            return isWordForPassword(last);
    }
    return false;
}

} // namespace

namespace {

// A name classified otherwise than by its last word: one with a version after it, or an
// unlocked session's.
std::optional<Name> nameOfItsOwnKind(QStringView name, const Words &words, bool query)
{
    if (words.count >= 2 && isVersionWord(words.fromEnd(0))) {
        qsizetype end = words.fromEnd(0).data() - name.data();
        while (end > 0 && !isAlnum(name[end - 1].unicode()))
            --end;
        if (end > 0)
            return classifyName(name.first(end), query);
    }
    if (namesAnUnlockedSession(name, words)) {
        Name result;
        result.strength = Strength::Weak;
        return result;
    }
    return std::nullopt;
}

} // namespace

Name classifyName(QStringView name, bool query)
{
    Name result;
    if (name.size() < 3)
        return result; // no name of a list is shorter: most options and single letters
    if (isForeignPasswordName(name)) {
        result.strength = Strength::Strong;
        return result;
    }
    const Words words = splitWords(name);
    if (words.count == 0)
        return result;
    if (const std::optional<Name> special = nameOfItsOwnKind(name, words, query))
        return *special;

    result.nameField = inList(name, {"name", "key", "header", "variable", "var", "env", "param", "parameter", "field"});
    result.valueField = equalsLower(name, "value");

    const bool qualified = words.count >= 2 || name.startsWith(u'_');
    const QStringView last = words.fromEnd(0);
    // A key's name ends in "key", or in a word that goes on from it (SECRET_KEY_BASE).
    const int keyAt = equalsLower(last, "key")                           ? 0
        : inList(last, keyTails) && equalsLower(words.fromEnd(1), "key") ? 1
                                                                         : -1;
    // The word right before it says which key it is (tls.key, SECRET_KEY_BASE, ssh_private_key);
    // a qualifier further away names something else's key (g_sharedHotKey, api_cache_key).
    bool keyQualified = false;
    if (keyAt >= 0 && keyAt + 1 < qMin(words.count, Words::kept)) {
        const QStringView word = words.fromEnd(keyAt + 1);
        keyQualified = inList(word, keyQualifiers) || inList(word, strongWords);
    }

    if (inList(last, strongWords)) {
        result.strength = Strength::Strong;
        result.keyFamily = endsWithLower(last, "key");
    } else if (inList(last, qualifiedWords)) {
        if (qualified)
            result.strength = Strength::Strong;
        else
            result.strength = query ? Strength::Strong : Strength::Weak;
    } else if (keyAt == 0) {
        result.keyFamily = true;
        if (keyQualified) {
            result.strength = Strength::Strong;
        } else if (!qualified) {
            result.strength = query ? Strength::Strong : Strength::Weak;
            result.bareKey = !query;
        }
    } else if (words.count >= 2 && inList(last, {"phrase", "word"}) && equalsLower(words.fromEnd(1), "pass")) {
        result.strength = Strength::Strong; // pass_phrase, PASS_WORD
    } else if (words.count == 1 && last.size() == 4 && equalsLower(last.first(3), "key") && isDigit(last[3].unicode())) {
        // key1, key2: the keys a cloud's key listing gives, key material only.
        result.strength = Strength::Weak;
        result.bareKey = true;
    } else if (keyAt == 1 && (keyQualified || equalsLower(last, "data"))) {
        result.strength = Strength::Strong;
    } else if (words.count >= 2 && equalsLower(last, "id") && equalsLower(words.fromEnd(1), "session")) {
        // A desktop's session (XDG_SESSION_ID=3) is a number, no secret.
        result.strength = words.count >= 3 && isDesktopPrefix(words.fromEnd(2)) ? Strength::None : Strength::Strong;
    } else if (words.count == 1 && inList(last, passwordDirectives)) {
        result.strength = Strength::Strong;
        result.directive = true;
    } else if (words.count == 1 && !name.startsWith(u'_')) {
        if (inList(last, {"code"})) {
            result.strength = Strength::Weak;
        } else if (inList(last, {"sig", "sid"})) {
            result.strength = query ? Strength::Strong : Strength::Weak;
            result.bareKey = !query;
        } else {
            for (const std::string_view suffix : strongSuffixes) {
                if (endsWithLower(last, suffix) && last.size() > qsizetype(suffix.size())) {
                    result.strength = Strength::Strong;
                    result.keyFamily = endsWithLower(last, "key");
                    break;
                }
            }
        }
    }
    if (result.strength != Strength::None) {
        result.headerLike = inList(name, {"authorization", "proxy-authorization", "cookie", "set-cookie"})
            || (name.contains(u'-') && isAsciiLetter(name.front().unicode()));
    }
    return result;
}

bool isPlaceholder(QStringView value)
{
    if (value.isEmpty())
        return true;
    if (inList(value, {"true", "false", "null", "nil", "none", "undefined", "yes", "no", "on", "off", "%s"}))
        return true;
    if (value.startsWith(u"[redacted]"))
        return true;
    // A plan's "(sensitive value)", a tool's "(protected)" or "(hidden)", an example file's
    // "change-me" and "your-api-key-here".
    if (value.startsWith(u"(sensitive"))
        return true;
    if (value.size() >= 4 && value.size() <= 32 && value.front() == u'(') {
        bool words = true; // "(protected)", cut before its parenthesis by a value's end or not
        for (QChar c : value.sliced(1, value.size() - (value.back() == u')' ? 2 : 1)))
            words = words && (isLower(c.unicode()) || c == u' ');
        if (words)
            return true;
    }
    // A documentation's elided example ("sk-...", "ghp_...").
    if (value.size() <= 16 && value.endsWith(u"...") && !value.contains(u' '))
        return true;
    if (inList(value, {"changeme", "change-me", "change_me", "changeit", "replace-me", "replaceme"}))
        return true;
    if (value.size() > 5 && (equalsLower(value.first(5), "your-") || equalsLower(value.first(5), "your_")))
        return true;
    // "Bearer " + token: the scheme alone, the credential added after it.
    if (value.size() > 4 && value.back() == u' ' && inList(value.chopped(1), {"bearer", "basic", "token", "digest"}))
        return true;
    if ((value.startsWith(u"${") || value.startsWith(u"{{")) && value.endsWith(u'}'))
        return true;
    if (value.startsWith(u"$(") || value.startsWith(u"%("))
        return true; // a command's output or a format's field, filled in elsewhere
    if (value.size() >= 2 && value.startsWith(u'$')) {
        bool variable = true;
        for (QChar c : value.sliced(1))
            variable = variable && (isUpper(c.unicode()) || isDigit(c.unicode()) || c == u'_');
        if (variable)
            return true; // $SECRET_FROM_THE_ENVIRONMENT
    }
    if (value.size() >= 2 && value.startsWith(u'<') && value.endsWith(u'>'))
        return true;
    if (value.size() > 2 && value.size() <= 18 && value.startsWith(u"0x")) {
        bool pointer = true; // an address in a stack frame (token=0x7fffffffd8c0)
        for (QChar c : value.sliced(2))
            pointer = pointer && inBody(Body::Hex, c.unicode());
        if (pointer)
            return true;
    }
    if (value.size() < 3)
        return false;
    for (QChar c : value) {
        if (!(c == u'*' || c == u'x' || c == u'X' || c == u'•'))
            return false;
    }
    return true;
}

bool readsAsHexOrUuid(QStringView value)
{
    for (QChar c : value) {
        if (!inBody(Body::Hex, c.unicode()) && c != u'-')
            return false;
    }
    return !value.isEmpty();
}

bool readsAsCredential(QStringView value)
{
    if (value.size() < 6 || isPlaceholder(value))
        return false;
    if (value.startsWith(u'/') || value.startsWith(u'~') || value.startsWith(u"./") || value.startsWith(u"../"))
        return false;
    bool digit = false, letter = false, symbol = false, upperAfterFirst = false, lowerCase = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        if (isDigit(c))
            digit = true;
        else if (isAsciiLetter(c))
            letter = true;
        else if (c != u'-' && c != u'_' && c != u'.' && c != u' ')
            symbol = true;
        upperAfterFirst |= i > 0 && isUpper(c);
        lowerCase |= isLower(c);
    }
    if (!letter && !symbol)
        return false; // a number
    return digit || symbol || (upperAfterFirst && lowerCase);
}

bool readsAsKeyMaterial(QStringView value)
{
    if (value.size() < 16 || value.startsWith(u'/'))
        return false;
    bool digit = false, letter = false;
    int changes = 0;
    int previousClass = -1;
    for (QChar ch : value) {
        const char16_t c = ch.unicode();
        if (!isBase64Char(c) && c != u'.' && c != u'~')
            return false;
        const int klass = isDigit(c) ? 0 : isUpper(c) ? 1 : isLower(c) ? 2 : 3;
        digit |= klass == 0;
        letter |= klass == 1 || klass == 2;
        if (klass != 3) {
            if (previousClass >= 0 && klass != previousClass)
                ++changes;
            previousClass = klass;
        }
    }
    // Random keys change between digits and the two cases at about every other character;
    // words, camel-case names and dated model names a few times in all.
    return digit && letter && changes >= 4 && changes * 5 >= value.size();
}

void findVendorTokens(QStringView text, QList<Span> &spans)
{
    // The prefixes by their first letter, lower-cased. Never destroyed: the log's writer thread
    // scrubs lines while the process exits, after the destructors of function statics ran.
    static const auto &byFirst = *[] {
        auto *table = new std::array<QList<quint8>, 128>;
        for (std::size_t p = 0; p < prefixes.size(); ++p)
            (*table)[lower(char16_t(prefixes[p].text[0]))].append(quint8(p));
        return table;
    }();
    // Where each prefix last failed to match: a start inside that body is not tried again, so
    // a long run of near-misses costs one pass.
    std::array<qsizetype, prefixes.size()> retryFrom {};
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t first = lower(text[i].unicode());
        if (first >= 128 || byFirst[first].isEmpty())
            continue;
        if (i > 0 && isKeyChar(text[i - 1]) && !followsEscapedBreak(text, i))
            continue;
        for (const quint8 p : byFirst[first]) {
            const Prefix &prefix = prefixes[p];
            if (i < retryFrom[p] || !startsWithPrefix(text, i, prefix))
                continue;
            const qsizetype bodyStart = i + qsizetype(std::char_traits<char>::length(prefix.text));
            qsizetype end = bodyStart;
            while (end < n && inBody(prefix.body, text[end].unicode()))
                ++end;
            const QStringView body = text.sliced(bodyStart, end - bodyStart);
            const bool bounded = end >= n || !isKeyChar(text[end]);
            // A JWT whose header a terminal wrapped before its first dot: its parts follow.
            const bool wrappedJwt = prefix.jwt && body.size() >= 40 && !body.contains(u'.') && end < n
                && (text[end] == u'\n' || text[end] == u'\r' || (text[end] == u'\\' && end + 1 < n && text[end + 1] == u'n'));
            const bool fits = body.size() >= prefix.minimum && (prefix.exact == 0 || body.size() == prefix.exact)
                && (!prefix.mixed || mixesLikeAKey(body)) && (!prefix.jwt || looksLikeJwt(body) || wrappedJwt);
            if (!bounded || !fits) {
                retryFrom[p] = end;
                continue;
            }
            spans.append({prefix.keepPrefix ? bodyStart : i, end, true});
            i = end - 1;
            break;
        }
    }
}

} // namespace kestrune::SecretShapes

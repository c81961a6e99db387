#include "core/SecretScanFieldReader.h"

#include <algorithm>

// What tells a field's value apart from code that names it: a call or a path that reads a key
// from elsewhere, a variable handed on under its own name, a prompt inside a string.
namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

// An argument a call is given that is a variable's name rather than a literal it decodes:
// it starts as a name does, not capitalised as a word ("Tiger"), and does not mix letters and
// digits as a key does ("a3f9c2e1", "G6N7qKx9").
bool isVariableName(QStringView argument)
{
    if (argument.isEmpty() || !(isLetter(argument.front()) || argument.front() == u'_'))
        return false;
    bool lower = false;
    int changes = 0, previous = -1;
    for (QChar c : argument) {
        if (!isKeyChar(c) && c != u'.')
            return false;
        lower = lower || (c >= u'a' && c <= u'z');
        const int klass = c.isDigit() ? 0 : isLetter(c) ? 1 : -1;
        if (klass >= 0) {
            changes += previous >= 0 && klass != previous;
            previous = klass;
        }
    }
    const bool capitalised = argument.front() >= u'A' && argument.front() <= u'Z' && lower;
    return !capitalised && changes < 3;
}

} // namespace

bool FieldReader::namesAPrompt(qsizetype nameStart, const Value &value) const
{
    // The value "opens" with the string's closing quote: what it holds starts with a blank or
    // ends a call ("Password: " PASS, getpass("Password: ");), and the same quote opened the
    // string a little before the name, on its line.
    if (!value.quoted || value.begin < 1)
        return false;
    const char16_t first = at(value.begin);
    if (!(isBlank(QChar(first)) || first == u')' || first == u',' || first == u';' || value.begin == value.end))
        return false;
    const char16_t mark = at(value.begin - 1);
    for (qsizetype k = nameStart - 1; k >= lineStart && nameStart - k <= 64; --k) {
        if (t[k] == mark)
            return true;
    }
    return false;
}

bool FieldReader::handsOnItsName(QStringView name, const Value &value, bool assigned) const
{
    // password=password, token=self.token, api_key=settings.api_key: code handing on a
    // variable of the same name, not its value. (In a configuration file, "password: password"
    // is a weak password.)
    const QStringView content = t.sliced(value.begin, value.end - value.begin);
    if (content == name)
        return assigned;
    if (!content.endsWith(name) || content.size() == name.size() || content[content.size() - name.size() - 1] != u'.')
        return false;
    for (QStringView segment : content.chopped(name.size() + 1).tokenize(u'.')) {
        if (segment.isEmpty() || !(isLetter(segment.front()) || segment.front() == u'_')
            || !std::all_of(segment.begin(), segment.end(), [](QChar c) { return isKeyChar(c); }))
            return false;
    }
    return true;
}

bool FieldReader::readsAsCode(const Value &value) const
{
    QStringView content = t.sliced(value.begin, value.end - value.begin);
    bool called = false;
    if (content.size() > 128)
        return false; // read once, and no code that reads a key is this long
    // readPasswordFromKeychain(account): a call with arguments that are names, closed on the
    // value's end; a callee without digits, so that a password with a parenthesis is no call.
    if (const qsizetype paren = content.indexOf(u'('); paren >= 3 && at(value.end) == u')') {
        const QStringView callee = content.first(paren);
        const QStringView arguments = content.sliced(paren + 1);
        const bool plainCallee = std::all_of(
            callee.begin(), callee.end(), [](QChar c) { return isLetter(c) || c == u'_' || c == u'.' || c == u'$'; });
        // Variables as arguments: a call that reads a key elsewhere. A literal in it is the key
        // ("Summer(2024)!", ENC(G6N7...), unhex(a3f9...)).
        bool plainArguments = true;
        for (QStringView argument : arguments.tokenize(u',')) {
            argument = argument.trimmed();
            while (!argument.isEmpty() && (argument.front() == u'&' || argument.front() == u'*'))
                argument = argument.sliced(1);
            plainArguments = plainArguments && isVariableName(argument);
        }
        const char16_t after = at(value.end + 1);
        const bool codeEnds = after == 0 || after == u';' || after == u',' || after == u')' || after == u'.'
            || isBlank(QChar(after)) || isLineBreak(QChar(after));
        if (plainCallee && (plainArguments || arguments.isEmpty()) && codeEnds) {
            content = callee;
            called = true;
        }
    }
    while (!content.isEmpty() && (content.back() == u'(' || content.back() == u'[')) {
        content.chop(1);
        called = true;
    }
    const char16_t next = at(value.end);
    called = called || next == u'(' || next == u'[';
    if (content.isEmpty() || content.size() > 128)
        return false;
    // token = await vault.read(path): a keyword that code goes on after.
    if (isBlank(QChar(next))) {
        for (const char16_t *keyword : {u"await", u"new", u"yield", u"async", u"function", u"lambda", u"typeof"}) {
            if (content == QStringView(keyword))
                return true;
        }
    }
    // A path of identifiers: a.b.c, std::getenv, cfg->secret, each starting with a letter, _ or $.
    int segments = 0;
    bool readsEnvironment = false;
    qsizetype start = 0;
    for (qsizetype k = 0; k <= content.size(); ++k) {
        int separator = k == content.size() || content[k] == u'.' ? 1 : 0;
        if (k + 1 < content.size()
            && ((content[k] == u':' && content[k + 1] == u':') || (content[k] == u'-' && content[k + 1] == u'>')))
            separator = 2;
        if (!separator)
            continue;
        const QStringView segment = content.sliced(start, k - start);
        if (segment.isEmpty() || !(isLetter(segment.front()) || segment.front() == u'_' || segment.front() == u'$'))
            return false;
        for (QChar c : segment) {
            if (!isKeyChar(c) && c != u'$')
                return false;
        }
        readsEnvironment = readsEnvironment || segment == u"env" || segment == u"environ" || segment == u"getenv";
        ++segments;
        start = k + separator;
        k = start - 1;
    }
    // settings.STRIPE_SECRET_KEY, config.DB_PASSWORD: a setting read by the name of the secret
    // it holds.
    const qsizetype lastDot = content.lastIndexOf(u'.');
    const bool namesASetting = segments >= 2 && lastDot > 0
        && classifyName(content.sliced(lastDot + 1), false).strength == Strength::Strong;
    return called || (segments >= 2 && readsEnvironment) || namesASetting;
}

} // namespace kestrune::SecretScan

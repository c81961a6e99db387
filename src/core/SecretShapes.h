#pragma once

#include <QList>
#include <QStringView>

// What the secret scrubber knows about names and values: which field names hold a credential,
// which values read as key material, and the documented prefixes of vendor tokens.
namespace kestrune::SecretShapes {

enum class Strength {
    None,
    // A short or generic name (auth, pass, code, key...) that holds a credential only when its
    // value reads as one.
    Weak,
    Strong,
};

struct Name {
    Strength strength = Strength::None;
    bool keyFamily = false; // ends in "key": a file path as its value is no secret
    bool headerLike = false; // Authorization, X-Api-Key...: its value runs to the end of the line
    bool nameField = false; // name, key: its value may name the secret of a sibling "value"
    bool valueField = false; // value
    bool bareKey = false; // exactly "key" or "sid": only key material counts
    bool directive = false; // requirepass: a configuration line's value, whatever it reads as
};

// `query`: the name of a URL query parameter, where short names (pwd, pass, auth, key, sig)
// are credentials by convention.
Name classifyName(QStringView name, bool query);

// The word for password in some language ("Password", "Mot de passe", "Contraseña"): a user
// interface's label, not a password.
bool isWordForPassword(QStringView word);

// A value that a credential could be rather than a word, a number, a flag or a place-holder.
bool readsAsCredential(QStringView value);
// A long run of key characters mixing letters and digits the way random keys do and words,
// identifiers and dated names do not.
bool readsAsKeyMaterial(QStringView value);
// Hexadecimal digits and dashes only: a commit id, a hash or a UUID, which say nothing secret by
// their shape alone.
bool readsAsHexOrUuid(QStringView value);
// true, false, null, ${VAR}, <placeholder>, ****, [redacted]: nothing to take out.
bool isPlaceholder(QStringView value);

// A stretch of text to take out. `continues`: a bare token that may have been wrapped onto
// the next line, whose run of key characters alone on that line is then taken out as well.
struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool continues = false;
};

// The tokens that carry a vendor's documented prefix (sk-, ghp_, AKIA, xoxb-...), in one pass.
void findVendorTokens(QStringView text, QList<Span> &spans);

// Letters, digits, _ and -: what keys and tokens are made of.
inline bool isKeyChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
}
// Those and the dot: what field names are made of (spring.datasource.password).
inline bool isNameChar(QChar c)
{
    return isKeyChar(c) || c == u'.';
}
// Whether the backslash at `at` starts an escape rather than being escaped itself.
bool isEscapingBackslash(QStringView text, qsizetype at);
// Whether `at` directly follows an escaped line break or tab ("\n", "\r", "\t"), which the
// diagnostic log writes for the breaks inside a message.
bool followsEscapedBreak(QStringView text, qsizetype at);

} // namespace kestrune::SecretShapes

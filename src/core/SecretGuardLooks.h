#pragma once

#include <QStringView>
#include <QVarLengthArray>

#include <string_view>

// What the secret guard reads a word by: its classes of characters and their entropy, the
// share of it made of real words, what its base64 decodes to, the shapes of hashes, ids and
// paths, and the names before it that mark a secret or an id.
namespace kestrune::SecretGuard::Looks {

inline bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
inline bool isUpper(char16_t c)
{
    return c >= u'A' && c <= u'Z';
}
inline bool isLower(char16_t c)
{
    return c >= u'a' && c <= u'z';
}
inline bool isLetter(char16_t c)
{
    return isUpper(c) || isLower(c);
}
inline bool isAlnum(char16_t c)
{
    return isLetter(c) || isDigit(c);
}
inline char16_t lower(char16_t c)
{
    return isUpper(c) ? char16_t(c + 32) : c;
}
inline bool isHex(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// A token's alphabet: what keys, tokens and their base64 and base64url bodies are made of.
inline bool isTokenChar(char16_t c)
{
    return isAlnum(c) || c == u'-' || c == u'_' || c == u'+' || c == u'/' || c == u'=' || c == u'.' || c == u'~';
}

bool endsWithLower(QStringView text, std::string_view literal);
bool containsLower(QStringView text, std::string_view literal);

struct Shape {
    qsizetype upper = 0, lower = 0, digits = 0, changes = 0, longestRun = 0;
    double entropy = 0; // Shannon entropy, bits per character
};
// One pass over the word.
Shape shapeOf(QStringView word);
// Somewhat below the entropy a random word of this length and these classes reaches.
double leastEntropy(const Shape &shape, qsizetype length);
// The share of its letters that stand in pieces of real words; 1 for a name of letters alone.
double wordShare(QStringView word);

using Bytes = QVarLengthArray<char, 512>;
int base64Value(char16_t c);
Bytes decodedBase64(QStringView word);
bool readsAsPublicDer(const Bytes &der);
bool readsAsSshPublicKey(const Bytes &blob);
bool readsAsText(const Bytes &bytes);

bool readsAsHex(QStringView word);
bool hasOrdinaryPrefix(QStringView word);
bool namesASecret(QStringView name);
bool namesAnId(QStringView name);
bool readsAsPath(QStringView text, qsizetype begin, QStringView word);
// A line inside a public key's or certificate's armour: base64, or a header of a PGP block.
bool isArmourLine(QStringView line);

} // namespace kestrune::SecretGuard::Looks

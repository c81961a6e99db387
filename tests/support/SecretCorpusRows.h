#pragma once

#include "support/SecretCorpus.h"

#include <initializer_list>

// What the corpus's files share: the making of a row, and the lists each file holds by kind.
namespace kestrune::test::corpus {

inline QStringList list(std::initializer_list<const char *> items)
{
    QStringList result;
    for (const char *item : items)
        result.append(QString::fromUtf8(item));
    return result;
}

inline SecretShape shape(const char *name, const char *text, std::initializer_list<const char *> secrets,
    std::initializer_list<const char *> kept = {})
{
    return {QString::fromUtf8(name), QString::fromUtf8(text), list(secrets), list(kept)};
}

inline OrdinaryText ordinary(const char *name, const char *text, std::initializer_list<const char *> kept = {})
{
    return {QString::fromUtf8(name), QString::fromUtf8(text), list(kept)};
}

// Credential files, fields inside other formats, command lines, query strings, keys, URLs and
// vendor prefixes.
QList<SecretShape> shapesOfFields();
// Block scalars, property lists, key files, wire logs, passwords on command lines, hashes.
QList<SecretShape> shapesOfBlocksAndCommands();
QList<OrdinaryText> ordinaryOfFormats();
QList<SecretShape> toolOutputsOfKinds();
QList<SecretShape> configSyntaxes();
QList<OrdinaryText> lookAlikes();
// Commands that print a secret alone or after a label of their own.
QList<SecretShape> printedValueShapes();
QList<OrdinaryText> printedValueLookAlikes();
// SQL, connection strings, infrastructure state and command lines.
QList<SecretShape> infrastructureShapes();
QList<OrdinaryText> infrastructureLookAlikes();
// Language dumps, less common commands and headers, prose, colour codes.
QList<SecretShape> languageDumpShapes();
QList<OrdinaryText> languageDumpLookAlikes();
// Certificates, public keys, base64 of ordinary text, placeholders, ids, sizes.
QList<OrdinaryText> publishedLookAlikes();

} // namespace kestrune::test::corpus

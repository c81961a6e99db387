#pragma once

#include "core/SecretShapes.h"

#include <QList>
#include <QStringView>

// Finds the credentials in a text by the structure around them: private-key blocks, URL
// credentials, vendor tokens, and the values of credential fields in the formats that reach a
// log (JSON and JSON escaped inside strings, Python dicts, XML, YAML and .env lines, query
// strings, HTTP headers, command lines, .netrc, .pgpass and cookie-jar files). Each value ends
// where its format ends it: at its closing quote, its element, its field separator or its line.
// Runs in time linear in the text.
namespace kestrune::SecretScan {

QList<SecretShapes::Span> find(QStringView text);

} // namespace kestrune::SecretScan

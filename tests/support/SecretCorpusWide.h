#pragma once

#include "support/SecretCorpus.h"

namespace kestrune::test {

// A wider corpus, in the documented output of the tools that reach a log: exception dumps of
// eight languages, HTTP client traces, database shells, infrastructure state and plans, CI
// logs, package managers' credential files, services' token formats, OAuth answers, keys in odd
// framings, non-English context, and the same texts again with CRLF breaks, with colour codes
// and inside lines of 40 kB. Every value is made up here from a fixed seed. Each name starts
// with its kind and a colon.
QList<SecretShape> widenedSecrets();
// Ordinary text of the same tools that looks like a secret and is none: digests, UUIDs, ids of
// requests and messages, public keys and certificates, base64 of text, paths, identifiers,
// versions, dates, subresource hashes, placeholders. Named as above.
QList<OrdinaryText> widenedLookAlikes();
// Random values no name marks as ids and no reader knows the place of, which the guard takes
// out though nothing secret is in them: the cost it is accepted at.
QList<OrdinaryText> guardCosts();

// The kind a corpus row's name starts with.
QString kindOf(const QString &name);

} // namespace kestrune::test

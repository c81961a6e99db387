#pragma once

#include "core/SecretScanReader.h"

// The readers of running text and code: keys named in prose, and key material given to a call.
namespace kestrune::SecretScan {

class ProseReader : public ScanReader {
public:
    explicit ProseReader(ScanState &state)
        : ScanReader(state)
    {
    }

    // "signing key 3q2+7w/...": a run of key material within a few words after a word that
    // names a key, on the same line.
    void namedInProse(qsizetype from);
    // client.run('<token>'), Client("<sid>", "<auth token>"): key material given positionally.
    qsizetype callArguments(QStringView name, qsizetype j);
    // "the registry password is hunter-22 and ...": the word a sentence gives for a credential
    // it names at [.., j). Returns where the field pass goes on, or -1.
    qsizetype statedValue(qsizetype j);
    // A PHP stack trace's frame (#0 /path(42): PDO->__construct('dsn', 'user', 'password')):
    // the password argument of the calls that log in. `i` is where the callee's name starts.
    qsizetype phpFrameArguments(QStringView name, qsizetype i, qsizetype j);

private:
    qsizetype defineArguments(qsizetype j);

    std::array<ScanMemo, 4> m_proseWordMemo; // proseWordEnd, by the word namedInProse looks at
    ScanMemo m_proseMemo; // the last word namedInProse weighed: where it starts, whether it is a key
};

} // namespace kestrune::SecretScan

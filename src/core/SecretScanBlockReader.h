#pragma once

#include "core/SecretScanReader.h"

// The readers of blocks: private keys between their armour lines, PEM keys in base64, and the
// blocks a field opens (a YAML block scalar, a heredoc, a PuTTY key's private lines).
namespace kestrune::SecretScan {

class BlockReader : public ScanReader {
public:
    explicit BlockReader(ScanState &state)
        : ScanReader(state)
    {
    }

    // Private keys as blocks: a block that starts is taken out to its END line, whatever its
    // lines hold; cut off before its END, as far as its key material goes. A block whose BEGIN
    // was cut off loses the lines of key material before its END.
    void privateKeyBlocks();
    // A PEM private key in base64 (a secret's tls.key, `base64 key.pem` wrapped at 76).
    void encodedKeyBlocks();
    // name: | or name: >- followed by the block's lines, more indented than the name's line.
    qsizetype blockScalar(qsizetype i, qsizetype valueStart);
    // name = <<EOT ... EOT: every line of a heredoc opened after a secret's name.
    qsizetype heredoc(qsizetype valueStart);
    // Private-Lines: N in a PuTTY key file: the N lines after it.
    qsizetype puttyPrivateLines(qsizetype j);

private:
    ScanMemo m_endLineMemo; // nextArmourLine of END lines
    ScanMemo m_beginLineMemo; // nextArmourLine of BEGIN lines

    // A stretch of key lines taken out, without the breaks and bars around it.
    void addKeyLines(qsizetype b, qsizetype e);
    // The length of the separator of key lines at k: a break, escaped at any depth (a key
    // inside JSON inside a logged string), or the bar that joins a child's lines into one record.
    int keyLineBreakAt(qsizetype k) const;
    enum class KeyLine { Key, Empty, Foreign, Armour };
    // What the line starting at `begin` is to a key block; `next` is where the next line starts,
    // unless `untilForeign` and the line is foreign. `afterKey`: the line before was a key's.
    KeyLine keyLineAt(qsizetype begin, bool untilForeign, bool afterKey, qsizetype *next) const;
    bool allBase64Letters(qsizetype b, qsizetype e) const;
    // Whether the "(" at `open` starts a log record's source location ending the line.
    bool endsInSourceLocation(qsizetype open) const;
    // The key lines of a block cut off before its END (see SecretScanBlockReader.cpp); returns
    // where the last of them ends.
    qsizetype cutKeyLines(qsizetype from);
    // The lines of key material that end at `end` (an END line's start), back to `floor`.
    qsizetype keyMaterialBefore(qsizetype end, qsizetype floor) const;
    // Where the next armour line "-----<word> " that names a private key starts, at or after
    // `from`; -1 when none does. Remembered, so that the walks of all blocks are one pass.
    qsizetype nextArmourLine(qsizetype from, QStringView word, ScanMemo &memo) const;
    static bool allHeaderName(QStringView name);
};

} // namespace kestrune::SecretScan

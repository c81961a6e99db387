#pragma once

#include "core/SecretScanReader.h"

// The readers of what commands print: a secret a command prints alone on the next line (a
// password manager's `pass show`, `vault kv get -field=...`, `cat` of a password file), the text
// `echo` hands to a command that reads a secret from its input (`docker login
// --password-stdin`), and a token alone on the line after a line that names it ("API token:").
namespace kestrune::SecretScan {

class OutputReader : public ScanReader {
public:
    explicit OutputReader(ScanState &state)
        : ScanReader(state)
    {
    }

    // The word `name` at [i, j) on the field pass: when it starts a command line that prints a
    // secret, the lines that command printed; when it is an `echo` piped into a command that
    // reads a secret, its arguments.
    void command(QStringView name, qsizetype i, qsizetype j);
    // A line whose last words name a credential, a colon at `colon` ending it ("Secret key:"):
    // the token standing alone on the next line (or the one after a blank line), and the lines
    // it was wrapped onto. Returns where the field pass goes on, or -1 when it took nothing.
    qsizetype namedAbove(qsizetype nameStart, qsizetype colon);

    // What a command line prints: nothing read here, a secret on its own, the lines of a
    // password file, or a secret after a label of its own among other lines ("New value: ...",
    // "Key Content : ...").
    enum class Prints { Nothing, Value, Lines, Labelled };
    static bool namesACredentialFile(QStringView path);

private:
    static bool holdsALogin(QStringView text);
    struct Argument {
        qsizetype begin = 0;
        qsizetype end = 0;
        QStringView text; // without its quotes
        bool separator = false; // | ; && || > and the like, unquoted
    };

    qsizetype m_readUntil = -1; // the end of the last output taken: each line is read once

    bool startsCommandLine(qsizetype i) const;
    bool runsRemotely(qsizetype i) const;
    QList<Argument> arguments(qsizetype from) const;
    static Prints prints(QStringView name, const QList<Argument> &args, qsizetype count);
    // The next line's start after the line break at or after `from`, or -1.
    qsizetype nextLine(qsizetype from) const;
    // The line [b, e) with its blanks, a log record's "  (File.cpp:12)" and, after an escaped
    // break, the end of the string it stands in, cut off.
    std::pair<qsizetype, qsizetype> lineContent(qsizetype b, bool escaped) const;
    bool looksLikePrompt(qsizetype b, qsizetype e) const;
    // The output after a command line ending at `lineEnd`.
    void printedLines(qsizetype lineEnd, Prints kind);
    // The labelled output after a command line: the value after each label that names a secret.
    void labelledLines(qsizetype b, bool escaped);
    // A line a command prints before its value to warn or to advise (" ›   Warning: ...").
    bool isNotice(QStringView content) const;
    // Lone lines that continue a long token wrapped by a terminal, after [b, e).
    qsizetype wrappedLines(qsizetype e, qsizetype width, bool escaped);
};

} // namespace kestrune::SecretScan

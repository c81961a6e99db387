#pragma once

#include "core/SecretScanReader.h"

// The readers of fields: the pass over a text's words that finds names of credentials and
// reads their values in the formats that reach a log (JSON, Python dicts, XML, YAML and .env
// lines, query strings, HTTP headers, options, .properties lines), and hands the words that
// start another kind of thing to its reader.
namespace kestrune::SecretScan {

class BlockReader;
class CommandLineReader;
class CredentialFileReader;
class OutputReader;
class ProseReader;
class WireReader;

class FieldReader : public ScanReader {
public:
    struct Readers {
        BlockReader &blocks;
        CommandLineReader &commands;
        CredentialFileReader &files;
        OutputReader &output;
        ProseReader &prose;
        WireReader &wire;
    };

    FieldReader(ScanState &state, Readers readers)
        : ScanReader(state)
        , m_readers(readers)
    {
    }

    void fields();

private:
    Readers m_readers;
    qsizetype m_forcedWordStart = 0;
    qsizetype m_pendingUntil = -1; // a sibling "value" field holds the secret that a "name" named
    qsizetype m_secretListIndent = -1; // inside a list of secrets whose name stands this deep
    bool m_generatedPassword = false; // a state file holds a generated password as a "result"
    bool m_jwk = false; // a JSON web key is somewhere in the text: its private members are secrets
    ScanMemo m_sectionEndMemo; // the first "]]>" after a CDATA section's start, -1 for none

    // Takes out the value of a field whose name says it holds a credential, and keeps the
    // pairing of lists of variables and headers, where a "name" field names the secret that its
    // sibling "value" field holds.
    bool field(const Name &name, const Value &value);
    // A name in running text ("The password: field was empty") rather than at the start of a
    // field: its one-word value followed by more words is prose.
    bool readsAsProse(QStringView name, qsizetype nameStart, const Value &value) const;
    void startLine(qsizetype i);
    qsizetype word(qsizetype i, qsizetype j);
    // "name": value, 'name': value, \"name\":\"value\", ["Authorization", "Basic ..."].
    qsizetype quotedName(QStringView name, const Quote &quote, qsizetype j);
    bool opensListItem(qsizetype quoteBegin) const;
    // The value on the line after a numbered reply's name ("1) \"requirepass\""), or -1.
    qsizetype numberedReplyValue(qsizetype quoteBegin, qsizetype end);
    // <password>value</password>, <ns:apiKey>, <name>…</name><value>…</value>.
    qsizetype element(QStringView name, qsizetype j);
    qsizetype sectionEnd(qsizetype from); // the "]]>" that ends a CDATA section opened at `from`
    // name=value, name: value, NAME = "value", ?name=value, --name value, Header: value.
    qsizetype unquotedName(QStringView name, qsizetype i, qsizetype j, int dashes);
    // A header's value: an optional scheme and its credentials, parameters joined by commas
    // (AWS4-HMAC-SHA256 Credential=..., Signature=...), or a cookie list to the end of the line.
    qsizetype headerValue(const Name &info, QStringView name, qsizetype i, qsizetype k);
    // db.password value: a .properties line or a key line of a config block, its name and value
    // apart by blanks, the value the rest of the line.
    qsizetype blankSeparated(const Name &info, QStringView name, qsizetype i, qsizetype j);
    // Source code that reads a key from elsewhere (os.environ["X"], getpass.getpass(),
    // process.env.X) rather than a key.
    bool readsAsCode(const Value &value) const;
    // secrets: alone on its line, its list's items below it: their "value" fields are secrets.
    bool opensSecretList(QStringView name, qsizetype i, qsizetype colon);
    // password=password, token=self.token: a variable handed on under the name it fills.
    // `assigned`: name=value, where the same name on both sides is code.
    bool handsOnItsName(QStringView name, const Value &value, bool assigned) const;
    // A prompt inside a string ("Password: ", 'Enter password: '): its name is in the string,
    // and what follows the closing quote is code, not its value.
    bool namesAPrompt(qsizetype nameStart, const Value &value) const;
    // SQL that sets a password: IDENTIFIED BY ..., [ENCRYPTED] PASSWORD '...', SET PASSWORD
    // ... = '...'. Returns where the field pass goes on, or -1.
    qsizetype sqlPassword(QStringView name, qsizetype j);
    // Whether the line the pass is on is a row of a table headed "OUTPUT  VALUE" (or NAME, KEY).
    bool underValueHeading() const;
    // Where an unquoted value read to [begin, end) ends in a connection string.
    qsizetype connectionFieldEnd(qsizetype begin, qsizetype end) const;
    mutable ScanMemo m_connectionMemo; // the last value connectionFieldEnd read, and where it ended
    // "24 bytes" ending its line or followed by the next field at `from`: kubectl's description
    // of a secret's data.
    bool readsAsSize(qsizetype from) const;
    // A log record's next field: a name, "=" and a value.
    bool startsField(qsizetype from) const;
    // An option's value in capitals, as a help text names what the option takes (TEXT, TOKEN).
    static bool readsAsMetavar(QStringView value);
    // The private members of a JSON web key ("d", "p", "q", "dp", "dq", "qi", "k").
    static bool isJwkPrivateMember(QStringView name);
};

} // namespace kestrune::SecretScan

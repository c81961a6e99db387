#pragma once

#include "core/SecretScanBlockReader.h"
#include "core/SecretScanCommandLineReader.h"
#include "core/SecretScanCredentialFileReader.h"
#include "core/SecretScanEncodedReader.h"
#include "core/SecretScanFieldReader.h"
#include "core/SecretScanOutputReader.h"
#include "core/SecretScanProseReader.h"
#include "core/SecretScanWireReader.h"

// The scanner behind SecretScan::find: one per text, its readers one per kind of thing they
// read, over the state they share.
namespace kestrune::SecretScan {

class Scanner {
public:
    // `decoded`: the text was decoded from base64 in another text, and is not decoded further.
    explicit Scanner(QStringView text, bool decoded = false)
        : m_state(text)
        , m_blocks(m_state)
        , m_commands(m_state)
        , m_files(m_state)
        , m_output(m_state)
        , m_prose(m_state)
        , m_wire(m_state)
        , m_fields(m_state, {m_blocks, m_commands, m_files, m_output, m_prose, m_wire})
        , m_encoded(m_state, decoded)
    {
    }

    QList<Span> run();

private:
    ScanState m_state;
    BlockReader m_blocks;
    CommandLineReader m_commands;
    CredentialFileReader m_files;
    OutputReader m_output;
    ProseReader m_prose;
    WireReader m_wire;
    FieldReader m_fields;
    EncodedReader m_encoded;
};

} // namespace kestrune::SecretScan

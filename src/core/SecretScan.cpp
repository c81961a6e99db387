/*
 * Runs each reader in a fixed order over one text and returns the spans gathered in the scanner's
 * state.
 */
#include "core/SecretScan.h"

#include "core/SecretScanner.h"

namespace kestrune::SecretScan {

QList<Span> Scanner::run()
{
    m_blocks.privateKeyBlocks();
    m_blocks.encodedKeyBlocks();
    m_wire.urlCredentials();
    m_wire.botTokens();
    SecretShapes::findVendorTokens(m_state.t, m_state.spans);
    m_fields.fields();
    m_encoded.encodedSecrets();
    // Moving the list out leaves the state spent, so find() builds a new Scanner for each call.
    return std::move(m_state.spans);
}

QList<Span> find(QStringView text)
{
    return Scanner(text).run();
}

} // namespace kestrune::SecretScan

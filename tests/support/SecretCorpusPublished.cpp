#include "support/SecretCorpusRows.h"

namespace kestrune::test::corpus {

// What is published or a documentation's example rather than a secret, as it reaches a log
// beside secrets: certificates, public keys, base64 of ordinary text, README placeholders, a
// user interface's labels, ids a service gives, and a secret's size as a description gives it.
QList<OrdinaryText> publishedLookAlikes()
{
    return {
        ordinary("published: a certificate a server presented",
            "verify error: self-signed certificate\n"
            "-----BEGIN CERTIFICATE-----\n"
            "MIIBhDCCASmgAwIBAgIUHrOr1ExbOoOFUjdK8uGEZWAY3D8wCgYIKoZIzj0EAwIw\n"
            "FzEVMBMGA1UEAwwMZXhhbXBsZS50ZXN0MB4XDTI2MTIxODEwMTc0NVoXDTI2MTIx\n"
            "OTEwMTc0NVowFzEVMBMGA1UEAwwMZXhhbXBsZS50ZXN0MFkwEwYHKoZIzj0CAQYI\n"
            "KoZIzj0DAQcDQgAE4qWPBh4KNvkrbLANqHXMEos5uTOTGdlM7ipVvdfBAGFyjn0y\n"
            "qkfART1PaVVTkqgXnx4ld6j3ITtlfMEWnfkCdqNTMFEwHQYDVR0OBBYEFJZHTZ6e\n"
            "P/KKrtCRh0It/8a4/lPJMB8GA1UdIwQYMBaAFJZHTZ6eP/KKrtCRh0It/8a4/lPJ\n"
            "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAPL+RU43KhW6wr3K\n"
            "FrEAfQw+CNlkDuXcPgbpgDab72BdAiEAuYqV7VqIx8N8NsvD/2dyYlSuDDJLGQr2\n"
            "abSK//bQAys=\n"
            "-----END CERTIFICATE-----\n"),
        ordinary("published: a public key",
            "-----BEGIN PUBLIC KEY-----\n"
            "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE4qWPBh4KNvkrbLANqHXMEos5uTOT\n"
            "GdlM7ipVvdfBAGFyjn0yqkfART1PaVVTkqgXnx4ld6j3ITtlfMEWnfkCdg==\n"
            "-----END PUBLIC KEY-----\n"),
        ordinary("published: a PGP public key block",
            "-----BEGIN PGP PUBLIC KEY BLOCK-----\n"
            "\n"
            "mDMEayUIShYJKwYBBAHaRw8BAQdArE8mmCuDbwNPXCyODmdwPmKC1KAxY3aL4bKc\n"
            "bBsylN+0IEV4YW1wbGUgVGVzdCA8dGVzdEBleGFtcGxlLnRlc3Q+iJYEExYIAD4W\n"
            "IQQXjAlKd55h/EfxvKELPwC4TVFN8gUCayUISgIbAwUJAAFRgAULCQgHAgYVCgkI\n"
            "CwIEFgIDAQIeAQIXgAAKCRALPwC4TVFN8rZEAQD7wc7feQmyDFZPU3qYlp+KS1pB\n"
            "LMsRl/a3nAx9y2NoBAD+IQ3dQesWtFmRKKRtjMqiSD6IDCUvLNJV1VKGuyBKwAY=\n"
            "=t6Tz\n"
            "-----END PGP PUBLIC KEY BLOCK-----\n"),
        ordinary("base64 of ordinary text: an address",
            "redirect_b64=aHR0cHM6Ly9kb2NzLmV4YW1wbGUuY29tL2d1aWRlL2luc3RhbGw= sent\n"
            "aHR0cHM6Ly9kb2NzLmV4YW1wbGUuY29tL2d1aWRlL2luc3RhbGw=\n"),
        ordinary("base64 of ordinary text: a Windows path", "install dir (base64): QzpcUHJvZ3JhbSBGaWxlc1xLZXN0cnVuZVxiaW4="),
        ordinary("base64 of ordinary text: a mail address", "reply-to: bWFpbHRvOnN1cHBvcnRAZXhhbXBsZS5jb20="),
        ordinary("base64 of ordinary text: a label and a word", "$ echo -n build:release | base64\nYnVpbGQ6cmVsZWFzZQ==\n"),
        ordinary("readme: placeholders for keys and tokens",
            "export OPENAI_API_KEY=sk-...\ncurl -H \"Authorization: Bearer $TOKEN\" https://api.example.com/v1/me\n"
            "curl -H 'Authorization: Bearer <token>' https://api.example.com/v1/me\n"),
        ordinary("published: an object store's request ids",
            "<Error><Code>AccessDenied</Code><Message>Access Denied</Message><RequestId>4442587FB7D0A2F9</RequestId>"
            "<HostId>Uuag1LuByRx9e6j5Onimru9pO4ZVKnJ2Qz7/C1NPcfTWAtRPfTaOFg==</HostId></Error>"),
        ordinary("placeholder: a protected value", "Title: mail\nUserName: alice\nPassword: (protected)\nURL: https://mail.example.com"),
        ordinary("size: a secret's size in a log record",
            "[2026-03-01 10:00:00] [ERROR] [MCP] tool failed: Data\\n====\\nWEBHOOK_SECRET:  48 bytes  (MCPManager.cpp:88)"),
    };
}

} // namespace kestrune::test::corpus

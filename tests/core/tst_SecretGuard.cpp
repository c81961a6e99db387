/*
 * Checks that scrubbing masks random-looking words and leaves ordinary text as it was. Data rows
 * and long generated inputs go through SecretScrubber and the whole result is compared, while the
 * certificate and entropy tests call SecretGuard directly. The corpus test scrubs its secrets and
 * look-alikes twice, with the readers alone and then in full, so that a change can be put down to
 * the guard. Its counts gather in one tally per kind and its failures in one list, which is judged
 * only after the figures are printed.
 */
#include "core/SecretGuard.h"
#include "core/SecretScrubber.h"
#include "support/SecretCorpusWide.h"

#include <QMap>
#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// True as soon as one secret stands whole in the text, so a text with several counts once. The
// match is exact and case-sensitive: a secret cut in part is not a leak here, and an empty list
// gives false.
bool leaks(const QString &scrubbed, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (scrubbed.contains(secret))
            return true;
    }
    return false;
}

// Counts for one kind of text. The zero defaults matter: the map creates a tally on first access
// and the loops only add to it.
struct Tally {
    int texts = 0;
    int leakByReaders = 0;
    int leakWithGuard = 0;
    int lookAlikes = 0;
    int maskedByReaders = 0;
    int maskedWithGuard = 0;
};

} // namespace

class TestSecretGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Random words where no reader looks for a secret, and the ordinary words beside them.
    void randomWordsGo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("scrubbed");
        const auto row = [](const char *name, const char *text, const char *scrubbed) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(scrubbed);
        };
        row("alone after a prompt", "$ ./issue\nQ7vR2mXk9LpT4wZs8NbY3cHd\n$ ls", "$ ./issue\n[redacted]\n$ ls");
        row("in a table", "| prod | Q7vR2mXk9LpT4wZs8NbY3cHd | 2024 |", "| prod | [redacted] | 2024 |");
        row("in a bytes literal", "b'Q7vR2mXk9LpT4wZs8NbY3cHd+/a9='", "b'[redacted]'");
        row("in a URL path, the host kept", "https://cdn.example.com/p/Q7vR2mXk9LpT4wZs8NbY3cHd/i.html",
            "https://cdn.example.com/p/[redacted]/i.html");
        row("after = in a query of no credential's name", "/x?state=ok&blob=Q7vR2mXk9LpT4wZs8NbY3cHd&n=1",
            "/x?state=ok&blob=[redacted]&n=1");
        row("a sentence's full stop kept", "it is Q7vR2mXk9LpT4wZs8NbY3cHd.", "it is [redacted].");
        // The doubled backslash puts a backslash and the letter n in the text, not a line break.
        // That n touches the random word and must stay outside the mask.
        row("after an escaped break", "out:\\nQ7vR2mXk9LpT4wZs8NbY3cHd  (Tool.cpp:9)", "out:\\n[redacted]  (Tool.cpp:9)");
        // The colour code ends in a K right against the word; it must survive, or the terminal
        // sequence would be broken.
        row("inside colour codes", "\x1b[01;31m\x1b[KQ7vR2mXk9LpT4wZs8NbY3cHd\x1b[m\x1b[K",
            "\x1b[01;31m\x1b[K[redacted]\x1b[m\x1b[K");
        // Only the name in front makes this UUID a secret: a UUID standing alone stays in the
        // digests row below.
        row("a UUID after a secret's name", "SecretID: 6f1c2a9b-8e7d-4c5b-a4a3-928171605f4e ok", "SecretID: [redacted] ok");
        row("hex after a key's name", "--certificate-key 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            "--certificate-key [redacted]");
        row("base64 of a random word", "blob UTd2UjJtWGs5THBUNHdaczhOYlkzY0hk", "blob [redacted]");
        row("digests, UUIDs and paths stay",
            "3f786850e387550fdab836ed7e6dc881de23001b 123e4567-e89b-12d3-a456-426614174000 /nix/store/"
            "0c0p7w8x4hyxy1ww0j1x5a2v1ykn0wzm-glibc-2.37",
            "3f786850e387550fdab836ed7e6dc881de23001b 123e4567-e89b-12d3-a456-426614174000 /nix/store/"
            "0c0p7w8x4hyxy1ww0j1x5a2v1ykn0wzm-glibc-2.37");
        row("identifiers of real words stay", "MemoryConsolidator tst_DiagnosticCentreViewModel_bugReport_01 HTTPServerPool",
            "MemoryConsolidator tst_DiagnosticCentreViewModel_bugReport_01 HTTPServerPool");
        row("versions, dates and pods stay", "v1.42.0-rc.3+build.20240610 2024-06-10T09:12:44.123Z payments-7d9f8b6c5d-x2k4p",
            "v1.42.0-rc.3+build.20240610 2024-06-10T09:12:44.123Z payments-7d9f8b6c5d-x2k4p");
        row("base64 of text stays", "aGVsbG8gd29ybGQsIHRoaXMgaXMgcGxhaW4gdGV4dA==", "aGVsbG8gd29ybGQsIHRoaXMgaXMgcGxhaW4gdGV4dA==");
        // The same random word that is masked in the first row; here the id name before it keeps
        // it, with a colon or with > between them.
        row("ids a name marks stay", "request_id: Q7vR2mXk9LpT4wZs8NbY3cHd HostId>Q7vR2mXk9LpT4wZs8NbY3cHd",
            "request_id: Q7vR2mXk9LpT4wZs8NbY3cHd HostId>Q7vR2mXk9LpT4wZs8NbY3cHd");
        // Neither opening line has an END line, so neither may shield the word on its own line or
        // on the next one.
        row("an armour's opening hides nothing after it",
            "-----BEGIN CERTIFICATE----- Q7vR2mXk9LpT4wZs8NbY3cHd\n-----BEGIN CERTIFICATE-----\nsee Q7vR2mXk9LpT4wZs8NbY3cHd",
            "-----BEGIN CERTIFICATE----- [redacted]\n-----BEGIN CERTIFICATE-----\nsee [redacted]");
        row("a path's words after a token stay", "POST /bot6012345678:Q7vR2mXk9LpT4wZs8NbY3cHd/sendMessage",
            "POST /bot6012345678:[redacted]/sendMessage");
        row("placeholders stay", "sk-... Bearer $TOKEN Bearer <token> key: (protected)",
            "sk-... Bearer $TOKEN Bearer <token> key: (protected)");
    }
    void randomWordsGo()
    {
        QFETCH(QString, text);
        QFETCH(QString, scrubbed);
        QCOMPARE(SecretScrubber().scrub(text), scrubbed);
    }

    // A certificate as the log writes it, its breaks escaped: the guard leaves its lines.
    void certificateInALogRecord()
    {
        const QString record = QStringLiteral(
            "[ERROR] [TLS] got -----BEGIN CERTIFICATE-----\\nMIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\\n"
            "RTESMBAGA1UEChMJQmFsdGltb3JlMRMwEQYDVQQLEwpDeWJlclRydXN0MSIwIAYD\\n-----END CERTIFICATE-----  (Tls.cpp:9)");
        // The guard is called without the readers, so an empty list shows that the guard itself
        // found nothing, not that a reader had dealt with the text first.
        QList<SecretShapes::Span> spans;
        SecretGuard::find(record, spans);
        QVERIFY(spans.isEmpty());
    }

    void entropy()
    {
        // Bits per character, from how often each one occurs: one repeated letter gives 0, two
        // equally frequent letters give 1, and sixteen different letters give log2(16) = 4.
        QCOMPARE(SecretGuard::entropy(u"aaaa"), 0.0);
        QCOMPARE(SecretGuard::entropy(u"abab"), 1.0);
        QCOMPARE(SecretGuard::entropy(u"abcdefghijklmnop"), 4.0);
    }

    // A word of 40 kB, and a line of 40 kB of ordinary words, are each read once.
    void longLines()
    {
        QString word;
        // A fixed seed gives the same word on every run, so a failure can be repeated.
        quint32 state = 12345;
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        while (word.size() < 40000) {
            // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The shift below
            // drops the low bits, which vary least in such a generator, and 62 is the alphabet's
            // length without its closing null.
            state = state * 1664525u + 1013904223u;
            word += QLatin1Char(alphabet[(state >> 8) % 62]);
        }
        // One mask for the whole word: a word handled in pieces would leave several masks or a
        // remainder.
        QCOMPARE(SecretScrubber().scrub(QStringLiteral("x ") + word + QStringLiteral(" y")), QStringLiteral("x [redacted] y"));
        QString line;
        // Each round adds 60 characters, so the loop stops after 667 rounds at 40020.
        while (line.size() < 40000)
            line += QStringLiteral("MemoryConsolidator 3f786850e387550fdab836ed7e6dc881de23001b ");
        QCOMPARE(SecretScrubber().scrub(line), line);
    }

    // The wide corpus: no secret is left, and the guard touches no look-alike; the figures of
    // each kind with the readers alone and with the guard after them are printed for the record.
    void wideCorpus()
    {
        const SecretScrubber scrubber;
        QMap<QString, Tally> tallies;
        QStringList failures;
        for (const SecretShape &shape : widenedSecrets()) {
            // Secrets and look-alikes of one kind share an entry, so both loops must derive the
            // key through kindOf.
            Tally &tally = tallies[kindOf(shape.name)];
            ++tally.texts;
            // The bool adds 0 or 1. A leak by the readers alone is only counted; failures come
            // from the full scrub below.
            tally.leakByReaders += leaks(scrubber.scrubbed(shape.text, SecretScrubber::Layers::Readers), shape.secrets);
            const QString scrubbed = scrubber.scrub(shape.text);
            QStringList wrong;
            for (const QString &secret : shape.secrets) {
                if (scrubbed.contains(secret))
                    wrong << QStringLiteral("left ") + secret;
            }
            // Text around a secret must survive, so masking too much fails as well.
            for (const QString &kept : shape.kept) {
                if (!scrubbed.contains(kept))
                    wrong << QStringLiteral("lost ") + kept;
            }
            tally.leakWithGuard += leaks(scrubbed, shape.secrets);
            if (!wrong.isEmpty())
                failures << shape.name + QStringLiteral(": ") + wrong.join(QStringLiteral("; ")) + QStringLiteral("\n    => ")
                        + scrubbed.left(600);
        }
        // The readers' own changes to look-alikes are theirs to mend; the guard must add none.
        QStringList changedByReaders;
        for (const OrdinaryText &text : widenedLookAlikes()) {
            Tally &tally = tallies[kindOf(text.name)];
            ++tally.lookAlikes;
            const QString byReaders = scrubber.scrubbed(text.text, SecretScrubber::Layers::Readers);
            tally.maskedByReaders += byReaders != text.text;
            if (byReaders != text.text)
                changedByReaders << text.name;
            const QString scrubbed = scrubber.scrub(text.text);
            tally.maskedWithGuard += scrubbed != text.text;
            // Compared with the readers' result, not the original: a look-alike that the readers
            // changed and the guard then left alone passes.
            if (scrubbed != byReaders)
                failures << text.name + QStringLiteral(": changed by the guard\n    => ") + scrubbed.left(600);
        }
        // These changes are counted and printed but never fail the test.
        int costs = 0;
        for (const OrdinaryText &text : guardCosts())
            costs += scrubber.scrub(text.text) != text.text;

        Tally all;
        for (auto it = tallies.cbegin(); it != tallies.cend(); ++it) {
            const Tally &t = it.value();
            qInfo("%-8s secrets %3d: leak %3d readers, %3d with the guard | look-alikes %3d: changed %2d readers, "
                  "%2d with the guard",
                qPrintable(it.key()), t.texts, t.leakByReaders, t.leakWithGuard, t.lookAlikes, t.maskedByReaders,
                t.maskedWithGuard);
            all.texts += t.texts;
            all.leakByReaders += t.leakByReaders;
            all.leakWithGuard += t.leakWithGuard;
            all.lookAlikes += t.lookAlikes;
            all.maskedByReaders += t.maskedByReaders;
            all.maskedWithGuard += t.maskedWithGuard;
        }
        qInfo("all      secrets %3d: leak %3d readers, %3d with the guard | look-alikes %3d: changed %2d readers, "
              "%2d with the guard | random ids taken at a price: %d of %lld",
            all.texts, all.leakByReaders, all.leakWithGuard, all.lookAlikes, all.maskedByReaders, all.maskedWithGuard,
            costs, qlonglong(guardCosts().size()));
        // Names the texts behind the readers' count, since that count alone fails nothing.
        qInfo("look-alikes the readers change: %s", qPrintable(changedByReaders.join(QStringLiteral(", "))));
        for (const QString &failure : std::as_const(failures))
            qWarning("%s", qPrintable(failure));
        // QVERIFY2 leaves the function on failure, so it comes last, once every failure has been
        // printed.
        QVERIFY2(failures.isEmpty(), "a secret of the wide corpus was left or a look-alike changed; see above");
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestSecretGuard)
#include "tst_SecretGuard.moc"

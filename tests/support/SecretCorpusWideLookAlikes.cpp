/*
 * Holds tables of named text patterns and turns them into the samples that `widenedLookAlikes` and
 * `guardCosts` return. Each call builds its table afresh, and `texts` fills every pattern through
 * `CorpusFill::fill` with a seed taken from the row's name, so the two public functions differ
 * only in their table and in whether they ask for variants. Variants repeat a filled text with
 * CRLF breaks or inside a long line, and a row's position in its table decides which of them it
 * gets. No state is kept between calls, so they can come in any order. Row names and row order are
 * therefore both part of the data: a name steers the values, a position steers the variants.
 */
#include "support/SecretCorpusFill.h"
#include "support/SecretCorpusWide.h"

namespace kestrune::test {

namespace {

// One table entry before filling. It holds two plain pointers to string literals, which live as
// long as the program, so copying a `Row` copies no text and nothing has to be freed. It is
// initialised by position, name first. If the comma between the two is dropped, the compiler joins
// both literals into `name` and leaves `pattern` null, which `QString::fromUtf8` turns into an
// empty sample rather than an error.
struct Row {
    // Does three jobs: the part before the colon is the kind, the whole string is the label of the
    // sample, and it is also the input of the seed. Two rows with the same name would get the same
    // seed and could not be told apart in a test's output, so keep names distinct. Rewording a
    // name changes the input of the seed, and with it possibly the filled values.
    const char *name;
    // Text with markers in braces such as `{rid}`, `{uuid}` or `{sha256}`, to be replaced when the
    // row is filled. Braces also occur as ordinary text of the quoted tools, for example
    // `{{closure}}` in the Rust row, `${NPM_TOKEN}` in the npmrc row and the JSON rows, so a new
    // marker must not be given a name that such text already uses.
    const char *pattern;
};

// Rows whose values have something around them that tells what they are: a field name, a prefix, a
// path or a block header. Order matters here, because `texts` picks variants by position. A row
// inserted in the middle shifts all later rows and changes which of them get a CRLF or long-line
// copy; a row added at the end leaves the earlier ones as they were.
QList<Row> lookAlikeRows()
{
    // Neighbouring literals without a comma are one string, so the line splits inside a pattern
    // are only layout and the real line breaks are the `\n` escapes. Values written out in full,
    // such as the ObjectId or the ARNs, are the same whatever the seed; only the markers vary.
    // Several rows deliberately contain words like password, token or secret next to a harmless
    // value, as in `password = (sensitive value)` or `DEPLOY_TOKEN: ***`, so that the word alone
    // is put to the test.
    return {
        // ---- exception dumps ----
        {"dump: Python traceback with a request id",
            "Traceback (most recent call last):\n  File \"/usr/lib/python3.11/site-packages/anthropic/_base_client.py\", "
            "line 1037, in _request\n    raise self._make_status_error_from_response(err.response) from None\n"
            "anthropic.RateLimitError: Error code: 429 - {'type': 'error', 'error': {'type': 'rate_limit_error'}, "
            "'request_id': 'req_011CQ{rid}'}"},
        {"dump: Java stack with long class names",
            "org.springframework.beans.factory.BeanCreationException: Error creating bean with name "
            "'entityManagerFactory' defined in class path resource [org/springframework/boot/autoconfigure/orm/jpa/"
            "HibernateJpaConfiguration.class]\n\tat org.springframework.beans.factory.support."
            "AbstractAutowireCapableBeanFactory.initializeBean(AbstractAutowireCapableBeanFactory.java:1804)"},
        {"dump: Node stack with hashed chunk names",
            "TypeError: Cannot read properties of undefined (reading 'map')\n    at renderList (webpack://app/./src/"
            "components/OrderList.tsx:42:17)\n    at https://app.example.com/static/js/main.7f3c9a1b.chunk.js:2:18273"},
        {"dump: Go panic with addresses",
            "panic: runtime error: invalid memory address or nil pointer dereference\n[signal SIGSEGV: segmentation "
            "violation code=0x1 addr=0x0 pc=0x4a5b2c]\n\ngoroutine 17 [running]:\ngithub.com/acme/api/internal/store."
            "(*PostgresStore).FindOrder(0x0, {0xc0001a2000, 0x24})\n\t/build/internal/store/postgres.go:88 +0x2c"},
        {"dump: Rust backtrace", "thread 'tokio-runtime-worker' panicked at 'called `Result::unwrap()` on an `Err` "
                                 "value: Os { code: 2, kind: NotFound }', src/bin/indexer.rs:31:44\n   0: rust_begin_unwind\n"
                                 "   1: core::panicking::panic_fmt\n   2: indexer::main::{{closure}}::h9f3c2a1b7e6d5c4f"},
        {"dump: PHP trace with a session path", "PHP Warning:  session_start(): open(/var/lib/php/sessions/sess_{rhex}, "
                                                "O_RDWR) failed: Permission denied (13) in /var/www/html/index.php on line 3"},
        {"dump: Ruby backtrace with gem paths", "/usr/local/bundle/gems/activerecord-7.1.3/lib/active_record/"
                                                "connection_adapters/postgresql_adapter.rb:59:in `new_client'"},
        {"dump: C# with a correlation id", "Microsoft.Azure.Cosmos.CosmosException : Response status code does not indicate "
                                           "success: NotFound (404); Substatus: 0; ActivityId: {uuid}; Reason: (Message: "
                                           "Resource Not Found)"},
        {"dump: C++ mangled frames", "#4  0x00007f3a1c2d45e5 in _ZN8kestrune13ChatViewModel4sendERK7QStringRKNS_"
                                     "11SendOptionsE () from /usr/lib/x86_64-linux-gnu/libkestrune.so.1"},

        // ---- HTTP traces ----
        {"http: response headers with ids", "< HTTP/2 200\n< content-type: application/json\n< x-request-id: {rid}\n"
                                            "< request-id: req_{rid}\n< cf-ray: 8a1b2c3d4e5f6071-FRA\n< etag: W/\"{rhex}\""},
        {"http: S3 error with HostId", "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message>"
                                       "<RequestId>4442587FB7D0A2F9</RequestId><HostId>{b64host}</HostId></Error>"},
        {"http: amz id header", "< x-amz-id-2: {b64host}\n< x-amz-request-id: 4442587FB7D0A2F9"},
        {"http: model API answer ids", "{\"id\":\"msg_01{rid}\",\"type\":\"message\",\"model\":\"claude-3-5-sonnet-20241022\"}\n"
                                       "{\"id\":\"chatcmpl-{rid}\",\"object\":\"chat.completion\",\"system_fingerprint\":\"fp_{rhex}\"}"},
        {"http: tool ids", "{\"type\":\"tool_use\",\"id\":\"toolu_01{rid}\",\"name\":\"file_read\"}"},
        {"http: README placeholders", "curl https://api.example.com/v1/chat -H \"Authorization: Bearer $TOKEN\"\n"
                                      "export OPENAI_API_KEY=sk-...\ncurl -H 'Authorization: Bearer <token>' https://api.example.com"},
        {"http: cache-busting file names", "GET /assets/index-{rid}.js 200 12ms\nGET /assets/vendor.3f9a2c1b.css 200 3ms"},

        // ---- databases ----
        {"db: psql without a password", "psql \"host=db.example.com port=5432 dbname=orders user=app sslmode=require\"\n"
                                        "psql (15.4)\nSSL connection (protocol: TLSv1.3, cipher: TLS_AES_256_GCM_SHA384, "
                                        "compression: off)"},
        {"db: Mongo ObjectIds", "{ _id: ObjectId(\"65f1c2a9b8e7d6c5b4a39281\"), requestId: \"{uuid}\", createdAt: "
                                "ISODate(\"2024-06-10T09:12:44.123Z\") }"},
        {"db: Postgres with a SCRAM prompt", "psql: error: connection to server at \"db.example.com\" (10.0.0.3), port "
                                             "5432 failed: FATAL:  password authentication failed for user \"app\""},
        {"db: table of digests", " version |              checksum\n---------+------------------------------------------"
                                 "\n      42 | {sha1}\n(1 row)"},

        // ---- infrastructure ----
        {"infra: terraform plan with ids", "  # aws_instance.web will be updated in-place\n  ~ resource \"aws_instance\" "
                                           "\"web\" {\n        id  = \"i-0a1b2c3d4e5f67890\"\n      ~ ami = \"ami-0c55b159cbfafe1f0\" "
                                           "-> \"ami-08d4ac5b634553e16\"\n        arn = \"arn:aws:ec2:eu-west-1:123456789012:"
                                           "instance/i-0a1b2c3d4e5f67890\"\n    }"},
        {"infra: terraform sensitive values", "      + password = (sensitive value)\n      + result   = (sensitive value)"},
        {"infra: kubectl pods", "NAME                              READY   STATUS    RESTARTS   AGE\n"
                                "payments-api-7d9f8b6c5d-x2k4p     1/1     Running   0          3d4h\n"
                                "payments-worker-5c8d7f9b4-qz7mn   1/1     Running   2          3d4h"},
        {"infra: docker image digests", "Digest: sha256:{sha256}\nStatus: Downloaded newer image for "
                                        "ghcr.io/acme/api@sha256:{sha256}"},
        {"infra: nix store paths", "/nix/store/0c0p7w8x4hyxy1ww0j1x5a2v1ykn0wzm-glibc-2.37-8/lib/libc.so.6"},
        {"infra: ssh public key", "ssh-ed25519 {ssh} ci@build\nssh-ed25519 {ssh} ops@host"},
        {"infra: certificate in a secret", "tls.crt: |\n{cert}\ncreated: 2024-06-10"},
        {"infra: public key block", "-----BEGIN PUBLIC KEY-----\n{spki}\n-----END PUBLIC KEY-----"},
        {"infra: public key on one line in JSON", "{\"kid\":\"2024-06\",\"publicKey\":\"{spki}\"}"},
        {"infra: PGP public key block", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBGR{rid}{rid}\n{rid}{rid}{rid}\n"
                                        "=Xy7Q\n-----END PGP PUBLIC KEY BLOCK-----"},
        {"infra: AWS ARNs and ids", "arn:aws:iam::123456789012:role/service-role/AWSLambdaBasicExecutionRole-eu-west-1\n"
                                    "subnet-0bb1c79de3EXAMPLE vpc-0a1b2c3d4e5f67890 sg-0123456789abcdef0"},
        {"infra: vault token lookup without the token", "Key                 Value\n---                 -----\naccessor            "
                                                        "{uuid}\ncreation_ttl        768h\nentity_id           {uuid}\n"
                                                        "policies            [default]"},
        {"infra: kubectl secret of text", "data:\n  config.yaml: {b64text}\n  README: {b64text}"},

        // ---- CI ----
        {"ci: Actions run with a commit", "Run actions/checkout@b4ffde65f46336ab88eb53be808477a3936bae11\n"
                                          "  with:\n    repository: acme/api\n    ref: refs/heads/main\n"
                                          "HEAD is now at {sha1} Merge pull request #812 from acme/feature/OrderExport"},
        {"ci: masked secrets", "Run ./deploy.sh\n  env:\n    DEPLOY_TOKEN: ***\n    REGION: eu-west-1"},
        {"ci: test names and durations", "test tst_DiagnosticCentreViewModel::bugReportRedactsEachSecretShape(json_api_key)"
                                         " PASSED 12ms\nMemoryConsolidatorTest.consolidatesDuplicateEntriesAcrossSessions OK"},
        {"ci: versions and dates", "Using Node.js v20.11.1-linux-x64 (npm 10.2.4)\nBuilt 2024-06-10T09:12:44.123456789Z "
                                   "version 1.42.0-rc.3+build.20240610.7f3c9a1"},

        // ---- package managers ----
        {"pkg: lock file integrity", "\"node_modules/react\": {\n  \"version\": \"18.2.0\",\n  \"resolved\": "
                                     "\"https://registry.npmjs.org/react/-/react-18.2.0.tgz\",\n  \"integrity\": \"{sri}\"\n}"},
        {"pkg: go.sum lines", "github.com/stretchr/testify v1.8.4 h1:{b64host}\ngithub.com/stretchr/testify v1.8.4/go.mod "
                              "h1:{b64host}"},
        {"pkg: pip hashes", "requests==2.31.0 \\\n    --hash=sha256:{sha256}"},
        {"pkg: npmrc without a token", "registry=https://registry.npmjs.org/\n@acme:registry=https://npm.example.com/\n"
                                       "//npm.example.com/:_authToken=${NPM_TOKEN}\nalways-auth=true"},
        {"pkg: cargo registry index", "Updating crates.io index\nDownloaded serde_json v1.0.108\nCompiling "
                                      "tokio-macros v2.2.0\nFinished release [optimized] target(s) in 41.27s"},

        // ---- services ----
        {"service: public tokens", "MAPBOX_PUBLIC=pk.eyJ1IjoiYWNtZSIsImEiOiJjbGV4YW1wbGUifQ\nSTRIPE_PUBLISHABLE=pk_test_"
                                   "TYooMQauvdEDq54NiTphI7jx"},
        {"service: Stripe object ids", "charge ch_3Mtw{rid} for customer cus_{rid} via pi_3Mtw{rid} succeeded"},
        {"service: data URI image", "<img src=\"data:image/png;base64,{png}\" alt=\"logo\">"},
        {"service: UUIDs and trace ids", "trace_id={rhex} span_id=0123456789abcdef request_id={uuid} session={uuid}"},

        // ---- OAuth ----
        {"oauth: authorize URL without a secret", "https://accounts.example.com/o/oauth2/v2/auth?client_id="
                                                  "123456789012-{rid}.apps.example.com&response_type=code&scope=openid%20email"
                                                  "&state={uuid}&nonce={uuid}"},
        {"oauth: error answer", "{\"error\":\"invalid_grant\",\"error_description\":\"Token has been expired or revoked.\"}"},

        // ---- odd framings of ordinary text ----
        {"keys: base64 of ordinary text", "echo {b64text} | base64 -d"},
        {"keys: JWKS public", "{\"keys\":[{\"kty\":\"RSA\",\"kid\":\"{uuid}\",\"use\":\"sig\",\"alg\":\"RS256\",\"e\":\"AQAB\"}]}"},
        {"keys: a private key's fingerprint", "256 SHA256:{b64host} ci@build (ED25519)"},

        // ---- non-English ----
        {"intl: the word for password in UI strings", "\"login.password\": \"Mot de passe\",\n\"login.password.de\": "
                                                      "\"Passwort\",\n\"login.password.es\": \"Contraseña\""},
        {"intl: German identifiers", "Fehler in Bestellungsverarbeitungsdienst.verarbeiteZahlungseingang: Zeitüberschreitung"},

        // ---- commands that print no secret ----
        {"print: git log", "commit {sha1}\nAuthor: Anna Berg <anna@example.com>\nDate:   Mon Jun 10 09:12:44 2024 +0200\n\n"
                           "    Fix OrderExportService retries"},
        {"print: docker ps", "CONTAINER ID   IMAGE                 COMMAND                  STATUS\n3f786850e387   "
                             "ghcr.io/acme/api:1.42.0   \"/entrypoint.sh\"   Up 3 hours"},
        {"print: gpg --list-keys", "pub   ed25519 2024-06-10 [SC]\n      {sha1}\nuid           [ultimate] Anna Berg "
                                   "<anna@example.com>"},
        {"print: openssl x509 fingerprint", "sha256 Fingerprint=9F:86:D0:81:88:4C:7D:65:9A:2F:EA:A0:C5:5A:D0:15:A3:BF:4F:1B"},
        {"print: kubectl describe", "Name:         payments-api-7d9f8b6c5d-x2k4p\nNamespace:    prod\nContainer ID: "
                                    "containerd://{sha256}\nImage ID:     ghcr.io/acme/api@sha256:{sha256}"},
        {"print: systemd journal", "Jun 10 09:12:44 host systemd[1]: Started session-42.scope - Session 42 of User anna.\n"
                                   "Jun 10 09:12:45 host kernel: EXT4-fs (nvme0n1p2): mounted filesystem {uuid} r/w"},
        {"print: pip download", "Collecting numpy==1.26.4\n  Downloading numpy-1.26.4-cp311-cp311-manylinux_2_17_x86_64."
                                "manylinux2014_x86_64.whl (18.3 MB)"},
        {"print: java thread dump", "\"http-nio-8080-exec-3\" #42 daemon prio=5 os_prio=0 cpu=12.34ms elapsed=3600.12s "
                                    "tid=0x00007f3a1c2d45e5 nid=0x1a2b waiting on condition"},

        // ---- the log's own ----
        {"log: a record with paths and a session", "[2025-06-01 09:12:44] [ERROR] [Agent] run {uuid} failed: "
                                                   "ENOENT /home/anna/.local/share/Kestrune/skills/weekly-report/SKILL.md  "
                                                   "(AgentRuntime.cpp:412)"},
        {"log: protected and redacted", "key: (protected)\npassword: [redacted]\nWEBHOOK_SECRET:  48 bytes"},
        {"log: identifiers of real words", "MemoryConsolidator scheduledTaskRunner background_session_cleanup "
                                           "HTTPServerConnectionPoolManager ERR_CONNECTION_REFUSED"},
        {"log: model names", "claude-3-5-sonnet-20241022 gpt-4o-mini-2024-07-18 gemini-1.5-pro-002 "
                             "llama3.1:70b-instruct-q4_K_M"},
    };
}

// Random values with nothing to say they are ids: what the guard takes out at a price.
QList<Row> costRows()
{
    // These rows are best read against their counterparts in `lookAlikeRows`. There an id follows
    // `x-request-id:`, here it stands after the bare word "request"; there a nonce is a `nonce=`
    // parameter, here it is joined to the word inside a CSP source; there the JWKS entry has no
    // `n`, here it has one; there the random part sits in an asset path ending in `.js`, here in
    // an upload's name. A row belongs in just one of the two tables, since they state opposite
    // expectations.
    return {
        {"cost: a bare request id", "request {rid} took 812ms"},
        {"cost: a nonce without a name", "CSP: script-src 'nonce-{rid}'"},
        {"cost: a JWKS modulus", "{\"kty\":\"RSA\",\"n\":\"{b64host}{b64host}\",\"e\":\"AQAB\"}"},
        {"cost: a random file name", "uploaded /tmp/upload_{rid}.bin as {rid}.bin"},
    };
}

// Turns rows into samples in table order, each plain text directly followed by its variants. With
// `variants` false the result has exactly one entry for each row; an empty table gives an empty
// list. The rows are only read during the call and the texts are built as `QString`s, so passing a
// temporary table is fine.
QList<OrdinaryText> texts(const QList<Row> &rows, bool variants)
{
    QList<OrdinaryText> result;
    // Counts rows, not entries of `result`, which grows faster once variants are added: after row
    // 0 `result` holds two entries while `index` is 1. Using `result.size()` instead would make
    // the choice of variants depend on the variants already added.
    int index = 0;
    for (const Row &row : rows) {
        // The literals hold non-ASCII text, such as "Contraseña" and "Zeitüberschreitung" in the
        // patterns, so they have to be read as UTF-8; a Latin-1 conversion would garble them.
        const QString name = QString::fromUtf8(row.name);
        // Filled once and then reused for the variants below, so all entries of a row carry the
        // same values. If only the CRLF or long-line entry fails a test, the framing is the cause
        // and not a different random value. Seeding by name rather than by position means that
        // moving a row does not change its seed.
        const QString text = CorpusFill::fill(QString::fromUtf8(row.pattern), CorpusFill::seedOf(name)).text;
        result.append({name, text, {}});
        // Takes rows 0, 3, 6 and so on, whatever they contain: row 6, the Ruby backtrace, gets
        // this copy although its pattern has no line break. The suffix goes at the end of the name
        // so that the kind before the colon stays readable.
        if (variants && index % 3 == 0)
            result.append({name + QStringLiteral(" (CRLF)"), CorpusFill::crlf(text), {}});
        // Takes rows 2, 7, 12 and so on. The offset of 2 keeps row 0 from getting both copies; the
        // two choices first meet at row 12, the model API answer ids, which yields three entries,
        // and then at every fifteenth row after it.
        if (variants && index % 5 == 2)
            result.append({name + QStringLiteral(" (40 kB line)"), CorpusFill::inLongLine(text), {}});
        // Has to run for every row, whether or not it got a variant, or the pattern of the two
        // tests above would stall.
        ++index;
    }
    return result;
}

} // namespace

QList<OrdinaryText> widenedLookAlikes()
{
    // The 65 rows give 100 samples: 65 plain, 22 with CRLF breaks and 13 in a long line. A test
    // that counts samples has to allow for this when rows are added.
    return texts(lookAlikeRows(), true);
}

QList<OrdinaryText> guardCosts()
{
    // No variants here, so the list has one entry for each cost row and its length is the number
    // of accepted losses, not inflated by copies of the same case.
    return texts(costRows(), false);
}

} // namespace kestrune::test

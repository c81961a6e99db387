#include "support/SecretCorpusRows.h"

namespace kestrune::test::corpus {

QList<OrdinaryText> ordinaryOfFormats()
{
    return {
        ordinary("glibc backtrace",
            "./kestrune(+0x1a2b3c)[0x55d0c8a1b3c]\n"
            "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6(_ZN7QObject5eventEP6QEvent+0x2c5)[0x7f3a1c2d45e5]\n"
            "/usr/lib/x86_64-linux-gnu/"
            "libQt6Widgets.so.6(_ZN19QApplicationPrivate13notify_helperEP7QObjectP6QEvent+0x85)"
            "[0x7f3a1d0e1f25]\n"
            "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6(_ZN16QCoreApplication15notifyInternal2EP7QObjectP6QEvent+0x13a)"
            "[0x7f3a1c2a8b3a]"),
        ordinary("gdb frame",
            "#4  0x00007ffff7a3c2d5 in QQmlComponentPrivate::beginCreate (this=0x5555558a2f10, context=...) at "
            "qqmlcomponent.cpp:1027"),
        ordinary("crash record with a stack",
            R"x([2025-06-01 09:30:00] [CRASH] [Runtime] Uncaught exception: std::runtime_error — no reason\n0   libQt6Qml.so.6 _ZN11QQmlEngine14handleErrorsERK5QListI9QQmlErrorE\n1   kestrune _ZN8kestrune17ChatViewModel4sendERK7QString)x"),
        ordinary("QML warning with a type name",
            "qrc:/Kestrune/chat/ChatTranscript.qml:88:13: QML ChatMessageRow_QMLTYPE_16: Binding loop detected for "
            "property \"implicitHeight\""),
        ordinary("QML type error",
            "qrc:/Kestrune/windows/ActivityView.qml:142: TypeError: Cannot read property 'stepCount' of null"),
        ordinary("QObject warnings",
            "QObject::connect(QNetworkReply, DiagnosticCentreViewModel): invalid nullptr parameter\n"
            "QSocketNotifier: Can only be used with threads started with QThread"),
        ordinary("xcb error",
            "Jun 01 09:00:00 host kestrune[4242]: qt.qpa.xcb: QXcbConnection: XCB error: 3 (BadWindow), sequence: "
            "1234, "
            "resource id: 52428801, major code: 18 (ChangeProperty), minor code: 0"),
        ordinary("long file name in a path",
            "[2025-06-01 09:00:00] [ERROR] [FileRead] cannot open "
            "/home/marta/Documents/Projekte/Quartalsbericht_Vertrieb_2024_Q3_Final_ueberarbeitet.xlsx: Permission "
            "denied  "
            "(FileReadTool.cpp:45)"),
        ordinary("long identifiers",
            "UpdateChecker: fw_update_checker_v2 disabled; feature flag enable_experimental_markdown_renderer_2024 "
            "off"),
        ordinary("dated model names",
            "model claude-3-5-sonnet-20241022 unavailable, falling back to gpt-4o-2024-08-06; "
            "Mistral-Large-Instruct-2411 and Meta-Llama-3.1-70B-Instruct-Turbo listed"),
        ordinary(
            "settings ending in key", "hotkey=Meta+Space\nsort_key=updated_at\nprimary_key=id\nkeyboard_layout=de"),
        ordinary("code in a URL", "GET https://status.example.com/api/v2/incidents?code=404&limit=20 returned 404"),
        ordinary("password and key in prose",
            "The password: field was empty, so the sign-in form was not sent. Enter your API key in Settings > Model; "
            "no key was found for mistral."),
        ordinary("the line after a redacted header",
            "Authorization: Bearer live-T0ken-88\nQtWebEngineProcess started (pid 4242)\nContent-Type: "
            "application/json",
            {"\nQtWebEngineProcess started (pid 4242)\nContent-Type: application/json"}),
        ordinary("log record with escaped breaks",
            R"x([2025-06-01 09:00:00] [ERROR] [Chat] Stream failed: HTTP 401\nRetry-After: 30\nx-request-id: req_8f7e6d5c4b3a  (ChatViewModel.cpp:310))x"),
        ordinary("hashes and identifiers",
            "commit 3f786850e387550fdab836ed7e6dc881de23001b (HEAD -> main)\nsession "
            "123e4567-e89b-12d3-a456-426614174000 "
            "restored; sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
        ordinary("usage JSON",
            R"x({"usage":{"input_tokens":1523,"output_tokens":87},"stop_reason":"end_turn","model":"claude-sonnet-4-6"})x"),
        ordinary("assertion",
            "kestrune: ../src/core/JsonCursor.cpp:77: bool kestrune::JsonCursor::next(): Assertion `m_depth > 0' "
            "failed."),
        ordinary("Python traceback",
            "Traceback (most recent call last):\n  File "
            "\"/usr/lib/python3/dist-packages/keyring/backends/SecretService.py\", "
            "line 62, in get_password\n    raise KeyringLocked(\"Failed to unlock the collection!\")\n"
            "keyring.errors.KeyringLocked: Failed to unlock the collection!"),
        ordinary("settings about secrets",
            "password_required: true\ntoken_count: 512\nsecret_name: kestrune-prod\nmax_tokens=4096\n"
            "password_file=/etc/kestrune/pw.txt"),
        ordinary("times and addresses",
            "12:30:45 scheduler: next run at 2025-06-01T10:00:00Z via fe80::1ff:fe23:4567:890a%eth0"),
        ordinary("machine in prose",
            "machine learning models need a password manager; the machine password is stored elsewhere"),
        ordinary("JSON schema naming a key",
            R"x({"required": ["api_key", "model"], "properties": {"api_key": {"type": "string"}, "model": {"type": "string"}}})x"),
        ordinary("curl without a secret", "curl -s -H \"Accept: application/json\" https://api.example.com/v1/models"),
        ordinary("shell session",
            "$ export PATH=/usr/local/bin:$PATH\n$ echo $PWD\n/home/marta/src/kestrune\nOLDPWD=/home/marta"),
        ordinary("compiler error",
            "src/core/SecretScrubber.cpp:42:17: error: 'tokenStart' was not declared in this scope; did you mean "
            "'tokenEnd'?"),
        ordinary("build identifiers",
            "Build 4a7F9c2E finished; artefact Kestrune-0.1.0-x86_64.AppImage (sha1 "
            "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3)"),
        ordinary("keychain messages",
            "[2025-06-01 09:00:00] [WARN] [Keychain] No key stored for account anthropic_api_key; Secret Service "
            "collection 'login' is locked  (KeychainHelper.cpp:77)"),
        ordinary("pointer argument named token",
            "#3  0x00005555555a1b2c in session_refresh (token=0x7fffffffd8c0, len=32) at src/auth.c:88"),
        ordinary("traceback lines that read a key",
            "  File \"/srv/app/main.py\", line 12, in <module>\n    api_key = os.environ[\"OPENAI_API_KEY\"]\n"
            "  File \"/srv/app/login.py\", line 7, in ask\n    password = getpass.getpass()\n"
            "    at Object.<anonymous> (/srv/app/index.js:3:17): const token = process.env.GITHUB_TOKEN;"),
        ordinary(
            "placeholders in braces", "password: ${DB_PASSWORD}\napi_key=${env:API_KEY} token={{ .Values.token }}"),
        ordinary("public key ids",
            "gpg: key 4AEE18F83AFDEB23: public key \"Example Archive Signing Key <archive@example.org>\" imported\n"
            "gpg: using RSA key 0E98404D386FA1D9"),
        ordinary("HTTP status after a token error",
            "[ERROR] [Provider] cannot fetch token: 401 Unauthorized  (OAuth.cpp:55)\n"
            "refresh failed with token: HTTP 503 Service Unavailable"),
        ordinary("the rest of a line after a redacted header",
            "proxy said 407: Proxy-Authorization: Basic dXNlcjpwcm94eQ== to proxy.example.net:3128 and failed  "
            "(Net.cpp:88)",
            {" to proxy.example.net:3128 and failed  (Net.cpp:88)"}),
        ordinary("the rest of a line after a redacted bearer header",
            "request with Authorization: Bearer live-T0ken-88 rejected by gateway.example.com  (Chat.cpp:9)",
            {" rejected by gateway.example.com  (Chat.cpp:9)"}),
        ordinary("code that reads a password",
            "const QString password = readPasswordFromKeychain(account);\n"
            "char *pw = getpass(\"Password: \");\nlet token = await vault.read(path);"),
        ordinary("a shell prompt for a password",
            "read -s -p \"Password: \" PASS && export PGPASSWORD=\"$PASS\"\nread -p 'Enter password: ' pw"),
        ordinary("options that take no password",
            "echo \"$CR_PAT\" | docker login ghcr.io -u octocat --password-stdin\nssh -p 2222 deploy@host\n"
            "psql -h db.example.com -p 5432 -U app orders\nmysql -u root -p orders\nldapsearch -x -W -D cn=admin -b "
            "dc=ex\n"
            "htpasswd -c /etc/nginx/.htpasswd alice\naz login --use-device-code\ndocker run -p 8080:80 nginx"),
        ordinary("a basic header built from variables",
            "const auth = \"Basic \" + btoa(user + \":\" + pass);\nheaders.Authorization = 'Bearer ' + token;"),
        ordinary("a label before a command",
            "htpasswd: cannot open file /etc/nginx/.htpasswd\n"
            "ldapsearch: ldap_sasl_bind(SIMPLE): Can't contact LDAP server (-1)"),
        ordinary("code that reads a key from the environment or passes one on",
            "const char *token = std::getenv(\"GITHUB_TOKEN\");\n"
            "conn = psycopg2.connect(host=host, user=user, password=password)\n"
            "client = Client(api_key=settings.api_key, token=self.token)"),
        ordinary("commands without a secret",
            "mc alias list\nmc cp report.pdf myminio/reports/\nnmcli device wifi list\nnmcli connection show --active\n"
            "lftp -p 2121 -u anonymous ftp.example.com\nredis-cli -h cache INFO memory"),
        ordinary("a list of secrets' names",
            "secrets:\n  - name: db-password\n    key: password\n    mountPath: /run/secrets/db\nreplicas: 2"),
        ordinary("keys that a secret's word further back does not qualify",
            "g_sharedHotKey = hotKey;\napi_cache_key: user_42\nsession_sort_key=updated_at\n"
            "clientPrimaryKey = row.id"),
        ordinary("placeholders in angle brackets in prose",
            " * The way the command line specified by the trailer.<token>.command\n"
            "   configuration variable receives the end-user supplied value was\n"
            "   both error prone; use the trailer.<token>.cmd configuration variable."),
        ordinary("a heredoc of plain text after an ordinary name",
            "description = <<EOT\nNightly backups of the reporting database,\nkept for thirty days.\nEOT\n"
            "user_data = <<-EOF\n  #!/bin/sh\n  echo started\n  EOF"),
        ordinary("IMAP commands as imaplib's debug prints them",
            "  07:42.13 > b'JGKN2 SELECT INBOX'\n  07:42.14 < b'* 12 EXISTS'\n"
            "  07:42.15 < b'JGKN2 OK [READ-WRITE] SELECT completed'\n  07:42.16 > b'JGKN3 LOGOUT'"),
        ordinary("a wrapped sentence after a key",
            "x-api-key: sk-ant-api03-Ab12Cd34Ef56Gh78Ij90\nwas refused by the gateway, try another one",
            {"\nwas refused by the gateway, try another one"}),
        ordinary("paths holding + and /",
            "cp build/lib+/libfoo.so /opt/app+/lib/ && ls a+/b+/c+/d+/\nAuthorization=none"),
    };
}

// Ordinary text beside each kind: what a command prints that is no secret, base64 that holds
// none, a header line before a word, help texts, plans and example files.
QList<OrdinaryText> lookAlikes()
{
    return {
        ordinary("printed: commands that print no secret",
            "$ pass ls\nPassword Store\n`-- web\n    `-- github.com\n$ cat /etc/hostname\nbuildhost-07\n"
            "$ echo $HOME\n/home/alice\n$ pass show web/missing\nError: web/missing is not in the password store.\n"
            "$ secret-tool lookup service none\n$ echo $?\n1"),
        ordinary("printed: a password's prompt and a command's words in prose",
            "the tests pass show that it works\nno change\n$ vault status\nSealed          false\n"),
        ordinary("base64: encoded text that holds no secret",
            "$ echo 'hello world' | base64\naGVsbG8gd29ybGQK\n"
            "logo: data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n"
            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOTdWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8g ci@build"),
        ordinary("lone: a header line before words, hashes and identifiers",
            "Token:\nexpired\nCommit:\n3f786850e387550fdab836ed7e6dc881de23001b\nRequest id:\n"
            "123e4567-e89b-12d3-a456-426614174000\nkey:\n  value: 3\n"
            "sha256:\n9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
        ordinary("again: a line of 64 characters that is no key",
            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
            "tst_DiagnosticCentreViewModel_bugReportRedactsEachSecretShape_01\n"
            "ERROR: CONNECTION REFUSED BY THE SERVER"),
        ordinary("config: a secret's size, a help text, a plan and code that reads a setting",
            "Data\n====\nDATABASE_PASSWORD:  24 bytes\napi-token:  40 bytes\n"
            "Options:\n  --password TEXT  The password to log in with.\n  -t, --token TOKEN  An API token.\n"
            "  + password = (sensitive value)\n  ~ token    = (sensitive value)\n"
            "api_key = settings.STRIPE_SECRET_KEY\npassword = config.DB_PASSWORD\n"),
        ordinary("config: an example file's placeholders",
            "SECRET_KEY=change-me\nDB_PASSWORD=changeme\nDATABASE_URL=postgres://user:password@localhost:5432/app\n"
            "API_TOKEN=your-api-token-here"),
        ordinary("config: URLs, constants and commands without a secret",
            "https://github.com/org/repo/commit/3f786850e387550fdab836ed7e6dc881de23001b\n"
            "https://docs.example.com/guides/getting-started/\ndefine( 'WP_DEBUG', false );\n"
            "define('DB_HOST', 'localhost');\ncurl -b cookies.txt https://example.com/\n"
            "mosquitto_sub -h mqtt.example.com -t '#' -v\nssh-keygen -l -f ~/.ssh/id_ed25519.pub\n"
            "echo \"build finished\" | tee -a build.log\n\"value\": \"Standard_LRS\""),
    };
}

} // namespace kestrune::test::corpus

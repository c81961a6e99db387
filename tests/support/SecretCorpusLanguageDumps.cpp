#include "support/SecretCorpusRows.h"

namespace kestrune::test::corpus {

// Secrets in what languages print of their values (exception dumps, debug output), and in the
// less common commands, headers and configuration keys.
QList<SecretShape> languageDumpShapes()
{
    return {
        shape("dump: request headers printed as bytes literals",
            "DEBUG:urllib3:headers={'Accept': b'*/*', 'X-Auth-Token': b'gAAAAABkX9q-Byt3s-Tok3n-77', 'User-Agent': b'app/1'}",
            {"gAAAAABkX9q-Byt3s-Tok3n-77"}, {"'User-Agent': b'app/1'}"}),
        shape("dump: a PHP stack trace's arguments",
            "PDOException: SQLSTATE[HY000] [1045] Access denied in /var/www/src/Db.php:42\nStack trace:\n"
            "#0 /var/www/src/Db.php(42): PDO->__construct('mysql:host=db;d...', 'app', 'Php-Db-Pw-55', Array)\n"
            "#1 /var/www/index.php(7): App\\Db->connect('app', 'Php-Db-Pw-55')\n#2 {main}",
            {"Php-Db-Pw-55"}, {"PDO->__construct('mysql:host=db;d...', 'app', '", "#2 {main}"}),
        shape("dump: Rust's password: Some(...)",
            "Config { host: \"db.internal\", user: \"app\", password: Some(\"Rust-Pw-31x\"), port: 5432 }",
            {"Rust-Pw-31x"}, {"Config { host: \"db.internal\", user: \"app\", password: Some(\"", "port: 5432 }"}),
        shape("dump: user/pass@ logins of database shells",
            "$ sqlplus scott/Tiger-Pw-7@orcl\n$ expdp system/Exp0rt-Pw@db01 directory=dp dumpfile=a.dmp",
            {"Tiger-Pw-7", "Exp0rt-Pw"}, {"$ sqlplus scott/", "@orcl", "directory=dp dumpfile=a.dmp"}),
        shape("rare: net use with a password",
            "C:\\> net use Z: \\\\fileserver\\share N3t-Use-Pw /user:CORP\\alice /persistent:no", {"N3t-Use-Pw"},
            {"/user:CORP\\alice /persistent:no"}),
        shape("rare: openssl enc -k", "$ openssl enc -aes-256-cbc -salt -k 0pen-Enc-Pass -in db.sql -out db.sql.enc",
            {"0pen-Enc-Pass"}, {"-in db.sql -out db.sql.enc"}),
        shape("rare: an FTP PASS line", "---> USER deploy\n331 Password required for deploy.\n---> PASS Ftp-Pw-90x\n"
                                        "230 User deploy logged in.",
            {"Ftp-Pw-90x"}, {"230 User deploy logged in."}),
        shape("rare: an SDK's *_key settings",
            "algolia_admin_key: 7f3e9a1c2b4d6e8f\nmailgun_private_key: key-3ax6xnjp29jd6fds4gc373sgvjxteol0\n"
            "region: us-east-1",
            {"7f3e9a1c2b4d6e8f", "key-3ax6xnjp29jd6fds4gc373sgvjxteol0"}, {"region: us-east-1"}),
        shape("rare: smtp.pass", "smtp.host = mail.example.org\nsmtp.user = mailer\nsmtp.pass = M4il-Pass-Q7", {"M4il-Pass-Q7"},
            {"smtp.user = mailer"}),
        shape("rare: a header split over two lines by curl --trace-ascii",
            "=> Send header, 150 bytes (0x96)\n0000: GET /v1/items HTTP/1.1\n0018: Host: api.example.com\n"
            "002f: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJrZXN0cnVuZ\n"
            "006f: S1jbGkifQ.c2lnbmF0dXJlLXNwbGl0LWhlcmU\n0096: Accept: */*\n",
            {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJrZXN0cnVuZ", "S1jbGkifQ.c2lnbmF0dXJlLXNwbGl0LWhlcmU"}, {"0096: Accept: */*"}),
        shape("rare: configuration keys in other languages",
            "mot_de_passe: Mdp-Secret-1x\ncontrase\u00f1a = Clave-Secreta-2\nPasswort: Geheim-Pw-3q\nsenha=Senha-Pw-4z",
            {"Mdp-Secret-1x", "Clave-Secreta-2", "Geheim-Pw-3q", "Senha-Pw-4z"}),
        shape("rare: custom X-...-Key headers",
            "> X-Service-Key: svc7Hq2Lm9Xz4Wv\n> X-Partner-Api-Key: prt-9Qx7Lm2Vb8\n> Accept: */*", {"svc7Hq2Lm9Xz4Wv",
                "prt-9Qx7Lm2Vb8"}, {"> Accept: */*"}),
        shape("rare: -p of a graph database's shell",
            "$ cypher-shell -a neo4j://graph.internal:7687 -u neo4j -p Neo-Graph-Pw4 \"MATCH (n) RETURN count(n);\"",
            {"Neo-Graph-Pw4"}, {"\"MATCH (n) RETURN count(n);\""}),
        shape("rare: an admin key given to a JavaScript client's constructor",
            "const client = algoliasearch('LATENCY', 'f7c2a9e4b1d8c3a5e6f7a8b9c0d1e2f3');\n"
            "const supabase = createClient('https://xyzcompany.supabase.co', 'sb-Service-Role-7Hq2Lm9Xz');",
            {"f7c2a9e4b1d8c3a5e6f7a8b9c0d1e2f3", "sb-Service-Role-7Hq2Lm9Xz"}, {"algoliasearch('LATENCY', '",
                "createClient('https://xyzcompany.supabase.co', '"}),
        shape("prose: a password in a sentence",
            "Login failed: the registry password is Reg-Pw-2026x and the user is deploy, please check.",
            {"Reg-Pw-2026x"}, {"and the user is deploy, please check."}),
        shape("colour: a name and its value that colour codes split",
            "config/database.yml:7:  \x1b[1;31mdb_password\x1b[0m=\x1b[32mC0lour-Db-Pw\x1b[0m\n"
            "\x1b[35m.env\x1b[0m:\x1b[32m3\x1b[0m:\x1b[1;31mAWS_SECRET_ACCESS_KEY\x1b[0m=wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY\n",
            {"C0lour-Db-Pw", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY"}, {"config/database.yml:7:  \x1b[1;31mdb_password\x1b[0m="}),
        shape("colour: escapes as a log writes them",
            "[ERROR] [Tool] output: \\x1B[33mapi_token\\x1B[0m: \\x1B[1mTok-Colour-77q\\x1B[0m\\n\\u001b[31mpassword\\u001b[0m=Pw-Json-Esc-5",
            {"Tok-Colour-77q", "Pw-Json-Esc-5"}, {"\\x1B[33mapi_token\\x1B[0m: "}),
        shape("colour: bat's lines with a secret in a quoted value",
            "\x1b[38;5;238m   3\x1b[0m \x1b[38;5;238m\xe2\x94\x82\x1b[0m \x1b[38;2;249;38;114mpassword\x1b[0m\x1b[38;2;248;248;242m:"
            " \x1b[0m\x1b[38;2;230;219;116m\"B4t-Quoted-Pw\"\x1b[0m\n",
            {"B4t-Quoted-Pw"}, {"\x1b[38;5;238m   3\x1b[0m"}),
    };
}

QList<OrdinaryText> languageDumpLookAlikes()
{
    return {
        ordinary("dump: Rust's password: None and a bytes literal that is no secret",
            "Config { user: \"app\", password: None }\nheaders={'Accept': b'*/*', 'Content-Type': b'application/json'}"),
        ordinary("dump: database shells without a password",
            "$ sqlplus /nolog\n$ sqlplus / as sysdba\n$ sqlplus scott@orcl"),
        ordinary("rare: net use without a password", "C:\\> net use Z: \\\\fileserver\\share /persistent:yes\n"
                                                     "The command completed successfully."),
        ordinary("rare: FTP lines without a password", "---> PASV\n227 Entering Passive Mode (10,0,0,5,195,80).\n"
                                                       "---> PASS XXXX\n230 Login successful."),
        ordinary("rare: the word for password as a UI string",
            "msgid \"Password\"\nmsgstr \"Mot de passe\"\n\"password\": \"Contrase\u00f1a\",\nlabel.password=Passwort"),
        ordinary("colour: coloured output with no secret",
            "\x1b[1;32mPASS\x1b[0m tests/auth.test.js\n\x1b[33mwarning\x1b[0m: unused variable `password`\n"
            "\x1b]8;;https://example.com/docs\x1b\\docs\x1b]8;;\x1b\\ \x1b[2mpassword_hash\x1b[0m=sha256"),
    };
}

} // namespace kestrune::test::corpus

#include "support/SecretCorpus.h"

namespace kestrune::test {

namespace {

QStringList list(std::initializer_list<const char *> items)
{
    QStringList result;
    for (const char *item : items)
        result.append(QString::fromUtf8(item));
    return result;
}

SecretShape shape(const char *name, const char *text, std::initializer_list<const char *> secrets,
    std::initializer_list<const char *> kept = {})
{
    return {QString::fromUtf8(name), QString::fromUtf8(text), list(secrets), list(kept)};
}

OrdinaryText ordinary(const char *name, const char *text, std::initializer_list<const char *> kept = {})
{
    return {QString::fromUtf8(name), QString::fromUtf8(text), list(kept)};
}

QList<SecretShape> shapesOfFormats()
{
    return {
        // ---- credential files, pasted or cat'ed ----
        shape(".netrc on one line", "machine api.example.org login deploy password Tr0ub4dor&3x", {"Tr0ub4dor&3x"},
            {"machine api.example.org login deploy password "}),
        shape(".netrc one field per line",
            "machine ftp.example.net\n    login anna\n    password s3cr3t-Ftp!\n    account acct-Pw-77\n"
            "machine other.example.net login bob password second-Pw9\n",
            {"s3cr3t-Ftp!", "acct-Pw-77", "second-Pw9"}, {"    login anna\n", "login bob password "}),
        shape(".netrc default line", "default login anonymous password guest-Pw@example.com", {"guest-Pw@example.com"},
            {"default login anonymous password "}),
        shape(".netrc inside a log record",
            R"x([2025-06-01 09:12:44] [ERROR] [Tool] output: machine git.example.com\n  login ci\n  password Gh-n3trc-pass  (ShellCommandTool.cpp:88))x",
            {"Gh-n3trc-pass"}, {"  login ci\\n", "  (ShellCommandTool.cpp:88)"}),
        shape("docker config.json auth",
            "{\n  \"auths\": {\n    \"registry.example.com\": {\n      \"auth\": \"Y2k6cmVnaXN0cnktUGFzcy0x\"\n    }\n"
            "  },\n  \"credsStore\": \"secretservice\"\n}",
            {"Y2k6cmVnaXN0cnktUGFzcy0x"}, {"\"registry.example.com\": {", "\"credsStore\": \"secretservice\""}),
        shape("docker config.json identity token",
            R"x({"auths":{"myacr.example.io":{"auth":"MDAwMDAwMDAtMDAwMC0wMDAwLTAwMDAtMDAwMDAwMDAwMDAwOg==","identitytoken":"opaque-Refresh-7Hq2Lm9Xz4Wv"}}})x",
            {"MDAwMDAwMDAtMDAwMC0wMDAwLTAwMDAtMDAwMDAwMDAwMDAwOg==", "opaque-Refresh-7Hq2Lm9Xz4Wv"},
            {"\"myacr.example.io\""}),
        shape(".npmrc auth token",
            "//registry.npmjs.org/:_authToken=npm_4fT9kQ2xLm7Vb1Rz8Hc3Wn6Yp0Ad5Ge2Js8U\n"
            "registry=https://registry.npmjs.org/",
            {"npm_4fT9kQ2xLm7Vb1Rz8Hc3Wn6Yp0Ad5Ge2Js8U"},
            {"//registry.npmjs.org/:_authToken=", "registry=https://registry.npmjs.org/"}),
        shape(".npmrc legacy _auth", "_auth = YWxpY2U6bnBtLVBhc3M=\nemail = alice@example.com\nalways-auth = true",
            {"YWxpY2U6bnBtLVBhc3M="}, {"email = alice@example.com", "always-auth = true"}),
        shape(".npmrc scoped password",
            "//npm.example.com/repo/:username=alice\n//npm.example.com/repo/:_password=cGFzc3dvcmQtNDI=",
            {"cGFzc3dvcmQtNDI="}, {"//npm.example.com/repo/:username=alice"}),
        shape(".pgpass lines",
            "db.example.com:5432:orders:app_user:Pg$ecret42\n*:*:*:postgres:local-Pg-pw\n"
            "localhost:5433:*:svc:pa\\:ss-w0rd",
            {"Pg$ecret42", "local-Pg-pw", "ss-w0rd"}, {"db.example.com:5432:orders:app_user:", "*:*:*:postgres:"}),
        shape("kubeconfig client-key-data",
            "users:\n- name: kind-admin\n  user:\n    client-certificate-data: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t\n"
            "    client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFcEFJQkFBS0NBUUVB\n",
            {"LS0tLS1CRUdJTiBSU0Eg", "UFJJVkFURSBLRVkt"},
            {"client-certificate-data: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t", "- name: kind-admin"}),
        shape("kubeconfig tokens",
            "  user:\n    token: kube-sa-9fQ2wE7rT4yU1iO8pA3s\n    auth-provider:\n      config:\n"
            "        access-token: ya29.a0AfH6SMBx3kL9qW2eR5tY8uI1oP4aS7dF\n        refresh-token: "
            "1//0gLq8Zx2Vb7Nm4Kc9Jd3Hf6Sa1",
            {"kube-sa-9fQ2wE7rT4yU1iO8pA3s", "a0AfH6SMBx3kL9qW2eR5tY8uI1oP4aS7dF", "0gLq8Zx2Vb7Nm4Kc9Jd3Hf6Sa1"},
            {"    auth-provider:\n      config:\n"}),

        // ---- secrets inside other formats ----
        shape("JSON inside a logged string",
            R"x([2025-06-01 10:00:01] [INFO] [ToolExecutor] mcp_deploy input: "{\"command\":\"deploy\",\"api_key\":\"dk-7Hq2Lm9Xz4\",\"region\":\"eu-west-1\"}"  (ToolExecutor.cpp:120))x",
            {"dk-7Hq2Lm9Xz4"},
            {R"x(\"command\":\"deploy\")x", R"x(\"region\":\"eu-west-1\")x", "(ToolExecutor.cpp:120)"}),
        shape("JSON escaped twice", R"x("{\\\"password\\\":\\\"n3sted-Pa55\\\",\\\"user\\\":\\\"ops\\\"}")x",
            {"n3sted-Pa55"}, {R"x(\\\"user\\\":\\\"ops\\\")x"}),
        shape("escaped JSON value holding a quote", R"x({\"client_secret\":\"cs-Alpha\\\"Beta-9\",\"id\":\"7\"})x",
            {"cs-Alpha", "Beta-9"}, {R"x(\"id\":\"7\")x"}),
        shape("Python dict", "{'username': 'svc', 'password': 'Pyth0n-pw!', 'api_key': 'py-k3y-123456', 'timeout': 30}",
            {"Pyth0n-pw!", "py-k3y-123456"}, {"'username': 'svc'", "'timeout': 30}"}),
        shape("Python keyword arguments", "connect(host='db', user='app', passwd='kw-Pa55-word')", {"kw-Pa55-word"},
            {"connect(host='db', user='app', passwd='"}),
        shape("XML elements (Maven settings)",
            "<server>\n  <id>internal-repo</id>\n  <username>deployer</username>\n  "
            "<password>mvn-Pa55-2024</password>\n"
            "  <passphrase>gpg-phrase-77</passphrase>\n</server>",
            {"mvn-Pa55-2024", "gpg-phrase-77"},
            {"<id>internal-repo</id>", "<username>deployer</username>", "</server>"}),
        shape("XML apiKey element",
            "<config><endpoint>https://api.example.com</endpoint><apiKey>0f1e2d3c4b5a69788796a5b4c3d2e1f0</apiKey></"
            "config>",
            {"0f1e2d3c4b5a69788796a5b4c3d2e1f0"}, {"<endpoint>https://api.example.com</endpoint><apiKey>"}),
        shape("XML key and value attributes",
            "<add key=\"StorageAccountKey\" value=\"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==\" />\n<add key=\"Theme\" "
            "value=\"dark\" />",
            {"Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA=="}, {"<add key=\"Theme\" value=\"dark\" />"}),
        shape("XML name and value elements (Hadoop)",
            "<property>\n  <name>fs.s3a.secret.key</name>\n  <value>hdp/S3cr3tKey+Value9</value>\n</property>\n"
            "<property>\n  <name>fs.s3a.endpoint</name>\n  <value>s3.example.com</value>\n</property>",
            {"hdp/S3cr3tKey+Value9"}, {"<name>fs.s3a.secret.key</name>", "<value>s3.example.com</value>"}),
        shape("YAML list of name and value",
            "env:\n  - name: DB_PASSWORD\n    value: \"k8s-Db-pw-9\"\n  - name: LOG_LEVEL\n    value: debug",
            {"k8s-Db-pw-9"}, {"- name: DB_PASSWORD", "- name: LOG_LEVEL\n    value: debug"}),
        shape("JSON list of name and value",
            R"x([{"name":"API_TOKEN","value":"tok-55aa66bb77"},{"name":"REGION","value":"eu-west-1"}])x",
            {"tok-55aa66bb77"}, {R"x({"name":"REGION","value":"eu-west-1"})x"}),
        shape("header pair in a JSON list",
            R"x(request headers: [["Authorization","Basic b3BzOmhkci1QYXNzLTc="],["Accept","application/json"]])x",
            {"b3BzOmhkci1QYXNzLTc="}, {R"x(["Accept","application/json"])x", "[[\"Authorization\",\""}),
        shape("header as key and value", R"x({"key":"X-Api-Key","value":"pm-k3y-778899","type":"text"})x",
            {"pm-k3y-778899"}, {R"x("type":"text")x", R"x({"key":"X-Api-Key",)x"}),
        shape("header pair in a Python tuple", "headers=(('Authorization', 'Bearer tup-T0ken-55'),)", {"tup-T0ken-55"},
            {"headers=(('Authorization', '"}),

        // ---- command lines ----
        shape("--password value", "docker login --username ci-bot --password Dh-pw-2024x registry.example.com",
            {"Dh-pw-2024x"}, {"docker login --username ci-bot --password ", " registry.example.com"}),
        shape("--token=value", "kubectl get pods --token=sa-t0ken-value-123 --server https://k8s.example:6443",
            {"sa-t0ken-value-123"}, {" --server https://k8s.example:6443"}),
        shape("--token value",
            "kubeadm join 10.0.0.1:6443 --token 7h3k2q.9x8w7v6u5t4s3r2q --discovery-token-ca-cert-hash sha256:4f1a",
            {"7h3k2q.9x8w7v6u5t4s3r2q"},
            {"kubeadm join 10.0.0.1:6443 --token ", " --discovery-token-ca-cert-hash sha256:4f1a"}),
        shape("quoted --password", "helm repo add charts https://charts.example --username u --password 'helm pass 9'",
            {"helm pass 9"}, {"helm repo add charts https://charts.example --username u"}),
        shape("sshpass -p",
            "sshpass -p 'Ssh-Pa55 w0rd' ssh deploy@10.0.0.5 uptime\nsshpass -pS3cr3tN0Space scp a.txt host:/tmp",
            {"Ssh-Pa55 w0rd", "S3cr3tN0Space"}, {" ssh deploy@10.0.0.5 uptime", " scp a.txt host:/tmp"}),
        shape("redis-cli -a", "redis-cli -h cache.local -a r3dis-Cli-pw ping", {"r3dis-Cli-pw"},
            {"redis-cli -h cache.local -a ", " ping"}),
        shape("openssl pass:", "openssl pkcs12 -export -in cert.pem -passout pass:p12-Export-pw -out bundle.p12",
            {"p12-Export-pw"}, {" -out bundle.p12"}),
        shape("password variable before a command", "PGPASSWORD=pg-Env-pw7 psql -h db.internal -U app", {"pg-Env-pw7"},
            {" psql -h db.internal -U app"}),
        shape("header inside a quoted curl argument",
            "curl -H \"Authorization: token 0a1b2c3d4e5f\" https://api.example.com/user", {"0a1b2c3d4e5f"},
            {"\" https://api.example.com/user"}),

        // ---- query parameters ----
        shape("pwd parameter", "GET https://files.example.com/get?id=7&pwd=qwerty123&lang=en", {"qwerty123"},
            {"?id=7&pwd=", "&lang=en"}),
        shape("pass parameter", "POST /login?user=alice&pass=letmein99 HTTP/1.1", {"letmein99"},
            {"?user=alice&pass=", " HTTP/1.1"}),
        shape("passphrase parameter", "/unlock?passphrase=correct-horse-42&format=json", {"correct-horse-42"},
            {"&format=json"}),
        shape("jwt parameter",
            "wss://rt.example.com/socket?jwt=eyJhbGciOiJIUzI1NiJ9.eyJ1aWQiOjQyfQ.Qm9ndXNTaWduYXR1cmU&v=2",
            {"eyJ1aWQiOjQyfQ", "Qm9ndXNTaWduYXR1cmU"}, {"&v=2"}),
        shape(
            "session_id parameter", "/api/cart?session_id=9f8e7d6c5b4a3f2e&page=2", {"9f8e7d6c5b4a3f2e"}, {"&page=2"}),

        // ---- environment lines ----
        shape("names ending in PWD, PASS, AUTH",
            "MYSQL_PWD=my-Sql-pw1\nDB_PASS=dbpass-123\nREDIS_AUTH=redis-Auth-xyz\nexport SMTP_PASS='mail pw 2'\n"
            "DB_HOST=db.internal",
            {"my-Sql-pw1", "dbpass-123", "redis-Auth-xyz", "mail pw 2"}, {"DB_HOST=db.internal", "MYSQL_PWD="}),

        // ---- keys ----
        shape("EC private key with short lines",
            "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBk\n3XqT9f2Lm8\nvQ4sZ1Ye7w\n-----END EC PRIVATE KEY-----",
            {"MHcCAQEEIBk", "3XqT9f2Lm8", "vQ4sZ1Ye7w"},
            {"-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----"}),
        shape("PGP private key block",
            "-----BEGIN PGP PRIVATE KEY BLOCK-----\nComment: backup\n\nlQOYBGR4Zk0BCAC\n7v1Xq+3Zt/9Lw2\n=Xq7T\n"
            "-----END PGP PRIVATE KEY BLOCK-----",
            {"lQOYBGR4Zk0BCAC", "7v1Xq+3Zt/9Lw2", "=Xq7T"}, {"-----END PGP PRIVATE KEY BLOCK-----"}),
        shape("OpenSSH private key in a log record",
            R"x([2025-06-01 11:00:00] [ERROR] [Tool] file_read: -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\nBG5vbmUAAAAEbm9uZQAAAAAB\n-----END OPENSSH PRIVATE KEY-----\n  (FileReadTool.cpp:61))x",
            {"b3BlbnNzaC1rZXktdjEAAAAA", "BG5vbmUAAAAEbm9uZQAAAAAB"},
            {"  (FileReadTool.cpp:61)", "[Tool] file_read: "}),
        shape("private key cut off before its end",
            "key file: -----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1L\nfVLPHCozMxH2Mo4lgOEePz\n",
            {"MIIEowIBAAKCAQEAu1SU1L", "fVLPHCozMxH2Mo4lgOEePz"}, {"key file: "}),
        shape("service account JSON",
            R"x({"type": "service_account", "private_key": "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0B\n-----END PRIVATE KEY-----\n", "client_email": "svc@proj.iam.example.com"})x",
            {"MIIEvQIBADANBgkqhkiG9w0B"},
            {R"x("client_email": "svc@proj.iam.example.com")x", R"x("type": "service_account")x"}),
        shape("base64 secret with + and /", "aws_secret_access_key = Tk9UK0FSRUFML0tFWS8x+Zq/9mW2eR5tY8uI1oP4",
            {"Tk9UK0FSRUFML0tFWS8x", "+Zq/9mW2eR5tY8uI1oP4"}, {"aws_secret_access_key = "}),
        shape("base64 key named in prose", "signing key 3q2+7w/Ab+Cd/Ef12Gh34Ij56Kl78Mn90Op== was rejected",
            {"3q2+7w", "Ef12Gh34Ij56Kl78Mn90Op"}, {"signing key ", " was rejected"}),
        shape("key broken over two lines",
            "export OPENAI_API_KEY=sk-proj-9fJ2kL4mN6pQ8rS0\ntU2vW4xY6zA8bC0dE2\nnpm start",
            {"9fJ2kL4mN6pQ8rS0", "tU2vW4xY6zA8bC0dE2"}, {"\nnpm start"}),
        shape("value broken at an escaped break",
            R"x([ERROR] [Net] token=ab12Cd34Ef56Gh78\nIj90Kl12Mn34  (Net.cpp:9))x",
            {"ab12Cd34Ef56Gh78", "Ij90Kl12Mn34"}, {"  (Net.cpp:9)"}),
        shape("AWS access key id", "aws configure set aws_access_key_id AKIAZ7Q4XK2M5N8P3R6T", {"AKIAZ7Q4XK2M5N8P3R6T"},
            {"aws configure set aws_access_key_id "}),
        shape("AWS temporary key id", "temporary credentials ASIAXY12AB34CD56EF78 expire at 12:00",
            {"ASIAXY12AB34CD56EF78"}, {" expire at 12:00"}),

        // ---- tokens in URLs ----
        shape("token as a git remote's user",
            "remote: https://9c1f7e2ab4d8e6f0a3b5c7d9e1f2a4b6c8d0e2f4@git.example.com/team/repo.git",
            {"9c1f7e2ab4d8e6f0a3b5c7d9e1f2a4b6c8d0e2f4"}, {"@git.example.com/team/repo.git"}),
        shape("token as a git remote's password",
            "origin\thttps://oauth2:glpat-Ab12Cd34Ef56Gh78Ij90@gitlab.example.com/g/r.git (fetch)",
            {"glpat-Ab12Cd34Ef56Gh78Ij90"}, {"@gitlab.example.com/g/r.git (fetch)"}),
        shape("installation token in a clone URL",
            "https://x-access-token:ghs_Q3w5E7r9T1y3U5i7O9p1A3s5D7f9G1h3J5k7@github.com/o/r",
            {"ghs_Q3w5E7r9T1y3U5i7O9p1A3s5D7f9G1h3J5k7"}, {"@github.com/o/r"}),
        shape("Slack webhook", "post to https://hooks.slack.com/services/T01ABC/B02DEF/zYx9WvU8tS7rQ6pO failed",
            {"zYx9WvU8tS7rQ6pO"}, {"https://hooks.slack.com/services/", " failed"}),

        // ---- vendor prefixes ----
        shape("short Stripe test keys",
            "stripe.api_key = sk_test_4eQx7Rz\nrestricted: rk_live_Zq81mNp4\nwebhook whsec_Ab12Cd34Ef56Gh78",
            {"sk_test_4eQx7Rz", "rk_live_Zq81mNp4", "whsec_Ab12Cd34Ef56Gh78"}, {"restricted: "}),
        shape("Slack bot token", "SLACK_BOT=xoxb-1234-5678-AbCdEf next", {"xoxb-1234-5678-AbCdEf"}, {" next"}),
        shape("package registry tokens", "npm_Ab12Cd34Ef56Gh78Ij90Kl12 pypi-AgEIcHlwaS5vcmcCJDU0 done",
            {"npm_Ab12Cd34Ef56Gh78Ij90Kl12", "pypi-AgEIcHlwaS5vcmcCJDU0"}, {" done"}),
        shape("mail and encryption keys",
            "SG.Ab12Cd34Ef56Gh78Ij90Kl.Mn12Op34Qr56St78Uv90Wx AGE-SECRET-KEY-1QQPQZRH3WXVS4E9K2J7L5M8N6",
            {"Ab12Cd34Ef56Gh78Ij90Kl", "Mn12Op34Qr56St78Uv90Wx", "1QQPQZRH3WXVS4E9K2J7L5M8N6"}),
        shape("Vault, DigitalOcean and Shopify tokens",
            "hvs.CAESIAbC123dEf456GhI789jKl dop_v1_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef "
            "shpat_0123456789abcdef0123456789abcdef",
            {"CAESIAbC123dEf456GhI789jKl", "0123456789abcdef0123456789abcdef0123456789abcdef",
                "shpat_0123456789abcdef"}),
        shape("GitLab token", "GITLAB=glpat-xZ9yW8vU7tS6rQ5pO4nM", {"glpat-xZ9yW8vU7tS6rQ5pO4nM"}),
        shape("JWT in prose", "the session cookie held eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJrZXN0In0.MEUCIQDx9kL2 then",
            {"eyJzdWIiOiJrZXN0In0", "MEUCIQDx9kL2"}, {" then"}),
        shape("header after an escaped break",
            R"x([WARN] [Net] request headers: Authorization: Basic dXNlcjpoZWFkZXI=\nUser-Agent: Kestrune/0.1  (Net.cpp:40))x",
            {"dXNlcjpoZWFkZXI="}, {R"x(\nUser-Agent: Kestrune/0.1  (Net.cpp:40))x"}),

        // ---- block scalars, property lists, key files and wire logs ----
        shape("YAML literal block scalar",
            "smtp:\n  host: mail.example.org\n  password: |\n    Lit3ral-Block-Pw\n  port: 587\n", {"Lit3ral-Block-Pw"},
            {"  host: mail.example.org\n", "  port: 587"}),
        shape("YAML folded block scalar with strip chomping",
            "oauth:\n  client_secret: >-\n    F0lded-first-half\n    second-half-Zq81\n\n  scope: read\n",
            {"F0lded-first-half", "second-half-Zq81"}, {"oauth:\n", "  scope: read"}),
        shape("YAML block scalar in a log record",
            R"x([ERROR] [Config] invalid file: api:\n  token: |-\n    blockTok3n-9XkQ2\n  retries: 3  (Config.cpp:12))x",
            {"blockTok3n-9XkQ2"}, {R"x(\n  retries: 3  (Config.cpp:12))x"}),
        shape("property list token",
            "<dict>\n\t<key>AccessToken</key>\n\t<string>pl1st-Acc3ss-77aa</string>\n\t<key>ServerName</key>\n"
            "\t<string>imap.example.com</string>\n</dict>",
            {"pl1st-Acc3ss-77aa"}, {"<string>imap.example.com</string>", "<key>AccessToken</key>"}),
        shape("XML values in a CDATA section",
            "<user>svc</user><password><![CDATA[Cd4ta-Pw<77>&]]></password>\n<apiKey> <![CDATA[ Cd4ta-K3y-0099 ]]> "
            "</apiKey>",
            {"Cd4ta-Pw<77>&", "Cd4ta-K3y-0099"}, {"<user>svc</user><password><![CDATA[", "]]></password>\n<apiKey> "}),
        shape("property list password on one line",
            "<key>Password</key><string>Plist Pass 42</string><key>Port</key><integer>993</integer>", {"Plist Pass 42"},
            {"<key>Port</key><integer>993</integer>"}),
        shape(".properties with blanks as separator",
            "# datasource\ndb.url jdbc:postgresql://db.internal/app\ndb.password   Pr0ps-Blank-Sep\nlog.level INFO\n",
            {"Pr0ps-Blank-Sep"}, {"db.url jdbc:postgresql://db.internal/app", "log.level INFO"}),
        shape("Terraform heredoc",
            "resource \"null_resource\" \"seed\" {\n  triggers = {\n    script = <<-EOT\n      DB_USER admin\n"
            "      secret_key \"tfHered0c-Key-881\"\n    EOT\n  }\n}",
            {"tfHered0c-Key-881"}, {"      DB_USER admin\n", "    EOT\n"}),
        shape("wpa_supplicant network block",
            "network={\n\tssid=\"Home WLAN\"\n\tpsk=\"correct horse battery\"\n\tkey_mgmt=WPA-PSK\n}\n"
            "network={\n\tssid=\"Office\"\n\tpsk=8f3c0d4e2a1b9c7d6e5f40312a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d\n}",
            {"correct horse battery", "8f3c0d4e2a1b9c7d6e5f40312a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d"},
            {"\tssid=\"Home WLAN\"", "\tkey_mgmt=WPA-PSK"}),
        shape("NetworkManager keyfile",
            "[wifi]\nmode=infrastructure\nssid=CafeNet\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=Nm-K3yfile-Wifi\n",
            {"Nm-K3yfile-Wifi"}, {"ssid=CafeNet", "key-mgmt=wpa-psk"}),
        shape("smbclient user and password",
            "smbclient //files.example.lan/projects -U marta%Smb-Pa55word -c 'ls'\n"
            "smbclient -L nas.local --user=ops%second-Smb9 -m SMB3",
            {"Smb-Pa55word", "second-Smb9"},
            {"smbclient //files.example.lan/projects -U marta%", " -c 'ls'", " -m SMB3"}),
        shape("SMTP AUTH PLAIN in a wire log",
            "S: 250-AUTH LOGIN PLAIN\nC: AUTH PLAIN AG1haWxlckBleGFtcGxlLm9yZwBTbXRwLVdpcmUtUGFzcy03Nw==\n"
            "S: 235 2.7.0 Authentication successful",
            {"AG1haWxlckBleGFtcGxlLm9yZwBTbXRwLVdpcmUtUGFzcy03Nw=="}, {"S: 235 2.7.0 Authentication successful"}),
        shape("IMAP LOGIN in a wire log",
            "* OK IMAP4rev1 Service Ready\na001 LOGIN marta \"imap Pass-42\"\na001 OK LOGIN completed\n"
            "a002 login bob s3same-Open",
            {"imap Pass-42", "s3same-Open"}, {"a001 LOGIN marta ", "a001 OK LOGIN completed"}),
        shape("bot token in a request path",
            "POST https://api.telegram.org/bot6012345678:AAF3kQ9zLm-x7Vb1Rz8Hc3Wn6Yp0Ad5Ge2J/sendMessage failed: 409",
            {"AAF3kQ9zLm-x7Vb1Rz8Hc3Wn6Yp0Ad5Ge2J"}, {"https://api.telegram.org/bot", "/sendMessage failed: 409"}),
        shape("token passed to a client's run",
            "  File \"bot.py\", line 40, in <module>\n    "
            "client.run('MTA5ODc2NTQzMjEwOTg3NjU0.GkLmNo.q1W2e3R4t5Y6u7I8o9P0aSdFgHjK')",
            {"MTA5ODc2NTQzMjEwOTg3NjU0.GkLmNo.q1W2e3R4t5Y6u7I8o9P0aSdFgHjK"}, {"  File \"bot.py\", line 40"}),
        shape("credentials passed to a client constructor",
            "client = Client(\"AC1f2e3d4c5b6a79880796a5b4c3d2e1f0\", \"9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a41\")",
            {"9c8b7a6f5e4d3c2b1a0f9e8d7c6b5a41"}, {"client = Client("}),
        shape("vault login with a token",
            "$ vault login s.Qf3kLm9ZxW2vB7nR4tY8uP1a\nSuccess! You are now authenticated.\n"
            "$ VAULT_ADDR=https://vault.example:8200 vault login -no-print hvs.CAESIJq7Lw2mZ9xVb3nR5tY8uP1aQf3kLm",
            {"Qf3kLm9ZxW2vB7nR4tY8uP1a", "hvs.CAESIJq7Lw2mZ9xVb3nR5tY8uP1aQf3kLm"},
            {"Success! You are now authenticated.", "VAULT_ADDR=https://vault.example:8200 vault login -no-print "}),
        shape("PuTTY key file",
            "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: deploy@build\nPublic-Lines: 2\n"
            "AAAAC3NzaC1lZDI1NTE5AAAAIHq8r2Lm\nZx9Vb3nR5tY8uP1aQf3k\nPrivate-Lines: 2\nAAAAIBm4Qx7Lp2Zt9Vv\n"
            "Rr8Ww1Yy4Uu6Ii0Oo3Kk\nPrivate-MAC: 6a1b2c3d4e5f60718293a4b5c6d7e8f9",
            {"AAAAIBm4Qx7Lp2Zt9Vv", "Rr8Ww1Yy4Uu6Ii0Oo3Kk"},
            {"Public-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAAIHq8r2Lm\nZx9Vb3nR5tY8uP1aQf3k\nPrivate-Lines: 2\n",
                "Comment: deploy@build"}),
        shape("JSON web key private member",
            R"x({"kty":"EC","crv":"P-256","x":"MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4","y":"4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM","d":"870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE","use":"sig"})x",
            {"870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE"}, {R"x("kty":"EC")x", R"x("use":"sig")x"}),
        shape("header values holding plus and slash",
            "X-Auth-Token: q+Zx/9Lm+Pq2/Rt8Ww==\nAuthorization: Basic a2ltOkJhc2ljK1Bhc3MvdzByZA==\n"
            "headers={'Authorization': 'Bearer Ab+c/De+f/Gh12'}",
            {"q+Zx/9Lm+Pq2/Rt8Ww==", "a2ltOkJhc2ljK1Bhc3MvdzByZA==", "Ab+c/De+f/Gh12"},
            {"headers={'Authorization': '"}),
        shape("YAML list of name and value pairs",
            "env:\n  - name: LOG_LEVEL\n    value: debug\n  - name: STRIPE_API_KEY\n    value: rk-Li5t-Pair-990\n"
            "  - name: REGION\n    value: eu-west-1\n",
            {"rk-Li5t-Pair-990"}, {"    value: debug\n", "    value: eu-west-1"}),
        shape("key after an escaped unicode break",
            R"x({"log":"loaded config
api_key: uniEsc4ped-Key77
retries: 2"})x",
            {"uniEsc4ped-Key77"},
            {R"x(
retries: 2"})x",
                "loaded config"}),
        // ---- passwords given on a command line ----
        shape("docker login -p", "$ docker login -u ci-bot -p Dk9-R3g1stry-Pw registry.example.com\nLogin Succeeded",
            {"Dk9-R3g1stry-Pw"}, {"docker login -u ci-bot -p ", " registry.example.com\nLogin Succeeded"}),
        shape("podman login -p attached to a path",
            "/usr/bin/podman login --tls-verify=false -u me -p P0dman:pw quay.io", {"P0dman:pw"},
            {"-u me -p ", " quay.io"}),
        shape("helm registry login", "helm registry login oci.example.com --username robot -p H3lm-Reg-Pass!",
            {"H3lm-Reg-Pass!"}, {"helm registry login oci.example.com --username robot -p "}),
        shape("az login with a quoted password",
            "az login --service-principal -u http://ci-app -p \"Az~Sp-Secr3t.value\" --tenant 72f988bf",
            {"Az~Sp-Secr3t.value"}, {"--tenant 72f988bf", "-u http://ci-app -p \""}),
        shape("aws configure set",
            "aws configure set aws_secret_access_key wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLE --profile ci",
            {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLE"}, {"aws configure set aws_secret_access_key ", " --profile ci"}),
        shape("mongosh -p",
            "mongosh \"mongodb://db.example.com:27017\" -u admin -p M0ngo-Adm1n --authenticationDatabase admin",
            {"M0ngo-Adm1n"}, {"-u admin -p ", " --authenticationDatabase admin"}),
        shape("ldapsearch -w",
            "ldapsearch -x -H ldap://ldap.example.com -D \"cn=admin,dc=example,dc=com\" -w LdapAdm1nPw -b "
            "\"dc=example,dc=com\"",
            {"LdapAdm1nPw"}, {"-w ", " -b \"dc=example,dc=com\""}),
        shape("ldapadd -w attached", "ldapadd -x -D cn=admin,dc=example,dc=com -wS3cret-Ldap -f users.ldif",
            {"S3cret-Ldap"}, {" -f users.ldif"}),
        shape("htpasswd -b", "htpasswd -b /etc/nginx/.htpasswd alice Htp4ss-W0rd\nAdding password for user alice",
            {"Htp4ss-W0rd"}, {"htpasswd -b /etc/nginx/.htpasswd alice ", "\nAdding password for user alice"}),
        shape("htpasswd -nbB", "htpasswd -nbB -C 10 bob B0b-Passw0rd > creds", {"B0b-Passw0rd"},
            {"htpasswd -nbB -C 10 bob ", " > creds"}),
        shape("sshpass after its label", "sshpass: sshpass -p 'SshP@ss-42' ssh deploy@host.example.com uptime",
            {"SshP@ss-42"}, {" ssh deploy@host.example.com uptime", "sshpass: sshpass -p '"}),
        shape("sqlcmd -P", "sqlcmd -S db.example.com -U sa -P 'Sq1-Serv3r!' -Q \"SELECT 1\"", {"Sq1-Serv3r!"},
            {"-U sa -P '", "' -Q \"SELECT 1\""}),
        shape("smbclient --password", "smbclient //files/share --user=alice --password=Smb-Pass-77 -c ls",
            {"Smb-Pass-77"}, {" -c ls"}),
        shape("wget passwords", "wget --user=me --http-password=Wg3t-Http-Pw --ftp-password Wg3t-Ftp-Pw ftp://files/x",
            {"Wg3t-Http-Pw", "Wg3t-Ftp-Pw"}, {" ftp://files/x"}),
        shape("curl -u in a logged command",
            R"x([2025-06-01 12:00:00] [INFO] [ShellCommandTool] Running: curl -fsSL -u deploy:Curl-D3ploy-Pw https://ci.example.com/api  (ShellCommandTool.cpp:40))x",
            {"Curl-D3ploy-Pw"}, {" https://ci.example.com/api  (ShellCommandTool.cpp:40)"}),
        shape("redis-cli -a after a pipe", "echo PING | redis-cli -h cache -a R3dis-Auth-Pw --no-auth-warning",
            {"R3dis-Auth-Pw"}, {" --no-auth-warning"}),

        // ---- password hashes ----
        shape("htpasswd apr1 line",
            "admin:$apr1$Xy12AbCd$k8JfR2mQ9wLpT5vN3zYb0/"
            "\nbob:$2y$05$abcdefghijklmnopqrstuuXyZ0123456789ABCDEFGHIJKLMnopq",
            {"Xy12AbCd$k8JfR2mQ9wLpT5vN3zYb0/", "abcdefghijklmnopqrstuuXyZ0123456789ABCDEFGHIJKLMnopq"},
            {"admin:", "\nbob:"}),
        shape("htpasswd SHA line", "carol:{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", {"W6ph5Mm5Pz8GgiULbPgzG37mj9g="},
            {"carol:"}),
        shape("shadow line",
            "root:$6$rounds=5000$saltsalt$Hs8pQ2vX9kL3mN7bR1tY5wZ0aC4dF6gJ8hK2lP4qS6uV8xB0nM.:19500:0:99999:7:::",
            {"Hs8pQ2vX9kL3mN7bR1tY5wZ0aC4dF6gJ8hK2lP4qS6uV8xB0nM."}, {"root:", ":19500:0:99999:7:::"}),
        shape("yescrypt shadow line in a log",
            R"x([2025-06-01 12:00:00] [WARN] [Tool] output: deploy:$y$j9T$F5Jx5fExrKuJdvcc1.Dfa/$ETyWl6K3.9bFPqV0h7eVmM1s2NhDlf9aMYGBzv8e5oC:19700:0:99999:7:::  (ShellCommandTool.cpp:88))x",
            {"ETyWl6K3.9bFPqV0h7eVmM1s2NhDlf9aMYGBzv8e5oC"}, {"output: deploy:", "  (ShellCommandTool.cpp:88)"}),

        // ---- a scheme and a string literal ----
        shape("Basic and a literal", "headers[\"Authorization\"] = \"Basic \" + \"YWRtaW46czNjcjN0LVBhc3M=\";",
            {"YWRtaW46czNjcjN0LVBhc3M="}, {"headers[\"Authorization\"] = \"Basic \" + \"", "\";"}),
        shape("Bearer and a literal", "req.setRequestHeader('Authorization', 'Bearer ' + 'tok-9fQ2wE7rT4yU1iO8pA3s');",
            {"tok-9fQ2wE7rT4yU1iO8pA3s"}, {"'Bearer ' + '", "');"}),

        // ---- key blocks of a child's lines, joined as its last output was logged ----
        shape("OpenSSH key joined with bars",
            R"x([2025-06-01 12:00:00] [WARN] [ManagedService] [daemon] ended unexpectedly (exit code 1); last output: -----BEGIN OPENSSH PRIVATE KEY----- | b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW | QyNTUxOQAAACBkZ3Vp4Jp3vRkqEo1fWbN8hTgY2sLmQcXdZ9aU7eKfIAAAAJgTwF2nE8Bd | -----END OPENSSH PRIVATE KEY-----  (NodeService.cpp:268))x",
            {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
                "QyNTUxOQAAACBkZ3Vp4Jp3vRkqEo1fWbN8hTgY2sLmQcXdZ9aU7eKfIAAAAJgTwF2nE8Bd"},
            {"-----END OPENSSH PRIVATE KEY-----  (NodeService.cpp:268)"}),
        shape("encrypted PEM joined with bars",
            "MCP server 'files' stderr: -----BEGIN RSA PRIVATE KEY----- | Proc-Type: 4,ENCRYPTED | "
            "DEK-Info: AES-128-CBC,3F2504E04F8911D39A0C0305E82C3301 | | MIIEpQIBAAKCAQEA3Tz2mr7SZiAMfQyuvBjM | "
            "Kv7nF2pQ~x!9uW0 | -----END RSA PRIVATE KEY----- | server exiting",
            {"3F2504E04F8911D39A0C0305E82C3301", "MIIEpQIBAAKCAQEA3Tz2mr7SZiAMfQyuvBjM", "Kv7nF2pQ~x!9uW0"},
            {"-----END RSA PRIVATE KEY----- | server exiting"}),
        shape("key whose start was cut off",
            "last output: fVLPHCozMxH2Mo4lgOEePzMIIEowIBAAKCAQEAu1SU1L\n7v1Xq3ZtLw2Nq8sY4eKfIAAAAJgTwF2nE8Bd\n"
            "-----END RSA PRIVATE KEY-----\nserver exiting",
            {"fVLPHCozMxH2Mo4lgOEePzMIIEowIBAAKCAQEAu1SU1L", "7v1Xq3ZtLw2Nq8sY4eKfIAAAAJgTwF2nE8Bd"},
            {"last output: ", "-----END RSA PRIVATE KEY-----\nserver exiting"}),
        shape("key cut before its end among a child's other lines",
            "browser daemon starting\n-----BEGIN OPENSSH PRIVATE KEY-----\n"
            "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\nlistening on 127.0.0.1:8766\n"
            "QyNTUxOQAAACBkZ3Vp4Jp3vRkqEo1fWbN8hTgY2sLmQcXdZ9aU7eKfIAAAAJgTwF2nE8Bd\n"
            "pxAAAAC3NzaC1lZDI1NTE5AAAAIGRndWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8g\n",
            {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
                "QyNTUxOQAAACBkZ3Vp4Jp3vRkqEo1fWbN8hTgY2sLmQcXdZ9aU7eKfIAAAAJgTwF2nE8Bd",
                "pxAAAAC3NzaC1lZDI1NTE5AAAAIGRndWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8g"},
            {"browser daemon starting\n", "\nlistening on 127.0.0.1:8766\n"}),
        shape("key cut before its end among joined lines",
            "[daemon] ended unexpectedly (exit code 1); last output: -----BEGIN RSA PRIVATE KEY----- | "
            "MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun | GET /health 200 | "
            "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK",
            {"MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun",
                "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK"},
            {" | GET /health 200 | "}),
        shape("base64 of a PEM key",
            "data:\n  tls.crt: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t\n  id_ed25519: "
            "LS0tLS1CRUdJTiBPUEVOU1NIIFBSSVZBVEUgS0VZLS0tLS0KYjNCbGJuTnphQzFyWlhrdGRqRUFBQUFBQkc1dmJtVUFBQUFFYm05dVpRQU"
            "FB\n"
            "$ base64 key.pem\nLS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlFb3dJQkFBS0NBUUVBdTFTVTFMZlZM\n"
            "UEhDb3pNeEgyTW80bGdPRWVQek5tMHRSZ2VMZXpWNmZmQXQwZ3VuClZUTHc3b25MUm5ycTAvSXpX\n$ ls\n",
            {"YjNCbGJuTnphQzFyWlhrdGRqRUFBQUFBQkc1dmJtVUFBQUFFYm05dVpRQUFB", "NSUlFb3dJQkFBS0NBUUVBdTFTVTFMZlZM",
                "UEhDb3pNeEgyTW80bGdPRWVQek5tMHRSZ2VMZXpWNmZmQXQwZ3VuClZUTHc3b25MUm5ycTAvSXpX"},
            {"  tls.crt: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0t\n", "$ base64 key.pem\n", "\n$ ls\n"}),

        // ---- URLs, names and lines read by what any of their parts says ----
        shape("URL schemes with a digit or a plus",
            "engine = create_engine(\"postgresql+psycopg2://api:Pg-Alch3my-Pw@db.internal/app\")\n"
            "aws s3 ls s3://AKIAZ7Q4XK2M5N8P3R6T:S3-Url-Secr3t@bucket/logs/",
            {"Pg-Alch3my-Pw", "S3-Url-Secr3t", "AKIAZ7Q4XK2M5N8P3R6T"},
            {"postgresql+psycopg2://api:", "@bucket/logs/"}),
        shape("names a secret word qualifies",
            "SECRET_KEY_BASE=4f9c2e1b7d3a8f6e0c5b9d2a7e4f1c8b\ntls.key: c2VjcmV0LWtleS1tYXRlcmlhbA==\n"
            "tls.crt: /etc/tls/server.crt",
            {"4f9c2e1b7d3a8f6e0c5b9d2a7e4f1c8b", "c2VjcmV0LWtleS1tYXRlcmlhbA=="}, {"tls.crt: /etc/tls/server.crt"}),
        shape("redis configuration", "bind 127.0.0.1\nrequirepass foobared\nmasterauth M4ster-Auth-Pw\nmaxmemory 2gb",
            {"foobared", "M4ster-Auth-Pw"}, {"bind 127.0.0.1\nrequirepass ", "maxmemory 2gb"}),
        shape("Netscape cookie jar",
            "# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tTRUE\t1767225600\tsessionid\tc00k1e-S3ss10n-V4lue\n"
            "#HttpOnly_app.example.com\tFALSE\t/\tTRUE\t0\tremember_me\tR3memb3r-T0ken-99\n",
            {"c00k1e-S3ss10n-V4lue", "R3memb3r-T0ken-99"},
            {".example.com\tTRUE\t/\tTRUE\t1767225600\tsessionid\t",
                "#HttpOnly_app.example.com\tFALSE\t/\tTRUE\t0\tremember_me\t"}),
        shape("cookie jar in a log record",
            R"x([INFO] [Tool] output: # Netscape HTTP Cookie File\n.shop.example\tFALSE\t/\tFALSE\t1767225600\tcart\tC4rt-Sess10n-Zq81\n  (ShellCommandTool.cpp:88))x",
            {"C4rt-Sess10n-Zq81"}, {R"x(\tcart\t)x", "  (ShellCommandTool.cpp:88)"}),
        shape("values of a secrets list",
            "secrets:\n  - name: db\n    value: Y4ml-L1st-S3cret\n  - name: cache\n    value: s3cond-L1st-Pw\n"
            "replicas: 2\nenv:\n  - name: MODE\n    value: fast",
            {"Y4ml-L1st-S3cret", "s3cond-L1st-Pw"}, {"  - name: cache\n", "replicas: 2", "    value: fast"}),
        shape("a literal wrapped in a call",
            "password = Hunter(Tiger)\nspring.datasource.password=ENC(G6N7qKx9v2Lm)\n"
            "export DB_PASSWORD=unhex(a3f9c2e1b7d4)\nclient_secret: decode(xK9mQ2vL7pR4)",
            {"Tiger", "G6N7qKx9v2Lm", "a3f9c2e1b7d4", "xK9mQ2vL7pR4"}, {"spring.datasource.password="}),
        shape("a provider key split by a line break",
            "export ANTHROPIC_API_KEY=sk-ant-api03-AbCdEfGhIjKlMnOpQrSt\nUvWxYz0123456789AbCdEf-ghIjKlMn is what I "
            "pasted\n"
            "key: sk-proj-9fJ2kL4mN6pQ8rS0\n  tU2vW4xY6zA8bC0dE2\n",
            {"AbCdEfGhIjKlMnOpQrSt", "UvWxYz0123456789AbCdEf-ghIjKlMn", "9fJ2kL4mN6pQ8rS0", "tU2vW4xY6zA8bC0dE2"},
            {" is what I pasted\n"}),
        shape("bearer tokens in quotes",
            "req.headers.set(name, \"Bearer /Ab+cD/ef12+GH34/ij56KL==\");\n"
            "[2025-06-01 10:00:00] [INFO] [Net] set 'Bearer' header value: tok9fQ2wE7rT4yU1iO8pA3s  (Net.cpp:4)",
            {"/Ab+cD/ef12+GH34/ij56KL==", "tok9fQ2wE7rT4yU1iO8pA3s"}, {"\");\n", "  (Net.cpp:4)"}),
        shape("a password given to a login call",
            "M = imaplib.IMAP4_SSL('imap.example.com')\nM.login('marta@example.com', b'Im4p-Byt3s-Pw')\n"
            "smtp.login(\"me@example.com\", \"Sm7p-Pl41n-Pw\")",
            {"Im4p-Byt3s-Pw", "Sm7p-Pl41n-Pw"},
            {"M.login('marta@example.com', b'", "smtp.login(\"me@example.com\", \""}),

        // ---- passwords and keys given to more commands ----
        shape("login with the password attached to -p",
            "docker login -u ci -pD0ck3r-Att4ched registry.example.com\npodman login quay.io -u me -pP0dm4n-Att4ched\n"
            "helm registry login oci.example.com -u robot -pH3lm-Att4ched",
            {"D0ck3r-Att4ched", "P0dm4n-Att4ched", "H3lm-Att4ched"}, {" registry.example.com\n", "-u robot -p"}),
        shape("lftp -u user,password",
            "lftp -u deploy,Lftp-Pa55w0rd -e 'mirror -R site /www; bye' sftp://files.example.com", {"Lftp-Pa55w0rd"},
            {"lftp -u deploy,", " -e 'mirror -R site /www; bye' sftp://files.example.com"}),
        shape("mc alias set",
            "mc alias set myminio https://minio.example.com:9000 minioadmin M1n10-S3cret-Key99\n"
            "mc config host add old https://s3.example.com ops0 wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLE --api S3v4",
            {"M1n10-S3cret-Key99", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLE"},
            {"mc alias set myminio https://minio.example.com:9000 minioadmin ", " --api S3v4"}),
        shape("nmcli Wi-Fi secrets",
            "nmcli connection modify HomeWLAN wifi-sec.key-mgmt wpa-psk wifi-sec.psk \"home wlan passphrase 7\"\n"
            "nmcli device wifi connect CafeNet password Caf3-W1fi-Pw ifname wlan0",
            {"home wlan passphrase 7", "Caf3-W1fi-Pw"}, {"wifi-sec.key-mgmt wpa-psk wifi-sec.psk \"", " ifname wlan0"}),
        shape("a password that starts with a command's name",
            "sqlcmd -S db.example.com -U sa -P 'mysqlSa!Pw9' -Q \"SELECT 1\"\nredis-cli -h cache -a curl/R3dis-Pw ping",
            {"mysqlSa!Pw9", "curl/R3dis-Pw"}, {"' -Q \"SELECT 1\"", " ping"}),

        shape("the other forms the command readers take",
            "redis-cli --pass R3dis-L0ng-Pw ping\nredis-cli CONFIG SET requirepass C0nfig-Set-Pw\n"
            "curl --user=ann:Curl-Eq-Pw https://h.example/x\ncurl -U prx:Pr0xy-U-Pw https://h.example\n"
            "curl --proxy-user prx:Pr0xy-L0ng-Pw https://h.example\n"
            "ldappasswd -x -D cn=admin -w Ldp-Bind-Pw -a Ldp-0ld-Pw -s Ldp-N3w-Pw uid=ann\n"
            "bcp db.dbo.t out t.dat -S srv -U sa -P Bcp-Sa-Pw\nipmitool -I lanplus -H bmc -U admin -P Ipmi-Adm-Pw power status\n"
            "lftp -uops,Lftp-Att4ched-Pw sftp://files.example.com\nlftp --user ops,Lftp-L0ng-Pw ftp://files.example.com\n"
            "nmcli connection modify eap 802-1x.password Eap-8021x-Pw",
            {"R3dis-L0ng-Pw", "C0nfig-Set-Pw", "Curl-Eq-Pw", "Pr0xy-U-Pw", "Pr0xy-L0ng-Pw", "Ldp-Bind-Pw", "Ldp-0ld-Pw",
                "Ldp-N3w-Pw", "Bcp-Sa-Pw", "Ipmi-Adm-Pw", "Lftp-Att4ched-Pw", "Lftp-L0ng-Pw", "Eap-8021x-Pw"},
            {" ping\n", "lftp -uops,", " sftp://files.example.com\n", " power status\n", " uid=ann\n"}),

        // ---- heredocs, wire logs in a language's debug output ----
        shape("a heredoc of bare base64 after a secret's name",
            "$ cat prod.tfvars\ndb_password = \"Tf-Db-Pa55w0rd!\"\ntls_private_key = <<EOT\n"
            "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQC7VJTUt9Us8cKj\n"
            "MzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDuictGeurT8jNbvJZHtCSuYEvu\nEOT\nregion = \"eu-west-1\"\n",
            {"Tf-Db-Pa55w0rd!", "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQC7VJTUt9Us8cKj",
                "MzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDuictGeurT8jNbvJZHtCSuYEvu"},
            {"tls_private_key = <<EOT\n", "\nEOT\nregion = \"eu-west-1\"\n"}),
        shape("an IMAP login as imaplib's debug prints it",
            "  07:42.11 > b'JGKN0 CAPABILITY'\n  07:42.12 > b'JGKN1 LOGIN alice \"Imap!Pass2024\"'\n"
            "  07:42.30 < b'JGKN1 OK [CAPABILITY IMAP4rev1] Logged in'\n  07:42.31 > b'JGKN2 login bob s3same-Byt3s'",
            {"Imap!Pass2024", "s3same-Byt3s"},
            {"  07:42.12 > b'JGKN1 LOGIN alice \"", "\"'\n", "b'JGKN1 OK [CAPABILITY IMAP4rev1] Logged in'",
                "login bob "}),
        shape("a provider key wrapped inside a header or a quoted value",
            "x-api-key: sk-ant-api03-Ab12Cd34Ef56Gh78Ij90\nKl12Mn34Op56Qr78St90\n"
            "{\"api_key\": \"sk-proj-Zq81mNp4Xv7Lw2Bc9Dt3\nHy6Ju1Ki5Lo8Pa2Sd4Fg\"}",
            {"Ab12Cd34Ef56Gh78Ij90", "Kl12Mn34Op56Qr78St90", "Zq81mNp4Xv7Lw2Bc9Dt3", "Hy6Ju1Ki5Lo8Pa2Sd4Fg"},
            {"x-api-key: ", "{\"api_key\": \""}),
        shape("a bearer token holding + and / after Authorization=",
            "Authorization=Bearer Xy12Zq34ab+/cd+/ef+/gh+/ sent\n"
            "{Authorization=Bearer Qw9Er8+/Ty7Ui6+/Op5==, Accept=application/json}\n"
            "http POST api.example.com Authorization:\"Bearer Mn4Bv3+/Cx2Za1+/Lk0\" Accept:application/json",
            {"Xy12Zq34", "ab+/cd+/ef+/gh+/", "Qw9Er8+/Ty7Ui6+/Op5==", "Mn4Bv3+/Cx2Za1+/Lk0"},
            {" sent\n", ", Accept=application/json}", "\" Accept:application/json"}),
        // Lines only the heredoc's reader takes: words with blanks, no key material in them.
        shape("heredocs with a quoted marker after a secret's name",
            "db_password = <<'EOT'\ncorrect horse battery staple\nEOT\nmaster_passphrase = <<\"EOF\"\n"
            "all the king's horses\nEOF\nregion = \"eu-west-1\"",
            {"correct horse battery staple", "all the king's horses"}, {"EOT\n", "EOF\nregion = \"eu-west-1\""}),
        // Python prints bytes holding a ' between double quotes.
        shape("an IMAP login as imaplib prints bytes holding a quote",
            "  07:42.12 > b\"JGKN1 LOGIN alice it's-Imap-Pw\"\n  07:42.30 < b'JGKN1 OK Logged in'",
            {"it's-Imap-Pw"}, {"  07:42.12 > b\"JGKN1 LOGIN alice ", "b'JGKN1 OK Logged in'"}),
        // Short: no reader of key material or of the scheme's own token takes its tail.
        shape("a short bearer token holding + and / after Authorization=",
            "Authorization=Bearer q7+/w3+/e9 sent", {"q7+/w3+/e9", "+/w3+/e9"}, {" sent"}),
    };
}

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

// Secrets as real tools print them, each row named by its kind ("printed", "base64", "lone",
// "again"): the road tests send these through the log's and the report's roads.
QList<SecretShape> toolOutputsOfKinds()
{
    return {
        // ---- printed: a command that prints a secret, the secret alone on the next line ----
        shape("printed: pass show",
            "$ pass show web/github.com\nq8Rv-2mTx!Lp4Zw\nlogin: alice\nurl: https://github.com/login\n$ ",
            {"q8Rv-2mTx!Lp4Zw"}, {"$ pass show web/github.com\n", "\nlogin: alice\n"}),
        shape("printed: pass generate",
            "$ pass generate web/newsite 20\nThe generated password for web/newsite is:\nGen3rated_Pw_20chars\n",
            {"Gen3rated_Pw_20chars"}, {"The generated password for web/newsite is:\n"}),
        shape("printed: vault field",
            "user@build:~$ vault kv get -field=password secret/prod/db\nVlt-Fld-9pQ2wX\nuser@build:~$ exit",
            {"Vlt-Fld-9pQ2wX"}, {"\nuser@build:~$ exit"}),
        shape("printed: secret-tool lookup",
            "$ secret-tool lookup service smtp user alice@example.com\ncorrect horse battery staple\n$ echo ok\nok",
            {"correct horse battery staple"}, {"$ echo ok\nok"}),
        shape("printed: kubectl secret decoded",
            "$ kubectl get secret db-creds -n prod -o jsonpath='{.data.password}' | base64 -d\nKube-Decoded-Pw4\n"
            "$ kubectl get pods",
            {"Kube-Decoded-Pw4"}, {"\n$ kubectl get pods"}),
        shape("printed: heroku token",
            "$ heroku auth:token\nc8e1b3a7-5e2d-4f1a-9b6c-0d2e4f6a8b1c\n", {"c8e1b3a7-5e2d-4f1a-9b6c-0d2e4f6a8b1c"},
            {"$ heroku auth:token\n"}),
        shape("printed: OpenVPN auth file",
            "$ cat /etc/openvpn/client/auth.txt\nvpnuser\nOvpn-Auth-S3cret\n$ systemctl restart openvpn",
            {"Ovpn-Auth-S3cret"}, {"\n$ systemctl restart openvpn"}),
        shape("printed: master key echoed",
            "$ echo $RAILS_MASTER_KEY\n9f2c4e7a1b3d5f60c8e2a4b6d8f0e1c3\n$ cat config/master.key\n"
            "0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e",
            {"9f2c4e7a1b3d5f60c8e2a4b6d8f0e1c3", "0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e"}, {"$ cat config/master.key\n"}),
        shape("printed: password managers' command lines",
            "$ op read op://Private/db/password\nOp-R3ad-Pw!x\n$ bw get password github.com\nBw-G3t-Pw#81\n"
            "$ gopass show -o infra/ldap\nGop4ss-Ldap-Pw\n$ rbw get mail\nRbw-M4il-Pw\n"
            "$ lpass show --password work/vpn\nLp4ss-Vpn-Pw\n",
            {"Op-R3ad-Pw!x", "Bw-G3t-Pw#81", "Gop4ss-Ldap-Pw", "Rbw-M4il-Pw", "Lp4ss-Vpn-Pw"},
            {"$ bw get password github.com\n", "$ rbw get mail\n"}),
        shape("printed: cloud command lines' tokens",
            "$ aws ecr get-login-password --region eu-west-1\n"
            "eyJwYXlsb2FkIjogIk9wYXF1ZUVjclBheWxvYWQ4UXg3TG0yVmIiLCAiZGF0YWtleSI6ICJLZXlEYXRhNFJ0Nll3M1pjIiwgInZlcnNpb24iOiAiMiIsICJ0eXBlIjogIkRBVEFfS0VZIiwgImV4cGlyYXRpb24iOiAxNzY3MjI1NjAwfQ==\n"
            "$ openssl rand -base64 32\nCC2FKnEihz7oBa3ViUIWejhShhlcZ5+caZTkW4qxCYA=\n",
            {"eyJwYXlsb2FkIjogIk9wYXF1ZUVjclBheWxvYWQ4", "CC2FKnEihz7oBa3ViUIWejhShhlcZ5+caZTkW4qxCYA="},
            {"$ openssl rand -base64 32\n"}),
        shape("printed: in a log record",
            R"x([2026-12-01 09:12:44] [ERROR] [Tool] shell_command output: $ pass show mail/work\nM4il-W0rk-Pass!\n$ exit  (ShellCommandTool.cpp:88))x",
            {"M4il-W0rk-Pass!"}, {"\\n$ exit  (ShellCommandTool.cpp:88)"}),
        shape("printed: in an error's JSON",
            R"x({"error":{"message":"tool failed: $ secret-tool lookup app db\nDbS3cret-Lkp\n","type":"tool_error"}})x",
            {"DbS3cret-Lkp"}, {R"x(","type":"tool_error"}})x"}),

        // ---- base64: credentials and key files inside base64 ----
        shape("base64: user and password encoded",
            "$ echo -n 'ci-user:B4se-Pl4in-Pw' | base64\nY2ktdXNlcjpCNHNlLVBsNGluLVB3\n",
            {"B4se-Pl4in-Pw", "Y2ktdXNlcjpCNHNlLVBsNGluLVB3"}, {"| base64\n"}),
        shape("base64: a service account key file",
            "$ base64 sa.json\n"
            "ewogICJ0eXBlIjogInNlcnZpY2VfYWNjb3VudCIsCiAgInByb2plY3RfaWQiOiAiZGVtby1wcm9q\n"
            "LTQ4MjEiLAogICJwcml2YXRlX2tleV9pZCI6ICI1ZjJjOWUxYTdiM2Q0ZjZlOGEwYzJiNGQ2Zjhl\n"
            "MGExYzNiNWQ3ZjllIiwKICAicHJpdmF0ZV9rZXkiOiAiLS0tLS1CRUdJTiBQUklWQVRFIEtFWS0t\n"
            "LS0tXG5NSUlFdlFJQkFEQU5CZ2txaGtpRzl3MEJBUUVGQUFTQ0JLY3dnZ1NqQWdFQUFvSUJBUURh\n"
            "OGZLMkxtOVF4N1ZiXG4tLS0tLUVORCBQUklWQVRFIEtFWS0tLS0tXG4iLAogICJjbGllbnRfZW1h\n"
            "aWwiOiAiY2lAZGVtby1wcm9qLTQ4MjEuaWFtLmdzZXJ2aWNlYWNjb3VudC5jb20iLAogICJjbGll\n"
            "bnRfaWQiOiAiMTA0NzI5Mzg1NjEwMjkzODQ3NTYxIgp9\n$ ",
            {"ewogICJ0eXBlIjogInNlcnZpY2VfYWNjb3VudCIs", "LTQ4MjEiLAogICJwcml2YXRlX2tleV9pZCI6",
                "MGExYzNiNWQ3ZjllIiwKICAicHJpdmF0ZV9rZXkiOiAiLS0tLS1CRUdJTiBQUklWQVRFIEtFWS0t",
                "LS0tXG5NSUlFdlFJQkFEQU5CZ2txaGtpRzl3MEJBUUVGQUFTQ0JLY3dnZ1NqQWdFQUFvSUJBUURh",
                "OGZLMkxtOVF4N1ZiXG4tLS0tLUVORCBQUklWQVRFIEtFWS0tLS0tXG4iLAogICJjbGllbnRfZW1h",
                "aWwiOiAiY2lAZGVtby1wcm9qLTQ4MjEuaWFtLmdzZXJ2aWNlYWNjb3VudC5jb20iLAogICJjbGll",
                "bnRfaWQiOiAiMTA0NzI5Mzg1NjEwMjkzODQ3NTYxIgp9"},
            {"$ base64 sa.json\n"}),
        shape("base64: a PKCS#12 keystore",
            "apiVersion: v1\nkind: Secret\ndata:\n  keystore.p12: "
            "MIIKYQIBAzCCCicGCSqGSIb3DQEHAaCCChgEggoUpU3KGCUwux1tEyze1iN7LtkeP3IfyxlxF0SU1kk8nVw0YL4xIB5p/tqg7ui5mX9cfCmZ/a/lkyU81lSvTfrXFCegrrP+6SMvivIhH57kkcWxC+y1Vjv8Hm+TQn7LyP4pVeXNjkbcjtS3wnZNKlpNdncG+F2GkAJK1r2jQBvpyMvMyTX2zR9hImrhUziuGjQATTO6DSRq\n"
            "type: Opaque",
            {"MIIKYQIBAzCCCicGCSqGSIb3DQEHAaCCChgEggoU", "NKlpNdncG+F2GkAJK1r2jQBvpyMvMyTX2zR9hImrhUziuGjQATTO6DSRq"},
            {"  keystore.p12: ", "\ntype: Opaque"}),
        shape("base64: a registry's config and a settings file in a secret's data",
            "data:\n  .dockerconfigjson: "
            "eyJhdXRocyI6IHsicmVnaXN0cnkuZXhhbXBsZS5jb20iOiB7ImF1dGgiOiAiWkdWd2JHOTVPa1JyY2kxRFptY3RVSGN6TVE9PSJ9fX0=\n"
            "  app.ini: dXNlcm5hbWU9YWRtaW4KcGFzc3dvcmQ9U3VwM3JTM2NyZXQK\n",
            {"eyJhdXRocyI6IHsicmVnaXN0cnkuZXhhbXBsZS5jb20iOiB7ImF1dGgiOiAi", "dXNlcm5hbWU9YWRtaW4KcGFzc3dvcmQ9U3VwM3JTM2NyZXQK"},
            {"  .dockerconfigjson: ", "  app.ini: "}),

        // ---- lone: a token alone on its line where the line before names it ----
        shape("lone: a token after a header line",
            "Creating token for ci-bot... done\nAPI token:\nAx9kLm2QpR7vZt4WnB8cYd3F\nStore it somewhere safe.",
            {"Ax9kLm2QpR7vZt4WnB8cYd3F"}, {"API token:\n", "\nStore it somewhere safe."}),
        shape("lone: a key after a header line and a blank one",
            "Your new access key has been created.\n\nSecret key:\n\n    Qm8xTz4Lp2Vr7Nb5Wc9Yd1Hf\n\nIt will not be shown again.",
            {"Qm8xTz4Lp2Vr7Nb5Wc9Yd1Hf"}, {"Secret key:\n\n", "\n\nIt will not be shown again."}),
        shape("lone: a JWT wrapped by an 80-column terminal",
            "$ kubectl create token ci-deployer --duration=1h\n"
            "eyJhbGciOiAiUlMyNTYiLCAia2lkIjogIlFYVjBhRzl5YVhwaGRHbHZiaTFMWlhrdFNXUXRNVEl6TkRV\n"
            "Mk56In0.eyJhdWQiOiBbImh0dHBzOi8va3ViZXJuZXRlcy5kZWZhdWx0LnN2YyJdLCAiZXhwIjogMTc2\n"
            "NzIyNTYwMCwgInN1YiI6ICJzeXN0ZW06c2VydmljZWFjY291bnQ6Y2k6ZGVwbG95ZXIifQ.Sg7Lm2Vb8\n"
            "Nc4Rt6Yw3ZcQx9kP1aB5dE8fH2jK6mN0pR4tV7wY\n$ echo done",
            {"eyJhbGciOiAiUlMyNTYiLCAia2lkIjogIlFYVjBhRzl5YVhwaGRHbHZiaTFMWlhrdFNXUXRNVEl6TkRV",
                "Mk56In0.eyJhdWQiOiBbImh0dHBzOi8va3ViZXJuZXRlcy5kZWZhdWx0LnN2YyJdLCAiZXhwIjogMTc2",
                "NzIyNTYwMCwgInN1YiI6ICJzeXN0ZW06c2VydmljZWFjY291bnQ6Y2k6ZGVwbG95ZXIifQ.Sg7Lm2Vb8",
                "Nc4Rt6Yw3ZcQx9kP1aB5dE8fH2jK6mN0pR4tV7wY"},
            {"\n$ echo done"}),
        shape("lone: a JWT wrapped after a header line",
            "Service account token:\n"
            "eyJhbGciOiAiUlMyNTYiLCAia2lkIjogIlFYVjBhRzl5YVhwaGRHbHZiaTFMWlhrdFNXUXRNVEl6TkRV\n"
            "Mk56In0.eyJhdWQiOiBbImh0dHBzOi8va3ViZXJuZXRlcy5kZWZhdWx0LnN2YyJdLCAiZXhwIjogMTc2\n"
            "NzIyNTYwMCwgInN1YiI6ICJzeXN0ZW06c2VydmljZWFjY291bnQ6Y2k6ZGVwbG95ZXIifQ.Sg7Lm2Vb8\n"
            "Nc4Rt6Yw3ZcQx9kP1aB5dE8fH2jK6mN0pR4tV7wY\nUse it within the hour.",
            {"eyJhbGciOiAiUlMyNTYiLCAia2lkIjogIlFYVjBhRzl5YVhwaGRHbHZiaTFMWlhrdFNXUXRNVEl6TkRV",
                "Mk56In0.eyJhdWQiOiBbImh0dHBzOi8va3ViZXJuZXRlcy5kZWZhdWx0LnN2YyJdLCAiZXhwIjogMTc2",
                "NzIyNTYwMCwgInN1YiI6ICJzeXN0ZW06c2VydmljZWFjY291bnQ6Y2k6ZGVwbG95ZXIifQ.Sg7Lm2Vb8",
                "Nc4Rt6Yw3ZcQx9kP1aB5dE8fH2jK6mN0pR4tV7wY"},
            {"Service account token:\n", "\nUse it within the hour."}),

        // ---- again: shapes of earlier held-out corpora ----
        // The tool's output cut before the key's end: its last lines are the record's.
        shape("again: an OpenSSH key in a log record with escaped breaks",
            R"x([2026-12-01 09:12:44] [ERROR] [Tool] file_read output: -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\nQyNTUxOQAAACDk3Vp4Jp3vRkqEo1fWbN8hTgY2sLmQcXdZ9aU7eKfIAAAAJgTwF2nE8Bd\npxAAAAC3NzaC1lZDI1NTE5AAAAIOTdWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8g  (FileReadTool.cpp:61)
[2026-12-01 09:12:45] [ERROR] [Tool] file_read output: -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\nQyNTUxOQAAACDkZsyFOBjawuZBxdnpTtpgQWERTYuiop\nVxAAAAC3NzaC1lZDI1NTE5AAAAIOTdWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8gk\nQyNTUxOQAAACDk\n  (FileReadTool.cpp:61))x",
            {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
                "QyNTUxOQAAACDk3Vp4Jp3vRkqEo1fWbN8hTgY2sLmQcXdZ9aU7eKfIAAAAJgTwF2nE8Bd",
                "pxAAAAC3NzaC1lZDI1NTE5AAAAIOTdWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8g",
                "VxAAAAC3NzaC1lZDI1NTE5AAAAIOTdWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8gk", "\\nQyNTUxOQAAACDk\\n"},
            {"file_read output: -----BEGIN OPENSSH PRIVATE KEY-----", "  (FileReadTool.cpp:61)\n[2026-12-01 09:12:45]"}),
        shape("again: a provider key wrapped with an upper-case tail",
            "provider said: invalid x-api-key sk-ant-api03-Ab12Cd34Ef56Gh78Ij90Kl34\nBBBBCCCCDDDDEEEEFFFF\nretrying",
            {"Ab12Cd34Ef56Gh78Ij90Kl34", "BBBBCCCCDDDDEEEEFFFF"}, {"\nretrying"}),
        shape("again: a PEM key's body lines without their armour",
            "last output: wEyBsbryPjv57vX3nytJNK+H9VILablLDZguhbtVtnKocmN6zXRm/LYODo/xhGOw\nprogress 91%\n"
            "5LK6KXA0dPBkrGj3APWwKz3GZvRb3qosyu3NK1FXQQ5N7krys09DCgc0R95jbA6A\nprogress 92%\ndone",
            {"wEyBsbryPjv57vX3nytJNK+H9VILablLDZguhbtVtnKocmN6zXRm/LYODo/xhGOw",
                "5LK6KXA0dPBkrGj3APWwKz3GZvRb3qosyu3NK1FXQQ5N7krys09DCgc0R95jbA6A"},
            {"last output: ", "\nprogress 91%\n", "\nprogress 92%\ndone"}),
    };
}

// Configuration syntaxes, named by the kind of secret behind each rather than by one tool.
QList<SecretShape> configSyntaxes()
{
    return {
        shape("config: PHP constants and a framework's keys and salts",
            "define( 'DB_NAME', 'wordpress' );\ndefine( 'DB_PASSWORD', 'Wp-Db-Pa55!' );\n"
            "define( 'AUTH_KEY',         'p#7Vd:~1qL|xN3z@R8w!kT5m' );\ndefine( 'NONCE_SALT', 'Hj4&Lp9*Qs2^Xw7%' );\n"
            "define('LOGGED_IN_KEY', \"Lg-1n-K3y-Sp4ces And$ymbols\");",
            {"Wp-Db-Pa55!", "p#7Vd:~1qL|xN3z@R8w!kT5m", "Hj4&Lp9*Qs2^Xw7%", "Lg-1n-K3y-Sp4ces And$ymbols"},
            {"define( 'DB_NAME', 'wordpress' );"}),
        shape("config: pass_phrase in an INI file",
            "[ssl]\ncert_file = /etc/app/tls.crt\npass_phrase = Ini-Phr4se-77\nPassPhrase=Cmp-Phr4se-88",
            {"Ini-Phr4se-77", "Cmp-Phr4se-88"}, {"cert_file = /etc/app/tls.crt\n"}),
        shape("config: tokens in a URL's path",
            "notify: https://hooks.example.com/t/Tk9Qx7Lm2Vb8Nc4Rt6Yw/ and "
            "https://chat.example.org/hooks/xjq4bq8s6fgc3y7e5m1k9zd2wa failed\n"
            "slack: https://hooks.slack.com/services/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\n"
            "teams: https://contoso.webhook.office.com/webhookb2/7f3c2a10-1b2c-4d3e-8f90-a1b2c3d4e5f6@0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/IncomingWebhook/4b9d2e7f1a3c5e6d8f0a2b4c6d8e0f1a/9e8d7c6b-5a4f-3e2d-1c0b-a9f8e7d6c5b4",
            {"Tk9Qx7Lm2Vb8Nc4Rt6Yw", "xjq4bq8s6fgc3y7e5m1k9zd2wa", "Xq8Lm2Vb8Nc4Rt6Yw3Zc9kP1",
                "4b9d2e7f1a3c5e6d8f0a2b4c6d8e0f1a"},
            {"notify: https://hooks.example.com/t/", " failed\n", "teams: https://contoso.webhook.office.com/"}),
        shape("config: cookies given to curl",
            "curl -sS -b 'session=Sess-C00kie-v4lue; csrftoken=Csrf-T0k3n-99' https://app.example.com/api\n"
            "curl --cookie \"sid=S1d-Qx7Lm2\" -c jar.txt https://app.example.com/",
            {"Sess-C00kie-v4lue", "Csrf-T0k3n-99", "S1d-Qx7Lm2"}, {" https://app.example.com/api\n", " -c jar.txt "}),
        shape("config: a message queue client's password",
            "mosquitto_pub -h mqtt.example.com -u sensor -P Mqtt-Pub-Pw7 -t home/temp -m 21\n"
            "mosquitto_sub -h mqtt.example.com -u ops -P 'Mqtt Sub Pw8' -t '#' -v\n"
            "rabbitmqctl add_user deploy Rmq-Add-Pw9\nrabbitmqctl change_password deploy Rmq-Chg-Pw0",
            {"Mqtt-Pub-Pw7", "Mqtt Sub Pw8", "Rmq-Add-Pw9", "Rmq-Chg-Pw0"}, {" -t home/temp -m 21\n", " -t '#' -v\n"}),
        shape("config: key generators' passphrases",
            "ssh-keygen -t ed25519 -N 'Ssh-K3ygen-Phr' -C deploy -f ~/.ssh/id_deploy\n"
            "ssh-keygen -p -P 0ld-Phr4se -N N3w-Phr4se -f ~/.ssh/id_rsa\n"
            "keytool -genkeypair -alias app -keystore app.jks -storepass St0re-Pw-11 -keypass K3y-Pw-12\n"
            "zip -P Z1p-Arch-Pw backup.zip notes.txt",
            {"Ssh-K3ygen-Phr", "0ld-Phr4se", "N3w-Phr4se", "St0re-Pw-11", "K3y-Pw-12", "Z1p-Arch-Pw"},
            {" -C deploy -f ~/.ssh/id_deploy\n", " -f ~/.ssh/id_rsa\n", " backup.zip notes.txt"}),
        shape("config: a password fed to a login by echo",
            "echo \"Dkr-Stdin-Pw9\" | docker login -u ci --password-stdin registry.example.com\n"
            "printf '%s' 'Hlm-Stdin-Pw0' | helm registry login ghcr.io -u bot --password-stdin\n"
            "echo 'deploy:Chp4sswd-Pw1' | sudo chpasswd",
            {"Dkr-Stdin-Pw9", "Hlm-Stdin-Pw0", "Chp4sswd-Pw1"}, {" | docker login -u ci --password-stdin registry.example.com\n"}),
        shape("config: the values of a cloud command line's key listing",
            "[\n  {\n    \"creationTime\": \"2026-11-02T10:15:22.123456+00:00\",\n    \"keyName\": \"key1\",\n"
            "    \"permissions\": \"FULL\",\n    \"value\": "
            "\"yOKhJXvbJWybPk+7SYFG73Awy/lTclLczq3XZLajL7sJrerhCcSplyA5dTUrh4sUXIpC2ITPTP2nLY4dXdkliQ==\"\n  }\n]\n"
            "{\n  \"key1\": \"0a1b2c3d4e5f60718293a4b5c6d7e8f9\",\n  \"key2\": \"f9e8d7c6b5a40392817f6e5d4c3b2a10\"\n}",
            {"yOKhJXvbJWybPk+7SYFG73Awy/lTclLczq3XZLajL7sJrerhCcSplyA5dTUrh4sUXIpC2ITPTP2nLY4dXdkliQ==",
                "0a1b2c3d4e5f60718293a4b5c6d7e8f9", "f9e8d7c6b5a40392817f6e5d4c3b2a10"},
            {"\"keyName\": \"key1\"", "\"permissions\": \"FULL\""}),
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

} // namespace

QList<SecretShape> toolOutputs()
{
    return toolOutputsOfKinds();
}

QList<SecretShape> secretShapes()
{
    return shapesOfFormats() + toolOutputs() + configSyntaxes();
}

QList<OrdinaryText> ordinaryTexts()
{
    return ordinaryOfFormats() + lookAlikes();
}

QList<SecretShape> printedKeys()
{
    const auto printed = [](const char *name, const char *label, std::initializer_list<const char *> body,
                             std::initializer_list<const char *> headers = {}) {
        QStringList lines {QStringLiteral("loading credentials"),
            QStringLiteral("-----BEGIN %1 PRIVATE KEY-----").arg(QLatin1String(label))};
        for (const char *header : headers)
            lines.append(QString::fromLatin1(header));
        QStringList secrets;
        for (const char *line : body) {
            lines.append(QString::fromLatin1(line));
            secrets.append(QString::fromLatin1(line));
        }
        lines.append(QStringLiteral("-----END %1 PRIVATE KEY-----").arg(QLatin1String(label)));
        lines.append(QStringLiteral("server exiting"));
        return SecretShape {
            QString::fromLatin1(name), lines.join(u'\n') + u'\n', secrets, {QStringLiteral("server exiting")}};
    };
    return {
        printed("OpenSSH key", "OPENSSH",
            {"b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
                "QyNTUxOQAAACBkZ3Vp4Jp3vRkqEo1fWbN8hTgY2sLmQcXdZ9aU7eKfIAAAAJgTwF2nE8Bd",
                "pxAAAAC3NzaC1lZDI1NTE5AAAAIGRndWngmne9GSoSjV9Zs3yFOBjawuZBxd1n1pTt4p8g",
                "AAAAQKkS0mLp2Qx7Vt9b4Rz1Yc8Nw3Ea6Hf5Jg2Ud0Ks4Ml7Pn1Qo9Rs3Tv5Wx8Yz0Ab2Cd4",
                "Ef6Gh8Ij0Kl2Mn4Op6Qr8St0Uv2Wx4Yz6A==", "-----xyz"}),
        printed("RSA key", "RSA",
            {"MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun",
                "VTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u+qKhbwKfBstIs+bMY2Zkp18gnTxK",
                "LxoS2tFczGkPLPgizskuemMghRniWaoLcyehkd3qqGElvW/VDL5AaWTg0nLVkjRo",
                "9z+40RQzuVaE8AkAFmxZzow3x+VJYKdjykkJ0iT9wCS0DRTXu269V264Vf/3jvre",
                "dZ5a0s1Tq+K8mLp9Wz3Xy5Vb7Nc9Md1Qf3Rg5Th7Uj9Vk1Wl3Xm5Yn7Zo9Ap1Bq3Cr5",
                "Ds7Et9Fu1Gv3Hw5Ix7Jy9Kz1La3Mb5Nc7Od9Pe1Qf3Rg5Sh7Ti9Uj1Vk3Wl5Xm7Yn9",
                "Zo1Ap3Bq5Cr7Ds9Et1Fu3Gv5Hw7Ix9Jy1Kz3La5Mb7Nc9Od1Pe3Qf5Rg7Sh9Ti1Uj3",
                "Vk5Wl7Xm9Yn1Zo3Ap5Bq7Cr9Ds1Et3Fu5Gv7Hw9Ix1Jy3Kz5La7Mb9Nc1Od3Pe5Q=="}),
        printed("encrypted PEM key", "RSA",
            {"MIIEpQIBAAKCAQEA3Tz2mr7SZiAMfQyuvBjMVf8nK2pQ7xW9uT0yR3zL6mN1bV5c",
                "Kv7nF2pQ~x!9uW0 hT4sB1yX8qL3wE6rZ0aD2fG5jK7mN9pR1tV3xY5zA7cE9gI1",
                "kM3oQ5sU7wY9aC1eG3iK5mO7qS9uW1yA3cE5gI7kM9oQ1sU3wY5aC7eG9iK1mO3q"},
            {"Proc-Type: 4,ENCRYPTED", "DEK-Info: AES-128-CBC,3F2504E04F8911D39A0C0305E82C3301", ""}),
    };
}

QList<SecretShape> lastLinesAmongProgress()
{
    QString key = QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n");
    QStringList keyLines;
    for (int line = 0; line < 12; ++line) {
        keyLines.append(QStringLiteral("MIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt") + QString::number(line).rightJustified(4, u'0'));
        key += keyLines.last() + QStringLiteral("\nprogress %1%\n").arg(line * 8);
    }
    return {
        {QStringLiteral(".pgpass line among progress lines"),
            QStringLiteral("progress 10%\n*:*:*:postgres:Pg-Pr0gress-pw\nprogress 20%\nserver exiting\n"),
            {QStringLiteral("Pg-Pr0gress-pw")}, {QStringLiteral("progress 20% | server exiting")}},
        {QStringLiteral("key cut before its end among progress lines"), key + QStringLiteral("server exiting\n"),
            keyLines, {QStringLiteral("server exiting")}},
        // Its BEGIN line no longer among the last lines: lines of 64 base64 characters are a key's.
        {QStringLiteral("key lines without their armour among progress lines"),
            QStringLiteral("progress 90%\nwEyBsbryPjv57vX3nytJNK+H9VILablLDZguhbtVtnKocmN6zXRm/LYODo/xhGOw\nprogress 91%\n"
                           "5LK6KXA0dPBkrGj3APWwKz3GZvRb3qosyu3NK1FXQQ5N7krys09DCgc0R95jbA6A\nprogress 92%\nserver exiting\n"),
            {QStringLiteral("wEyBsbryPjv57vX3nytJNK+H9VILablLDZguhbtVtnKocmN6zXRm/LYODo/xhGOw"),
                QStringLiteral("5LK6KXA0dPBkrGj3APWwKz3GZvRb3qosyu3NK1FXQQ5N7krys09DCgc0R95jbA6A")},
            {QStringLiteral("progress 91% | [redacted] | progress 92% | server exiting")}},
        // Its path held a bearer token, blank and all, so that it reads as a cookie-jar line only
        // once that token is taken out: then only alone, at its line's start.
        {QStringLiteral("cookie-jar line among progress lines, a token in its path"),
            QStringLiteral("progress 10%\n.example.com\tFALSE\t/?Authorization=Bearer q7w3e9r5t1\tFALSE\t0\tsid\t"
                           "Ck-S3cretValue-42\nprogress 20%\nserver exiting\n"),
            {QStringLiteral("q7w3e9r5t1"), QStringLiteral("Ck-S3cretValue-42")},
            {QStringLiteral("progress 20% | server exiting")}},
    };
}

} // namespace kestrune::test

#include "support/SecretCorpusRows.h"

namespace kestrune::test::corpus {

QList<SecretShape> shapesOfFields()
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
    };
}

} // namespace kestrune::test::corpus

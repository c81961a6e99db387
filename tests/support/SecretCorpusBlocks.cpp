#include "support/SecretCorpusRows.h"

namespace kestrune::test::corpus {

QList<SecretShape> shapesOfBlocksAndCommands()
{
    return {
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

} // namespace kestrune::test::corpus

#include "support/SecretCorpusRows.h"

namespace kestrune::test::corpus {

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

} // namespace kestrune::test::corpus

#include "support/SecretCorpusWide.h"

#include "support/SecretCorpusFill.h"

namespace kestrune::test {

namespace {

struct Row {
    const char *name;
    const char *pattern;
    QList<const char *> kept = {};
};

QList<Row> secretRows()
{
    return {
        // ---- exception dumps of eight languages ----
        {"dump: Python traceback with a local",
            "Traceback (most recent call last):\n  File \"/srv/app/sync.py\", line 88, in push\n"
            "    resp = session.post(url, headers={'X-Sync-Key': '{A}'})\n"
            "requests.exceptions.ConnectionError: HTTPSConnectionPool(host='sync.example.com', port=443)",
            {"File \"/srv/app/sync.py\", line 88, in push"}},
        {"dump: Python bytes literal of headers",
            "DEBUG:urllib3:send: b'POST /v1/upload HTTP/1.1\\r\\nHost: up.example.com\\r\\nX-Upload-Ticket: {A}\\r\\n'",
            {"Host: up.example.com"}},
        {"dump: Python repr of a dict of bytes",
            "headers = {b'content-type': b'application/json', b'x-session': b'{U}'}", {"b'content-type'"}},
        {"dump: Java exception with a URL",
            "java.io.IOException: Server returned HTTP response code: 403 for URL: "
            "https://api.example.com/v2/export/{A}/download\n\tat sun.net.www.protocol.http.HttpURLConnection."
            "getInputStream0(HttpURLConnection.java:1997)",
            {"HttpURLConnection.java:1997"}},
        {"dump: Java toString of a config object",
            "Caused by: java.lang.IllegalStateException: bad client ClientConfig{endpoint=https://q.example.com, "
            "region=eu-west-1, credential={B}, timeout=PT30S}",
            {"region=eu-west-1", "timeout=PT30S"}},
        {"dump: Node error with options",
            "FetchError: request to https://hooks.example.com/ failed, reason: ECONNRESET\n    at ClientRequest.<anonymous> "
            "(node_modules/node-fetch/lib/index.js:1491:11) {\n  type: 'system',\n  errno: 'ECONNRESET',\n"
            "  options: { method: 'POST', body: '{\"channel\":\"ops\",\"sig\":\"{A}\"}' }\n}",
            {"node_modules/node-fetch/lib/index.js:1491:11"}},
        {"dump: Node util.inspect of a client", "Client {\n  baseURL: 'https://api.example.org',\n  credential: '{L}',\n  retries: 2\n}",
            {"retries: 2"}},
        {"dump: Go panic with a struct",
            "panic: dial tcp: lookup db on 10.0.0.2:53: no such host\n\ngoroutine 1 [running]:\nmain.connect({0xc000012345, "
            "0x1f}, {{0x0, 0x0}, 0x0, {0xc00001a0a0, \"{A}\"}})\n\t/home/ci/src/app/main.go:41 +0x1d2",
            {"/home/ci/src/app/main.go:41 +0x1d2"}},
        {"dump: Go %+v of a config", "config: {Addr:redis.example.com:6379 Username:default Secret:{a}{a} DB:0}",
            {"Addr:redis.example.com:6379", "DB:0}"}},
        {"dump: Rust debug print", "Error: Config { endpoint: \"https://api.example.com\", api_credential: Some(\"{A}\"), "
                                   "timeout_secs: 30 }",
            {"timeout_secs: 30"}},
        {"dump: Rust panic message", "thread 'main' panicked at src/upload.rs:52:9:\nunexpected reply for ticket {A}: 401",
            {"thread 'main' panicked at src/upload.rs:52:9:"}},
        {"dump: PHP stack trace arguments",
            "PHP Fatal error:  Uncaught Exception: login failed in /var/www/app/Auth.php:31\nStack trace:\n"
            "#0 /var/www/app/index.php(12): Auth->login('admin', '{A}')\n#1 {main}",
            {"/var/www/app/Auth.php:31", "#1 {main}"}},
        {"dump: Ruby exception with a hash",
            "Faraday::UnauthorizedError: the server responded with status 401\n  request: {:url=>\"https://api.example.com\", "
            ":credential=>\"{B}\"}\n  from /usr/lib/ruby/3.1.0/net/http.rb:1011:in `connect'",
            {"from /usr/lib/ruby/3.1.0/net/http.rb:1011"}},
        {"dump: C# exception data",
            "System.Net.Http.HttpRequestException: Response status code does not indicate success: 401 (Unauthorized).\n"
            "   at Sync.Client.PushAsync(String ticket = \"{A}\") in C:\\src\\Sync\\Client.cs:line 77",
            {"in C:\\src\\Sync\\Client.cs:line 77"}},

        // ---- HTTP client traces ----
        {"http: curl -v request headers",
            "> GET /v1/items HTTP/2\n> Host: api.example.com\n> user-agent: curl/8.4.0\n> x-goog-credential: {A}\n"
            "> accept: */*\n>\n< HTTP/2 401",
            {"> Host: api.example.com", "< HTTP/2 401"}},
        {"http: curl --trace-ascii header", "=> Send header, 143 bytes (0x8f)\n0000: GET /v1/me HTTP/1.1\n0015: Host: api.example.com\n"
                                            "0030: X-Session: {A}\n0058: Accept: */*",
            {"0015: Host: api.example.com"}},
        {"http: httpie request", "GET /api/report HTTP/1.1\nAccept: */*\nHost: reports.example.com\nX-Report-Ticket: {A}\nUser-Agent: HTTPie/3.2.2",
            {"User-Agent: HTTPie/3.2.2"}},
        {"http: signed URL in an error", "GET https://files.example.com/download?file=report.pdf&ticket={A}&expires=1718000000 returned 403",
            {"file=report.pdf", "expires=1718000000 returned 403"}},
        {"http: axios error config",
            "AxiosError: Request failed with status code 401\n  config: {\n    url: '/v1/sync',\n    headers: "
            "AxiosHeaders { Accept: 'application/json', 'X-Device': '{U}' }\n  }",
            {"url: '/v1/sync'"}},
        {"http: Go httputil dump", "POST /v1/events HTTP/1.1\r\nHost: ingest.example.com\r\nX-Ingest: {A}\r\nContent-Length: 42",
            {"Host: ingest.example.com"}},
        {"http: webhook URL with a path token", "posting to https://hooks.example.com/services/T03ABCDE1/B05FGHIJ2/{a}{a} failed",
            {"https://hooks.example.com/services/"}},
        {"http: websocket URL", "WebSocket connection to 'wss://rt.example.com/socket?vsn=2.0.0&ticket={U}' failed",
            {"wss://rt.example.com/socket?vsn=2.0.0"}},

        // ---- database command lines and shells ----
        {"db: psql conninfo", "psql \"host=db.example.com port=5432 dbname=orders user=app sslmode=require passkey={A}\"",
            {"dbname=orders user=app"}},
        {"db: Mongo URI with an option", "MongoServerError: bad auth : mongodb+srv://cluster0.example.net/?authSource=admin&"
                                         "x509={B}",
            {"MongoServerError: bad auth"}},
        {"db: redis AUTH in MONITOR", "1718000000.123456 [0 10.0.0.5:51234] \"AUTH\" \"default\" \"{A}\"", {"\"AUTH\" \"default\""}},
        {"db: sqlcmd line", "sqlcmd -S tcp:sql.example.com,1433 -d app -U sa -P {A} -Q \"SELECT 1\"", {"-Q \"SELECT 1\""}},
        {"db: cqlsh credentials shown", "Connected to Cluster at 10.0.0.7:9042\n[cqlsh 6.1.0 | Cassandra 4.1.3]\nauth: app / {A}",
            {"[cqlsh 6.1.0 | Cassandra 4.1.3]"}},
        {"db: SQL row of an api table", " id |   name   |             value\n----+----------+----------------------------------\n"
                                        "  1 | webhooks | {A}\n(1 row)",
            {"(1 row)"}},

        // ---- infrastructure: state, plans, clusters ----
        {"infra: terraform state result",
            "{\n  \"mode\": \"managed\",\n  \"type\": \"random_password\",\n  \"instances\": [{\n    \"attributes\": {\n"
            "      \"id\": \"none\",\n      \"length\": 24,\n      \"result\": \"{A}\"\n    }\n  }]\n}",
            {"\"type\": \"random_password\"", "\"length\": 24"}},
        {"infra: terraform output -json", "{\n  \"db_conn\": {\n    \"sensitive\": true,\n    \"type\": \"string\",\n    \"value\": "
                                          "\"{A}\"\n  }\n}",
            {"\"sensitive\": true"}},
        {"infra: terraform plan attribute", "  + resource \"aws_iam_access_key\" \"ci\" {\n      + encrypted_ses_smtp = \"{B}\"\n"
                                            "      + user = \"ci\"\n    }",
            {"+ user = \"ci\""}},
        {"infra: kubectl secret yaml", "apiVersion: v1\ndata:\n  tls.crt: {b64text}\n  webhook: {K}\nkind: Secret\nmetadata:\n  name: hooks",
            {"kind: Secret", "name: hooks"}},
        {"infra: vault approle secret-id", "Key                   Value\n---                   -----\nsecret_id_ttl         10m\n"
                                           "SecretID              {G}",
            {"secret_id_ttl         10m"}},
        {"infra: docker inspect env", "\"Env\": [\n  \"PATH=/usr/local/sbin:/usr/local/bin\",\n  \"UPSTREAM={A}\",\n  \"LANG=C.UTF-8\"\n]",
            {"\"LANG=C.UTF-8\""}},
        {"infra: helm values printed", "USER-SUPPLIED VALUES:\nredis:\n  architecture: standalone\n  upstream: {A}\nreplicaCount: 2",
            {"replicaCount: 2"}},
        {"infra: ansible debug", "ok: [web1] => {\n    \"msg\": \"join with {A} on 10.0.0.1:6443\"\n}", {"ok: [web1] => {"}},
        {"infra: kubeadm join", "kubeadm join 10.0.0.1:6443 --discovery-token-ca-cert-hash sha256:{sha256} \\\n"
                                "    --control-plane --certificate-key {H}{H}",
            {"kubeadm join 10.0.0.1:6443"}},
        {"infra: tailscale up", "tailscale up --login-server https://hs.example.com --auth-credential {A}{a}", {"tailscale up"}},
        {"infra: registry login", "$ echo {A} | docker login ghcr.io -u ci --password-stdin\nLogin Succeeded",
            {"Login Succeeded"}},

        // ---- CI logs ----
        {"ci: GitHub Actions env dump", "Run ./deploy.sh\n  env:\n    REGION: eu-west-1\n    UPLOAD_CRED: {A}\n+ ./deploy.sh",
            {"REGION: eu-west-1"}},
        {"ci: set -x trace", "+ curl -fsS -X POST https://ci.example.com/api/trigger -F ref=main -F trigger={A}\n+ echo done",
            {"-F ref=main", "+ echo done"}},
        {"ci: Jenkins console", "[Pipeline] sh\n+ ./gradlew publish -PrepoUser=ci -PrepoCred={A}\nBUILD SUCCESSFUL in 41s",
            {"BUILD SUCCESSFUL in 41s"}},
        {"ci: GitLab job variables", "$ env | sort\nCI_JOB_ID=123456\nCI_REGISTRY_CRED={A}\nCI_COMMIT_SHA={sha1}",
            {"CI_JOB_ID=123456"}},
        {"ci: a timestamped log line", "2024-06-10T09:12:44.1234567Z ##[debug]Evaluating: secrets.DEPLOY\n"
                                       "2024-06-10T09:12:44.1234568Z ##[debug]Result: '{A}'",
            {"##[debug]Evaluating: secrets.DEPLOY"}},

        // ---- package managers' credential files ----
        {"pkg: .pypirc", "[distutils]\nindex-servers =\n    pypi\n\n[pypi]\n  username = __token__\n  password = pypi-{L}",
            {"username = __token__"}},
        {"pkg: pip.conf", "[global]\nindex-url = https://ci:{A}@pypi.example.com/simple\ntimeout = 60", {"timeout = 60"}},
        {"pkg: Maven settings.xml", "<servers>\n  <server>\n    <id>nexus</id>\n    <username>ci</username>\n    "
                                    "<password>{A}</password>\n  </server>\n</servers>",
            {"<id>nexus</id>"}},
        {"pkg: gem credentials", "---\n:rubygems_api_key: rubygems_{H}{H}\n", {"---"}},
        {"pkg: cargo credentials", "[registry]\ntoken = \"cio{A}\"\n\n[registries.internal]\ntoken = \"{A}\"", {"[registry]"}},
        {"pkg: yarnrc.yml", "npmScopes:\n  acme:\n    npmAlwaysAuth: true\n    npmAuthToken: {A}\n    npmRegistryServer: "
                            "\"https://npm.example.com\"",
            {"npmAlwaysAuth: true"}},
        {"pkg: composer auth.json", "{\n  \"http-basic\": {\n    \"repo.example.com\": {\n      \"username\": \"ci\",\n"
                                    "      \"password\": \"{A}\"\n    }\n  }\n}",
            {"\"username\": \"ci\""}},
        {"pkg: NuGet.Config", "<packageSourceCredentials>\n  <internal>\n    <add key=\"Username\" value=\"ci\" />\n"
                              "    <add key=\"ClearTextPassword\" value=\"{A}\" />\n  </internal>\n</packageSourceCredentials>",
            {"<add key=\"Username\" value=\"ci\" />"}},
        {"pkg: gradle.properties", "org.gradle.jvmargs=-Xmx2g\nartifactoryUser=ci\nartifactoryCred={A}", {"org.gradle.jvmargs=-Xmx2g"}},
        {"pkg: conda config", "channels:\n  - https://conda.example.com/t/{A}/main\n  - defaults", {"- defaults"}},

        // ---- services' token formats ----
        {"service: Azure storage connection string", "DefaultEndpointsProtocol=https;AccountName=acme;AccountKey={K};"
                                                     "EndpointSuffix=core.windows.net",
            {"AccountName=acme"}},
        {"service: Datadog keys", "DD_SITE=datadoghq.eu\nDD_APP_KEY={sha1}\nDD_API_KEY={H}", {"DD_SITE=datadoghq.eu"}},
        {"service: Twilio auth", "TWILIO_ACCOUNT_SID=AC{rhex}\nTWILIO_AUTH_TOKEN={H}", {"TWILIO_ACCOUNT_SID="}},
        {"service: Heroku API key", "heroku: HEROKU_API_KEY={G}", {"heroku: "}},
        {"service: Discord bot token", "client.login('{a}Njk.{a}.{A}')", {"client.login('"}},
        {"service: Firebase server key", "Authorization: key=AAAA{a}:APA91b{L}", {"Authorization: "}},
        {"service: Mapbox secret token", "MAPBOX_DOWNLOADS=sk.eyJ1Ijoi{A}.{a}", {"MAPBOX_DOWNLOADS="}},
        {"service: Cloudflare token in a sentence", "Use the API token {A}{a} for the zone edit.", {"for the zone edit."}},
        {"service: Okta token", "okta: 00{A}{a} (SSWS)", {"(SSWS)"}},
        {"service: Dropbox short-lived token", "dropbox access: sl.{L}{L}", {"dropbox access: "}},
        {"service: age secret key", "# created: 2024-06-10T09:12:44Z\n# public key: age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p\n"
                                    "AGE-SECRET-KEY-1{Q}{Q}",
            {"# created: 2024-06-10T09:12:44Z"}},
        {"service: WireGuard config", "[Interface]\nAddress = 10.8.0.2/24\nPrivateKey = {W}\n\n[Peer]\nPublicKey = {W}",
            {"Address = 10.8.0.2/24"}},

        // ---- OAuth answers ----
        {"oauth: token answer", "{\"access_token\":\"{J}\",\"token_type\":\"Bearer\",\"expires_in\":3599,\"refresh_token\":\"{A}\"}",
            {"\"expires_in\":3599"}},
        {"oauth: implicit grant redirect", "Location: https://app.example.com/cb#state=xyz&id_token={J}&expires_in=3600",
            {"state=xyz"}},
        {"oauth: device code answer", "{\"device_code\":\"{U}\",\"user_code\":\"WDJB-MJHT\",\"verification_uri\":\"https://example.com/device\"}",
            {"\"user_code\":\"WDJB-MJHT\""}},
        {"oauth: form body", "POST /token body: grant_type=authorization_code&code={U}&redirect_uri=https%3A%2F%2Fapp&code_verifier={U}",
            {"grant_type=authorization_code"}},

        // ---- keys in odd framings ----
        {"keys: PEM body on one escaped line", "\"privateKey\": \"MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQ{L}\\n{L}\\n\"",
            {"\"privateKey\": \""}},
        {"keys: JWK private part", "{\"kty\":\"EC\",\"crv\":\"P-256\",\"x\":\"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU\","
                                   "\"d\":\"{U}\"}",
            {"\"crv\":\"P-256\""}},
        {"keys: a key in a markdown table", "| env | key |\n|-----|-----|\n| prod | `{A}` |\n| dev | (none) |", {"| dev | (none) |"}},
        {"keys: a key in a CSV export", "name,created,value\nbilling,2024-06-01,{A}\nsearch,2024-06-02,{B}", {"name,created,value"}},

        // ---- non-English context ----
        {"intl: French sentence", "Le jeton d'accès est {A} et il expire demain.", {"et il expire demain."}},
        {"intl: German log line", "FEHLER: Anmeldung fehlgeschlagen, Schlüssel {A} abgelehnt", {"abgelehnt"}},
        {"intl: Spanish config", "clave_api: {A}\nservidor: api.example.es", {"servidor: api.example.es"}},
        {"intl: Japanese message", "認証に失敗しました: {A} は無効です", {"は無効です"}},
        {"intl: Russian message", "Ошибка: токен {A} недействителен", {"недействителен"}},
        {"intl: Chinese message", "密钥 {A} 已过期", {"已过期"}},

        // ---- commands that print a token on its own ----
        {"print: gh auth token", "$ gh auth token\ngho_{A}\n$ ", {"$ gh auth token"}},
        {"print: gcloud access token", "$ gcloud auth print-access-token\nya29.{L}{a}", {"$ gcloud auth print-access-token"}},
        {"print: az access token", "{\n  \"accessToken\": \"{J}\",\n  \"expiresOn\": \"2025-06-10 10:12:44.000000\",\n"
                                   "  \"tokenType\": \"Bearer\"\n}", {"\"tokenType\": \"Bearer\""}},
        {"print: sts session", "{\n    \"Credentials\": {\n        \"AccessKeyId\": \"ASIAIOSFODNN7EXAMPLE\",\n"
                               "        \"SecretAccessKey\": \"{B}\",\n        \"SessionToken\": \"{K}{K}\"\n    }\n}",
            {"\"AccessKeyId\""}},
        {"print: password manager read", "$ op read op://vault/db/credential\n{A}", {"$ op read op://vault/db/credential"}},
        {"print: kubectl create token", "$ kubectl -n ci create token deployer\n{J}", {"create token deployer"}},
        {"print: vault token create", "Key                  Value\n---                  -----\ntoken                hvs.{A}{a}\n"
                                      "token_accessor       {a}\ntoken_duration       768h", {"token_duration       768h"}},
        {"print: keychain find -w", "$ security find-generic-password -s deploy -w\n{A}", {"-s deploy -w"}},
        {"print: cat of a mounted secret", "$ cat /run/secrets/upstream\n{A}$ ", {"$ cat /run/secrets/upstream"}},
        {"print: openssl rand", "$ openssl rand -base64 32\n{W}", {"$ openssl rand -base64 32"}},
        {"print: a template that decodes", "$ kubectl get secret hooks -o go-template='{{.data.webhook | base64decode}}'\n{A}",
            {"$ kubectl get secret hooks"}},

        // ---- the application's own roads ----
        {"log: an MCP tool's error", "[2025-06-01 09:12:44] [ERROR] [MCP] tool 'deploy' failed: upstream refused ticket {A}  "
                                     "(MCPManager.cpp:212)", {"(MCPManager.cpp:212)"}},
        {"log: a dying server's standard error", "[2025-06-01 09:12:44] [WARN] [MCPManager] MCP server 'ops' stderr: "
                                                 "starting | using credential {B} | listening on :8080", {"listening on :8080"}},
        {"log: a provider's error body", "[2025-06-01 09:12:44] [ERROR] [Chat] HTTP 400: {\"error\":{\"message\":\"Invalid "
                                         "value {A} for field 'input'\"}}", {"[ERROR] [Chat] HTTP 400"}},

        // ---- random words in places no reader knows ----
        {"guard: printed after a prompt", "$ ./issue --for ci\n{A}\n$ echo ok\nok", {"$ echo ok"}},
        {"guard: a value of an ordinary JSON name", "{\"name\":\"deploy\",\"data\":\"{A}\",\"ok\":true}", {"\"name\":\"deploy\""}},
        {"guard: a bytes literal", "recv: b'{B}'", {"recv: b'"}},
        {"guard: in a URL path", "GET https://cdn.example.com/p/{A}/index.html 404", {"/index.html 404"}},
        {"guard: in a sentence", "paste this into the box: {A} then press Enter", {"then press Enter"}},
        {"guard: an XML attribute of an ordinary name", "<entry name=\"uplink\" data=\"{B}\"/>", {"<entry name=\"uplink\""}},
        {"guard: a YAML list item", "peers:\n  - {A}\n  - {A}\nmode: mesh", {"mode: mesh"}},
        {"guard: in a code span", "Run `deploy --ticket {A}` on the host.", {"on the host."}},
        {"guard: base64 of a random word", "blob: {b64rand}", {"blob: "}},
        {"guard: in parentheses after a colon", "uplink (id: 7) registered with ({A})", {"uplink (id: 7) registered"}},
        {"guard: a quoted run of 64", "value=\"{L}\"", {"value=\""}},
        {"guard: lower-case letters and digits", "session {Q} closed", {"closed"}},
        {"guard: base64url", "cursor-free handle {U} dropped", {"dropped"}},
    };
}

} // namespace

QString kindOf(const QString &name)
{
    return name.section(u':', 0, 0);
}

QList<SecretShape> widenedSecrets()
{
    QList<SecretShape> shapes;
    int index = 0;
    for (const Row &row : secretRows()) {
        const QString name = QString::fromUtf8(row.name);
        CorpusFill::Filled filled = CorpusFill::fill(QString::fromUtf8(row.pattern), CorpusFill::seedOf(name));
        QStringList kept;
        for (const char *part : row.kept)
            kept << QString::fromUtf8(part);
        shapes.append({name, filled.text, filled.values, kept});
        // The same text as other tools and terminals hand it over.
        if (index % 2 == 0)
            shapes.append({name + QStringLiteral(" (CRLF)"), CorpusFill::crlf(filled.text), filled.values, {}});
        if (index % 4 == 1)
            shapes.append({name + QStringLiteral(" (colour)"), CorpusFill::coloured(filled.text, filled.values),
                filled.values, {}});
        if (index % 6 == 3)
            shapes.append({name + QStringLiteral(" (40 kB line)"), CorpusFill::inLongLine(filled.text), filled.values,
                {QStringLiteral("worker=3 state=running queue=default retries=0 elapsed=12ms path=/var/lib/app")}});
        ++index;
    }
    return shapes;
}

} // namespace kestrune::test

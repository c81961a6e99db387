#include "core/SecretScanCommandLineReader.h"

#include <array>
#include <string_view>

// The command lines that take a password in their own way: one reader per command, each told
// one argument at a time what it is, in a table of the commands' names.
namespace kestrune::SecretScan {

using namespace SecretShapes;

namespace {

// How the argument after the one read is read.
enum class Then {
    Read, // by the command's reader
    Value, // it is a password, whatever it holds
    User, // it is user<separator>password
    Skip, // it is an option's value that holds no password
    Stop, // the command's arguments end here
    Cookies, // it is name=value; name=value (or a cookie file, without =)
};

// One argument as the command got it: without its quotes.
struct Argument {
    QStringView text;
    bool option = false; // -x, --long; not "-" alone
};

// What a reader makes of one argument: how to read the next, and the password this one holds,
// from an offset to its end (`take`), or after the separator of a user part from an offset
// (`user`).
struct Reading {
    Then then = Then::Read;
    qsizetype take = -1;
    qsizetype user = -1;
};

constexpr Reading take(qsizetype from, Then then = Then::Read)
{
    return {then, from, -1};
}

constexpr Reading user(qsizetype from)
{
    return {Then::Read, -1, from};
}

// What a reader remembers over one command line.
struct CommandState {
    int words = 0; // the arguments read that are no options
    bool loggingIn = false; // a registry's login subcommand was read: its -p is the password
    bool batch = false; // htpasswd -b: the password follows the user on the command line
    bool noFile = false; // htpasswd -n: no password file before the user
    bool configHost = false; // mc config host add, mc's older spelling of alias set
};

using ReadArgument = Reading (*)(const Argument &, CommandState &);

// -p password, or -ppassword attached to its option.
Reading passwordOption(const Argument &a, QStringView option)
{
    if (a.text == option)
        return {Then::Value};
    if (a.text.startsWith(option) && !a.text.startsWith(u"--"))
        return take(option.size());
    return {};
}

// sshpass [-p password | -P prompt | -f file | -d fd] command...
Reading sshpass(const Argument &a, CommandState &)
{
    if (a.text.startsWith(u"-p"))
        return passwordOption(a, u"-p");
    if (!a.option)
        return {Then::Stop}; // the command it runs
    if (a.text == u"-P" || a.text == u"-f" || a.text == u"-d")
        return {Then::Skip};
    return {};
}

// mysql -pPASSWORD (a -p alone asks for it).
Reading mysql(const Argument &a, CommandState &)
{
    return a.text.startsWith(u"-p") && a.text.size() > 2 ? take(2) : Reading {};
}

// redis-cli -a password, --pass password, CONFIG SET requirepass password.
Reading redis(const Argument &a, CommandState &)
{
    const bool setting = a.text.compare(u"requirepass", Qt::CaseInsensitive) == 0
        || a.text.compare(u"masterauth", Qt::CaseInsensitive) == 0;
    return a.text == u"-a" || a.text == u"--pass" || setting ? Reading {Then::Value} : Reading {};
}

// curl -u user:password, --user user:password, --user=..., -U/--proxy-user for the proxy;
// -b/--cookie name=value.
Reading curl(const Argument &a, CommandState &)
{
    if (a.text == u"-u" || a.text == u"--user" || a.text == u"-U" || a.text == u"--proxy-user")
        return {Then::User};
    if (a.text == u"-b" || a.text == u"--cookie")
        return {Then::Cookies};
    if (a.text.startsWith(u"--user="))
        return user(7);
    if ((a.text.startsWith(u"-u") || a.text.startsWith(u"-U")) && a.text.size() > 2)
        return user(2);
    return {};
}

// smbclient -U user%password, --user=user%password.
Reading smb(const Argument &a, CommandState &)
{
    if (a.text == u"-U" || a.text == u"--user")
        return {Then::User};
    if (a.text.startsWith(u"--user="))
        return user(7);
    if (a.text.startsWith(u"-U"))
        return user(2);
    return {};
}

// vault login [options] <token>: the first argument that is no option and no K=V pair.
Reading vault(const Argument &a, CommandState &state)
{
    if (state.words == 0) {
        state.words = 1;
        return a.text == u"login" ? Reading {} : Reading {Then::Stop};
    }
    if (a.option)
        return {};
    if (!a.text.contains(u'=') && (readsAsCredential(a.text) || a.text.size() >= 16))
        return take(0, Then::Stop);
    return {Then::Stop};
}

// <tool> [registry] login [-u user] -p password: -p means something else elsewhere
// (docker run -p 8080:80).
Reading registryLogin(const Argument &a, CommandState &state)
{
    if (!state.loggingIn) {
        state.loggingIn = a.text == u"login";
        if (!state.loggingIn && !a.option && ++state.words > 2)
            return {Then::Stop}; // another subcommand
        return {};
    }
    return passwordOption(a, u"-p");
}

// mongosh -p password; the graph databases' shells (cypher-shell, arangosh) alike.
Reading mongo(const Argument &a, CommandState &)
{
    return a.text == u"-p" ? Reading {Then::Value} : Reading {};
}

// ldapsearch -w password (-W asks, -y reads a file).
Reading ldap(const Argument &a, CommandState &)
{
    return passwordOption(a, u"-w");
}

// ldappasswd: -w as ldapsearch, and the old (-a) and new (-s) passwords.
Reading ldappasswd(const Argument &a, CommandState &state)
{
    if (a.text == u"-a" || a.text == u"-s")
        return {Then::Value};
    return ldap(a, state);
}

// htpasswd -b [-c] file user password, htpasswd -nb user password.
Reading htpasswd(const Argument &a, CommandState &state)
{
    if (a.option && !a.text.startsWith(u"--")) {
        state.batch = state.batch || a.text.contains(u'b');
        state.noFile = state.noFile || a.text.contains(u'n');
        return a.text == u"-C" || a.text == u"-r" ? Reading {Then::Skip} : Reading {}; // the cost and the rounds
    }
    ++state.words;
    if (state.batch && state.words == (state.noFile ? 2 : 3))
        return take(0, Then::Stop);
    return !state.batch && state.words >= 3 ? Reading {Then::Stop} : Reading {};
}

// sqlcmd, bcp, ipmitool -P password.
Reading capitalP(const Argument &a, CommandState &)
{
    return passwordOption(a, u"-P");
}

// aws configure set aws_secret_access_key <value>.
Reading aws(const Argument &a, CommandState &state)
{
    switch (state.words++) {
    case 0:
        return a.text == u"configure" ? Reading {} : Reading {Then::Stop};
    case 1:
        return a.text == u"set" ? Reading {} : Reading {Then::Stop};
    case 2:
        return classifyName(a.text, false).strength == Strength::Strong ? Reading {Then::Value} : Reading {Then::Stop};
    default:
        return {Then::Stop};
    }
}

// lftp -u user,password.
Reading lftp(const Argument &a, CommandState &)
{
    if (a.text == u"-u" || a.text == u"--user")
        return {Then::User};
    if (a.text.startsWith(u"-u") && a.text.size() > 2)
        return user(2);
    return {};
}

// mc alias set NAME URL ACCESS SECRET, mc config host add NAME URL ACCESS SECRET.
Reading minio(const Argument &a, CommandState &state)
{
    if (a.option)
        return a.text == u"--api" || a.text == u"--path" || a.text == u"-C" || a.text == u"--config-dir"
            ? Reading {Then::Skip}
            : Reading {};
    const int word = ++state.words;
    if (word == 1) {
        state.configHost = a.text == u"config";
        return a.text == u"alias" || state.configHost ? Reading {} : Reading {Then::Stop};
    }
    // The subcommand's other words: alias set (or add), config host add.
    const int subcommandWords = state.configHost ? 3 : 2;
    if (word <= subcommandWords) {
        const bool expected = state.configHost ? a.text == (word == 2 ? QStringView(u"host") : QStringView(u"add"))
                                               : a.text == u"set" || a.text == u"add";
        return expected ? Reading {} : Reading {Then::Stop};
    }
    // NAME, URL, ACCESS, then the secret.
    return word == subcommandWords + 4 ? take(0, Then::Stop) : Reading {};
}

// nmcli ... wifi-sec.psk "...", 802-1x.password ..., device wifi connect SSID password ....
// A setting (a name with a dot) is followed by its value.
Reading nmcli(const Argument &a, CommandState &)
{
    if (a.text == u"-g" || a.text == u"--get-values" || a.text == u"-f" || a.text == u"--fields")
        return {Then::Skip}; // the fields it prints, not a setting it is given
    if (a.option)
        return {};
    if (a.text == u"password")
        return {Then::Value};
    const qsizetype dot = a.text.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    const QStringView setting = a.text.sliced(dot + 1);
    return classifyName(setting, false).strength == Strength::Strong || setting.startsWith(u"wep-key")
        ? Reading {Then::Value}
        : Reading {Then::Skip};
}

// ssh-keygen -N new_passphrase, -P old_passphrase.
Reading sshKeygen(const Argument &a, CommandState &)
{
    if (a.text.startsWith(u"-N"))
        return passwordOption(a, u"-N");
    return passwordOption(a, u"-P");
}

// keytool -storepass, -keypass and their source and destination forms, -new.
Reading keytool(const Argument &a, CommandState &)
{
    static constexpr std::array<std::u16string_view, 8> options {
        u"-storepass", u"-keypass", u"-srcstorepass", u"-deststorepass", u"-srckeypass", u"-destkeypass", u"-new"};
    for (const std::u16string_view option : options) {
        if (!option.empty() && a.text == QStringView(option.data(), qsizetype(option.size())))
            return {Then::Value};
    }
    return {};
}

// 7z -pPASSWORD.
Reading sevenZip(const Argument &a, CommandState &)
{
    return a.text.startsWith(u"-p") && a.text.size() > 2 ? take(2) : Reading {};
}

// rabbitmqctl add_user NAME PASSWORD, change_password NAME PASSWORD.
Reading rabbitmq(const Argument &a, CommandState &state)
{
    if (a.option)
        return {};
    switch (state.words++) {
    case 0:
        return a.text == u"add_user" || a.text == u"change_password" ? Reading {} : Reading {Then::Stop};
    case 1:
        return {Then::Value};
    default:
        return {Then::Stop};
    }
}

// openssl enc -k password, -K hex key; -pass pass:... is a field of its own.
Reading openssl(const Argument &a, CommandState &)
{
    return a.text == u"-k" || a.text == u"-K" ? Reading {Then::Value} : Reading {};
}

// net use [drive:] \\server\share [password | *] [/user:...]: the word after the share.
Reading netUse(const Argument &a, CommandState &state)
{
    if (state.words == 0) {
        state.words = 1;
        return a.text.compare(u"use", Qt::CaseInsensitive) == 0 ? Reading {} : Reading {Then::Stop};
    }
    if (a.text.startsWith(u'/'))
        return {Then::Stop};
    if (a.text.startsWith(u"\\\\")) {
        state.words = 2;
        return {};
    }
    if (state.words == 2 && a.text != u"*")
        return take(0, Then::Stop);
    return {};
}

// cargo login <token>, and the tokens other registries' clients take as an argument: the
// first word after the subcommand.
Reading tokenAfterLogin(const Argument &a, CommandState &state)
{
    if (!state.loggingIn) {
        state.loggingIn = a.text == u"login" || a.text == u"add-authtoken" || a.text == u"auth";
        if (!state.loggingIn && !a.option && ++state.words > 2)
            return {Then::Stop};
        return {};
    }
    if (a.option)
        return a.text.contains(u'=') ? Reading {} : Reading {Then::Skip};
    return readsAsCredential(a.text) ? take(0, Then::Stop) : Reading {Then::Stop};
}

// sqlplus user/password@service, expdp, rman target user/password@db: the login's password,
// up to its @ (sqlplus /nolog and "/ as sysdba" name no user).
Reading oracleLogin(const Argument &a, CommandState &)
{
    if (a.option)
        return {};
    if (a.text == u"target" || a.text == u"auxiliary" || a.text == u"catalog")
        return {};
    return {Then::Stop, -1, 0};
}

struct CommandReader {
    std::array<std::u16string_view, 9> names; // a name ending in '*' is the start of names
    char16_t userSeparator; // between the user and the password after Then::User
    ReadArgument read;
};

constexpr std::array readers {
    CommandReader {{u"sshpass"}, 0, sshpass},
    CommandReader {{u"mysql*", u"mariadb*"}, 0, mysql},
    CommandReader {{u"redis-cli", u"valkey-cli", u"keydb-cli"}, 0, redis},
    CommandReader {{u"curl"}, u':', curl},
    CommandReader {{u"smbclient", u"rpcclient", u"smbcacls"}, u'%', smb},
    CommandReader {{u"vault"}, 0, vault},
    CommandReader {
        {u"docker", u"podman", u"helm", u"nerdctl", u"buildah", u"skopeo", u"oras", u"crane", u"az"}, 0, registryLogin},
    CommandReader {{u"mongosh", u"mongo", u"mongodump", u"mongorestore", u"mongoexport", u"mongoimport"}, 0, mongo},
    CommandReader {{u"ldappasswd"}, 0, ldappasswd},
    CommandReader {{u"ldapsearch", u"ldapadd", u"ldapmodify", u"ldapdelete", u"ldapmodrdn", u"ldapwhoami",
                       u"ldapcompare", u"ldapexop"},
        0, ldap},
    CommandReader {{u"htpasswd"}, 0, htpasswd},
    CommandReader {{u"sqlcmd", u"bcp", u"ipmitool", u"mosquitto_pub", u"mosquitto_sub", u"mosquitto_rr", u"zip",
                       u"unzip"},
        0, capitalP},
    CommandReader {{u"ssh-keygen"}, 0, sshKeygen},
    CommandReader {{u"keytool"}, 0, keytool},
    CommandReader {{u"7z", u"7za", u"7zz"}, 0, sevenZip},
    CommandReader {{u"rabbitmqctl"}, 0, rabbitmq},
    CommandReader {{u"aws"}, 0, aws},
    CommandReader {{u"lftp"}, u',', lftp},
    CommandReader {{u"mc"}, 0, minio},
    CommandReader {{u"nmcli"}, 0, nmcli},
    CommandReader {{u"cypher-shell", u"arangosh"}, 0, mongo},
    CommandReader {{u"openssl"}, 0, openssl},
    CommandReader {{u"net"}, 0, netUse},
    CommandReader {{u"cargo", u"ngrok", u"snyk"}, 0, tokenAfterLogin},
    CommandReader {{u"sqlplus", u"expdp", u"impdp", u"rman", u"sqlldr", u"dgmgrl"}, u'/', oracleLogin},
};

struct NamedReader {
    QStringView name;
    bool prefix = false; // the start of names (mysql: mysqldump, mysqladmin)
    const CommandReader *reader = nullptr;
};

// The names above by their first letter: a word of a text is compared with the few that share
// it, and most words with none. Never destroyed: the log's writer thread scrubs lines while the
// process exits, after the destructors of function statics ran.
const std::array<QList<NamedReader>, 128> &readersByInitial()
{
    static const auto &table = *[] {
        auto *byInitial = new std::array<QList<NamedReader>, 128>;
        for (const CommandReader &reader : readers) {
            for (const std::u16string_view name : reader.names) {
                if (name.empty())
                    break;
                const bool prefix = name.back() == u'*';
                (*byInitial)[name.front()].append(
                    {QStringView(name.data(), qsizetype(name.size()) - (prefix ? 1 : 0)), prefix, &reader});
            }
        }
        return byInitial;
    }();
    return table;
}

const CommandReader *commandReader(QStringView word)
{
    if (word.size() < 2 || word.size() > 24 || word.front().unicode() >= 128)
        return nullptr;
    for (const NamedReader &named : readersByInitial()[word.front().unicode()]) {
        // Their second letters and lengths turn most of them away before a comparison.
        if (named.name[1] != word[1]
            || (named.prefix ? word.size() < named.name.size() : word.size() != named.name.size()))
            continue;
        if (word.startsWith(named.name))
            return named.reader;
    }
    return nullptr;
}

bool isShellSeparator(QStringView argument)
{
    return argument == u"&&" || argument == u"||" || argument == u"|" || argument == u";" || argument == u"&"
        || argument == u">" || argument == u">>" || argument == u"<";
}

} // namespace

bool CommandLineReader::isCommandName(QStringView word)
{
    return commandReader(word) != nullptr;
}

void CommandLineReader::command(QStringView name, qsizetype j)
{
    const CommandReader *reader = commandReader(name);
    if (!reader || at(j) == u':')
        return; // a label ("sshpass: not found"), not the command
    CommandState state;
    Then then = Then::Read;
    qsizetype k = j;
    for (int count = 0; count < 32; ++count) {
        k = skipBlanks(k);
        if (atLineEnd(k))
            return;
        const qsizetype start = k;
        qsizetype b = k, e;
        if (const Quote quote = quoteStartingAt(k); quote.mark && quote.escapes == 0) {
            bool closed = false;
            b = k + 1;
            e = closingQuote(b, quote, &closed);
            k = closed ? e + 1 : e;
        } else {
            e = k = qMin(proseWordEnd(k, m_argumentMemo[qMin<int>(count, int(m_argumentMemo.size()) - 1)]), k + 4096);
        }
        const QStringView text = t.sliced(b, e - b);
        const Argument argument {text, text.size() > 1 && text.front() == u'-'};
        if (b == start && isShellSeparator(argument.text))
            return; // the command ends here
        // A password the last argument announced is taken before it is read for anything else:
        // it may begin with a command's name. A command named in it reads on from there.
        if ((then == Then::Value && !argument.text.startsWith(u"--")) || then == Then::User || then == Then::Cookies) {
            if (then == Then::Value)
                addValue(b, e);
            else if (then == Then::User)
                userPassword(b, e, reader->userSeparator);
            else
                cookieValues(b, e);
            if (startsCommand(b, e))
                return;
            then = Then::Read;
            continue;
        }
        // The next command reads its own arguments, so that no text is read by two commands.
        if (startsCommand(b, e))
            return;
        if (then == Then::Skip) {
            then = Then::Read;
            continue;
        }
        const Reading reading = reader->read(argument, state);
        if (reading.take >= 0)
            addValue(b + reading.take, e);
        if (reading.user >= 0)
            userPassword(b + reading.user, e, reader->userSeparator);
        if (reading.then == Then::Stop)
            return;
        then = reading.then;
    }
}

bool CommandLineReader::startsCommand(qsizetype b, qsizetype e) const
{
    // A word the field pass starts there and reads as a command's name.
    for (qsizetype k = b; k < e; ++k) {
        if (!isNameChar(t[k]) || t[k] == u'-' || (k > 0 && isNameChar(t[k - 1]) && !followsEscapedBreak(t, k)))
            continue;
        // No name read here is longer than that: a longer word is looked at no further.
        qsizetype end = k;
        while (end < n && end - k <= 25 && isNameChar(t[end]))
            ++end;
        if (end - k > 25)
            continue;
        qsizetype wordEnd = end;
        while (wordEnd > k && (t[wordEnd - 1] == u'.' || t[wordEnd - 1] == u'-'))
            --wordEnd;
        if (at(end) != u':' && commandReader(t.sliced(k, wordEnd - k)))
            return true;
    }
    return false;
}

void CommandLineReader::cookieValues(qsizetype b, qsizetype e)
{
    // name=value; name2=value2: each value; a file's name has no =.
    for (qsizetype k = b; k < e;) {
        qsizetype end = k;
        while (end < e && t[end] != u';')
            ++end;
        const qsizetype equals = t.sliced(k, end - k).indexOf(u'=');
        if (equals >= 0)
            addValue(k + equals + 1, end);
        k = end + 1;
        while (k < e && isBlank(t[k]))
            ++k;
    }
}

void CommandLineReader::userPassword(qsizetype b, qsizetype e, char16_t separator)
{
    const qsizetype at = separator ? t.sliced(b, e - b).indexOf(QChar(separator)) : -1;
    if (at < 0)
        return;
    if (separator == u'/') {
        // user/password@service: no user ("/nolog", "/ as sysdba"), no login.
        if (at == 0)
            return;
        const qsizetype service = t.sliced(b + at + 1, e - b - at - 1).lastIndexOf(u'@');
        if (service >= 0)
            e = b + at + 1 + service;
    }
    addValue(b + at + 1, e);
}

} // namespace kestrune::SecretScan

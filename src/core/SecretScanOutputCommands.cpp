/*
 * Decides from a command's name and arguments what its output holds: a lone value, lines of a
 * credential file, labelled settings, or nothing to read. A table pairs each known name with a
 * small function; prints() finds the entry, sorts the arguments into options and other words, and
 * hands them to it. isReadCommand() asks the same table beforehand, so a caller can drop ordinary
 * words before it parses arguments. Nothing here reads the output or looks at pipes and
 * redirections: the caller may still overrule the answer.
 */
#include "core/SecretScanOutputReader.h"

#include "core/SecretScanOutputWords.h"

#include <bitset>

// The commands whose output is read, in a table: what each prints, by its arguments.
namespace kestrune::SecretScan {

using namespace SecretShapes;
using namespace output;

namespace {

// A command line's words after its name: its options, the other words, and whether an argument
// asks for a template's or a path's output (kubectl's -o jsonpath=...).
struct Said {
    // An option's value given as its own argument lands here too: "--output text" leaves "text"
    // among the words. That shifts the positions word() counts, so such values are looked for with
    // contains().
    Arguments words;
    Arguments options;
    bool templated = false;

    // Callers ask for the second or third word without counting first, so wordAt has to accept an
    // index past the end.
    QStringView word(qsizetype index) const { return wordAt(words, index); }
    bool has(std::initializer_list<const char16_t *> names) const { return hasOption(options, names); }
};

using Prints = OutputReader::Prints;

Prints valueIf(bool value)
{
    return value ? Prints::Value : Prints::Nothing;
}

// A bare pass lists the store's tree, so a first word is required. The clip and QR options put the
// entry elsewhere than in plain text below the command.
Prints passPrints(const Said &c)
{
    // A name in the store, or show: the entry. The store's other subcommands print no entry.
    return valueIf(!c.word(0).isEmpty() && !c.has({u"-c", u"--clip", u"-q", u"--qrcode"})
        && !isOneOf(c.word(0),
            {u"ls", u"list", u"find", u"search", u"grep", u"insert", u"add", u"edit", u"rm", u"remove", u"delete",
                u"mv", u"move", u"cp", u"copy", u"git", u"init", u"help", u"version", u"sync", u"setup", u"config",
                u"recipients", u"mounts", u"audit", u"fsck"}));
}

Prints kubectlPrints(const Said &c)
{
    bool secret = false;
    // Both "get secret db" and "get secret/db" name the kind. Without a template kubectl prints a
    // table or a whole object, not the lone value that Prints::Value expects.
    for (QStringView word : c.words)
        secret = secret || word == u"secret" || word == u"secrets" || word.startsWith(u"secret/");
    return valueIf((secret && c.templated) || (c.word(0) == u"create" && c.word(1) == u"token"));
}

Prints awsPrints(const Said &c)
{
    const QStringView w0 = c.word(0), w1 = c.word(1);
    // get-login-password prints the bare password whatever the format. The other two answer in
    // JSON by default, and print a lone value only with text output.
    return valueIf(((w0 == u"ecr" || w0 == u"ecr-public") && w1 == u"get-login-password")
        || (((w0 == u"codeartifact" && w1 == u"get-authorization-token")
                || (w0 == u"secretsmanager" && w1 == u"get-secret-value"))
            && c.words.contains(u"text")));
}

Prints gcloudPrints(const Said &c)
{
    // The token subcommand may stand deeper, as in "auth application-default print-access-token",
    // so it is looked for among all the words.
    return valueIf(
        (c.word(0) == u"auth" && (c.words.contains(u"print-access-token") || c.words.contains(u"print-identity-token")))
        || (c.word(0) == u"secrets" && c.word(1) == u"versions" && c.word(2) == u"access"));
}

Prints azPrints(const Said &c)
{
    return valueIf(((c.word(0) == u"keyvault" && c.word(1) == u"secret" && c.word(2) == u"show")
                       || (c.word(0) == u"account" && c.word(1) == u"get-access-token"))
        && c.words.contains(u"tsv"));
}

// One credential file among the arguments is enough. Lines, unlike Value, lets the reader take
// several lines of output, one secret on each.
Prints filePrints(const Said &c)
{
    for (QStringView word : c.words) {
        if (OutputReader::namesACredentialFile(word))
            return Prints::Lines;
    }
    return Prints::Nothing;
}

Prints echoPrints(const Said &c)
{
    // echo $RAILS_MASTER_KEY, echo "${API_TOKEN}": the secret a variable named for it holds.
    bool value = false;
    for (QStringView word : c.words) {
        // Only a word that begins with the variable counts; in "Token:$API_TOKEN" other text comes
        // first and the word is passed over.
        if (!word.startsWith(u'$'))
            continue;
        word = word.sliced(1);
        // "${API_TOKEN}" loses its $ above and its braces here, leaving API_TOKEN. Both braces are
        // tested, so the length given to sliced() is never negative.
        if (word.startsWith(u'{') && word.endsWith(u'}'))
            word = word.sliced(1, word.size() - 2);
        value = value || classifyName(word, false).strength == Strength::Strong;
    }
    return valueIf(value);
}

struct ReadCommand {
    QStringView name; // its length counted once, not at every comparison
    // A plain function pointer, so the table's lambdas must capture nothing.
    Prints (*prints)(const Said &);
};

// The commands read here, by the names they are run by, and what each prints.
constexpr ReadCommand kReadCommands[] = {
    {u"pass", passPrints},
    {u"gopass", passPrints},
    {u"vault",
        [](const Said &c) {
            return valueIf(c.has({u"-field", u"--field"}) || (c.word(0) == u"print" && c.word(1) == u"token"));
        }},
    {u"secret-tool", [](const Said &c) { return valueIf(c.word(0) == u"lookup"); }},
    {u"kubectl", kubectlPrints},
    {u"oc", kubectlPrints},
    {u"heroku", [](const Said &c) { return valueIf(c.word(0) == u"auth:token" || c.word(0) == u"config:get"); }},
    {u"gh", [](const Said &c) { return valueIf(c.word(0) == u"auth" && c.word(1) == u"token"); }},
    {u"op",
        [](const Said &c) {
            return valueIf(
                c.word(0) == u"read" || (c.word(0) == u"item" && c.word(1) == u"get" && c.has({u"--fields"})));
        }},
    {u"bw",
        [](const Said &c) {
            return valueIf(c.word(0) == u"get" && isOneOf(c.word(1), {u"password", u"totp", u"notes"}));
        }},
    {u"lpass", [](const Said &c) { return valueIf(c.word(0) == u"show" && c.has({u"--password"})); }},
    {u"rbw", [](const Said &c) { return valueIf(c.word(0) == u"get"); }},
    {u"aws", awsPrints},
    {u"gcloud", gcloudPrints},
    {u"az", azPrints},
    {u"doppler",
        [](const Said &c) {
            return valueIf(c.word(0) == u"secrets" && c.word(1) == u"get" && c.has({u"--plain"}));
        }},
    {u"openssl", [](const Said &c) { return valueIf(c.word(0) == u"rand"); }},
    {u"pwgen", [](const Said &) { return Prints::Value; }},
    {u"keepassxc-cli",
        [](const Said &c) { return valueIf(c.word(0) == u"show" && c.has({u"-s", u"--show-protected"})); }},
    {u"systemd-creds", [](const Said &c) { return valueIf(c.word(0) == u"decrypt" || c.word(0) == u"cat"); }},
    {u"wg",
        [](const Said &c) {
            // "wg show wg0 private-key" has the interface between the two words, so the last is
            // not tied to a position.
            return valueIf(c.word(0) == u"genkey" || c.word(0) == u"genpsk"
                || (c.word(0) == u"show" && c.words.contains(u"private-key")));
        }},
    {u"rails", [](const Said &c) { return valueIf(c.word(0) == u"secret"); }},
    {u"rake", [](const Said &c) { return valueIf(c.word(0) == u"secret"); }},
    {u"printenv",
        [](const Said &c) {
            // Without a name printenv lists the whole environment as NAME=value lines, which is no
            // lone value.
            return valueIf(!c.word(0).isEmpty() && classifyName(c.word(0), false).strength == Strength::Strong);
        }},
    {u"cat", filePrints},
    {u"head", filePrints},
    {u"tail", filePrints},
    {u"bat", filePrints},
    {u"less", filePrints},
    {u"more", filePrints},
    {u"nmcli",
        [](const Said &c) {
            // nmcli -s -g 802-11-wireless-security.psk connection show NAME: the secret alone.
            bool secretField = false;
            for (QStringView word : c.words)
                secretField = secretField || word.endsWith(u".psk") || word.contains(u"password")
                    || word.contains(u"wep-key") || word.endsWith(u".secret");
            // nmcli hides secrets unless -s is given, and -g prints the values without their
            // labels: both are needed for a lone value.
            return valueIf(secretField && c.has({u"-s", u"--show-secrets"}) && c.has({u"-g", u"--get-values"}));
        }},
    {u"security",
        [](const Said &c) {
            return valueIf((c.word(0) == u"find-generic-password" || c.word(0) == u"find-internet-password")
                && c.has({u"-w"}));
        }},
    {u"sops",
        [](const Said &c) {
            // --extract '["database"]["password"]': the value its last key names.
            bool secret = false;
            for (QStringView word : c.words) {
                // For ["database"]["password"] the last bracket is at 12; what follows it, less
                // the closing bracket, is "password" in quotes, which are then cut off. An index
                // such as [0] has no quotes and is classified as it stands.
                const qsizetype open = word.lastIndexOf(u'[');
                if (open < 0 || !word.endsWith(u']'))
                    continue;
                QStringView key = word.sliced(open + 1).chopped(1);
                if (key.size() >= 2 && (key.front() == u'"' || key.front() == u'\''))
                    key = key.sliced(1, key.size() - 2);
                secret = secret || classifyName(key, false).strength == Strength::Strong;
            }
            return valueIf(secret && c.has({u"-d", u"--decrypt"}) && c.has({u"--extract"}));
        }},
    {u"netsh",
        [](const Said &c) {
            // The key is printed among a profile's other settings, so it has to be found by its
            // label.
            return c.words.contains(u"wlan") && c.words.contains(u"key=clear") ? Prints::Labelled : Prints::Nothing;
        }},
    {u"elasticsearch-reset-password", [](const Said &) { return Prints::Labelled; }},
    {u"elasticsearch-setup-passwords", [](const Said &) { return Prints::Labelled; }},
    {u"opensearch-reset-password", [](const Said &) { return Prints::Labelled; }},
    {u"echo", echoPrints},
    {u"printf", echoPrints},
};

// Most words start with a letter no command of the list starts with: those are not looked up.
const ReadCommand *readCommand(QStringView name)
{
    // Built once, on the first call. A name added to the table must start with an ASCII character:
    // set() throws for a position of 128 or more.
    static const std::bitset<128> initials = [] {
        std::bitset<128> set;
        for (const ReadCommand &command : kReadCommands)
            set.set(command.name.front().unicode());
        return set;
    }();
    // The name must not be empty, since its first character is read unchecked; command() tests the
    // length before it asks.
    const char16_t first = name.front().unicode();
    // The range is tested first because test() throws outside it; a word with a non-ASCII initial
    // is simply not found.
    if (first >= initials.size() || !initials.test(first))
        return nullptr;
    for (const ReadCommand &command : kReadCommands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

} // namespace

// count is the number of arguments before the first separator and must not exceed the list's size.
// What follows a pipe belongs to another command.
OutputReader::Prints OutputReader::prints(QStringView name, const QList<Argument> &args, qsizetype count)
{
    const ReadCommand *command = readCommand(name);
    if (!command)
        return Prints::Nothing;
    Said said;
    for (qsizetype a = 0; a < count; ++a) {
        QStringView text = args[a].text;
        // A word that is only a quote mark keeps it, so the text never becomes empty here.
        while (text.size() > 1 && (text.back() == u'\'' || text.back() == u'"'))
            text.chop(1); // the end of a quoted command run elsewhere (ssh host 'cat x')
        // A lone "-", the usual sign for standard input, counts as a word.
        if (text.size() > 1 && text.front() == u'-')
            said.options.append(text);
        else
            said.words.append(text);
        // Tested on options and words alike, since "-o jsonpath=..." puts the template in an
        // argument of its own.
        said.templated = said.templated || text.contains(u"jsonpath") || text.contains(u"go-template");
    }
    return command->prints(said);
}

bool OutputReader::namesACredentialFile(QStringView path)
{
    if (path.contains(u"/secrets/"))
        return true; // a container's mounted secrets
    // Without a slash lastIndexOf gives -1 and the whole path is the base. A path ending in a
    // slash leaves it empty and is refused below.
    QStringView base = path.sliced(path.lastIndexOf(u'/') + 1);
    // Leading dots go first, so that ".token" is judged as the name token and not as an extension
    // without a name.
    while (base.startsWith(u'.'))
        base = base.sliced(1);
    if (base.isEmpty() || base.size() > 64)
        return false;
    QString name = base.toString();
    // A name without an extension skips this and is judged whole.
    if (const qsizetype dot = base.lastIndexOf(u'.'); dot > 0) {
        const QStringView extension = base.sliced(dot + 1);
        if (!isOneOf(extension, {u"txt", u"key", u"pass", u"password", u"token", u"secret", u"auth", u"cred"}))
            return false; // a certificate, a public key, a configuration file: read by their formats
        name = base.first(dot).toString();
        if (extension == u"key")
            name += QStringLiteral("_key"); // master.key
    }
    // The plural is tried only when the full name says nothing, so a name that is already known
    // keeps its own strength.
    Name kind = classifyName(name, false);
    if (kind.strength == Strength::None && name.endsWith(u's'))
        kind = classifyName(QStringView(name).chopped(1), false); // passwords.txt, tokens.txt
    // Looser than for variables, where only Strong counts: a Weak file name is enough unless
    // bareKey is set.
    return kind.strength == Strength::Strong || (kind.strength == Strength::Weak && !kind.bareKey);
}

// Shares its lookup with prints(), so a command added to the table is accepted by both.
bool output::isReadCommand(QStringView name)
{
    return readCommand(name) != nullptr;
}

} // namespace kestrune::SecretScan

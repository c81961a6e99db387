#pragma once

#include "core/SecretScanReader.h"

// The readers of command lines: the arguments of the commands that take a password in their
// own way, each read by its command's reader (SecretScanCommandLineReader.cpp).
namespace kestrune::SecretScan {

class CommandLineReader : public ScanReader {
public:
    explicit CommandLineReader(ScanState &state)
        : ScanReader(state)
    {
    }

    // sshpass -p, mysql -pPASSWORD, redis-cli -a, curl -u user:password, docker/podman/helm/az
    // login -p, mongosh -p, ldapsearch -w, htpasswd -b's password, sqlcmd -P, aws configure set,
    // lftp -u user,password, mc alias set's secret key, nmcli's Wi-Fi secrets, curl's cookies,
    // mosquitto's -P, rabbitmqctl's users' passwords, ssh-keygen's and keytool's passphrases,
    // zip's and 7z's passwords: `name` is the
    // word read, `j` where it ends.
    void command(QStringView name, qsizetype j);
    // Exactly the name of a command read here: a label before it ("sshpass: sshpass -p ...")
    // is no field whose value it is.
    static bool isCommandName(QStringView word);

private:
    std::array<ScanMemo, 8> m_argumentMemo; // proseWordEnd, by a command's argument

    // Whether the field pass starts a command in [b, e): that command reads its own arguments,
    // so that no text is read by two commands.
    bool startsCommand(qsizetype b, qsizetype e) const;
    // The values of name=value; name2=value2, as curl's -b gives cookies.
    void cookieValues(qsizetype b, qsizetype e);
    // The password after the first `separator` of user<separator>password.
    void userPassword(qsizetype b, qsizetype e, char16_t separator);
};

} // namespace kestrune::SecretScan

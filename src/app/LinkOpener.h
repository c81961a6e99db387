#pragma once

#include <QObject>
#include <QUrl>
#include <functional>

namespace kestrune {

// Opens the links of an answer by LinkPolicy: web and mail addresses at once, a local file
// only after the user has seen its path and confirmed, anything else never. The desktop
// opener is injectable so tests see what would open without starting a program.
class LinkOpener : public QObject {
    Q_OBJECT
public:
    using Opener = std::function<void(const QUrl &)>;

    explicit LinkOpener(QObject *parent = nullptr); // opens through the desktop
    explicit LinkOpener(Opener opener, QObject *parent = nullptr);

    // Returns true when the address was opened; a local file asks first (confirmationRequested).
    Q_INVOKABLE bool activate(const QString &address);
    // The user's answer to confirmationRequested.
    Q_INVOKABLE void confirm(const QString &address);

Q_SIGNALS:
    // The view asks "Open this file?" showing `path`, then calls confirm() on yes.
    void confirmationRequested(const QString &address, const QString &path);

private:
    Opener m_open;
    QString m_awaiting; // the one file address the user was asked about
};

} // namespace kestrune

#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

class QSettings;

namespace kestrune {

// The user-defaults store: ~/.config/Kestrune/Kestrune.conf. Every read goes to the store
// afresh, so a change applies at the next use without a restart. Tests point it at a
// temporary file with useStore().
class UserSettings : public QObject {
    Q_OBJECT
public:
    static UserSettings &instance();
    // Redirects the store (tests); an empty path restores the user's own file.
    static void useStore(const QString &iniPath);
    static QString storePath();
    // Removes what a process killed while it wrote the store left beside it: the store's
    // temporary copies and its lock. Done at launch, never while another process writes it.
    static void sweepLeftovers();
    // Why the store's file is not read and written as it is, in the user's words; empty when it
    // is. Only a regular file of the user's is: one reached through a link is read and not
    // written, anything else (a named pipe, a device, a folder, another user's file) neither,
    // and the settings are kept for the run.
    static QString storeRefusal();
    static QString describeRefusal(const QString &path, const QString &why, bool read);

    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    bool contains(const QString &key) const;
    // Both check that the store reached its file; a refused write is logged and announced by
    // writeFailed().
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // The sentence of the last write that did not reach the file; empty once one does again.
    QString lastWriteError() const;

    QString string(const QString &key, const QString &fallback = {}) const;
    // Text stored under `key`, or nothing when the key is absent (an empty text stays empty).
    std::optional<QString> optionalString(const QString &key) const;
    bool boolean(const QString &key, bool fallback) const;
    qint64 integer(const QString &key, qint64 fallback) const;
    QStringList stringList(const QString &key) const;

Q_SIGNALS:
    void changed(const QString &key);
    // A change of `key` could not be written to the file; `message` says where and why.
    void writeFailed(const QString &key, const QString &message);
    // A write reached the file again after one that did not.
    void writeRecovered();

private:
    UserSettings() = default;
    void change(const QString &key, const std::function<void(QSettings &)> &inStore,
        const std::function<void(QVariantMap &)> &inMemory);
    void noteWrite(const QString &key, int status);
    void noteRefusedWrite(const QString &key, const QString &path, const QString &why);
};

} // namespace kestrune

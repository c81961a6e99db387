#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace kestrune {

// Base of every typed error the services throw; what() is the user-visible text.
class KestruneError : public std::exception {
public:
    explicit KestruneError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const char *what() const noexcept override { return m_utf8.constData(); }
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The text of any exception, for logs and result texts.
QString describeException(const std::exception_ptr &error);

} // namespace kestrune

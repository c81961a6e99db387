#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrune {

// The line an empty chat greets the user with: suited to the hour, with the user's name from
// the "- name:" line of memory.md when there is one, else from the newest user memory that has
// such a line (where launching moves memory.md's profile). The file, the clock and the random
// choice are injectable so that every branch can be tested.
class GreetingProvider {
public:
    using Clock = std::function<QDateTime()>;
    using Chooser = std::function<qsizetype(qsizetype count)>; // an index below count

    GreetingProvider(); // memory.md in the application-support folder, the local clock, the system's randomness
    GreetingProvider(QString memoryPath, Clock clock, Chooser choose);

    QString greeting() const;
    std::optional<QString> userName() const;
    static QStringList timeOfDayGreeting(const std::optional<QString> &name, int hour);

private:
    QString m_memoryPath;
    Clock m_clock;
    Chooser m_choose;
};

} // namespace kestrune

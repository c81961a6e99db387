#pragma once

#include <QList>
#include <QStringView>

#include <initializer_list>

// The words of a command line as the readers of what commands print look at them
// (SecretScanOutputReader.cpp, SecretScanOutputCommands.cpp).
namespace kestrune::SecretScan::output {

using Arguments = QList<QStringView>;

inline bool isOneOf(QStringView word, std::initializer_list<const char16_t *> words)
{
    for (const char16_t *candidate : words) {
        if (word == QStringView(candidate))
            return true;
    }
    return false;
}

// -x, --name, or --name=value among `options`.
inline bool hasOption(const Arguments &options, std::initializer_list<const char16_t *> names)
{
    for (QStringView option : options) {
        for (const char16_t *name : names) {
            if (option == QStringView(name) || (option.startsWith(QStringView(name)) && option.size() > 2
                                                   && option[QStringView(name).size()] == u'='))
                return true;
        }
    }
    return false;
}

inline QStringView wordAt(const Arguments &words, qsizetype index)
{
    return index < words.size() ? words[index] : QStringView();
}

// Whether `name` is a command whose output is read (SecretScanOutputCommands.cpp).
bool isReadCommand(QStringView name);

} // namespace kestrune::SecretScan::output

#pragma once

#include "core/KestruneError.h"

namespace kestrune {

// A database failure: the SQLite result code and the message. Rows that cannot be decoded
// fail with SQLite's generic code 1.
class DatabaseError : public KestruneError {
public:
    DatabaseError(int code, QString message) : KestruneError(std::move(message)), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

} // namespace kestrune

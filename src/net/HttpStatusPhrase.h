#pragma once

#include <QString>

namespace kestrune {

// The standard phrase of an HTTP status code in lower case ("not found" for 404), for error
// texts of servers whose refused reply carries no message of its own. Codes without a
// standard phrase give one for their class ("client error", "server error", …).
QString httpStatusPhrase(int statusCode);

} // namespace kestrune

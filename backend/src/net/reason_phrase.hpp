#pragma once
// Our own table of the standard HTTP reason phrases: a failing status is described by its code
// and the standard phrase, never by what the server wrote after the code.
#include <string>
#include <string_view>

namespace orvalin {

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reason_phrase(long status);

// "404 Not Found", "599 <unknown status code>".
std::string status_with_phrase(long status);

}  // namespace orvalin

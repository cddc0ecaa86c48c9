#pragma once
// GlobalsNy's blocking HTTP requests. Each runs one request on a thread of its own and waits in a
// modal, invisible wait window (the event loop keeps running) until the answer is in or timeout
// seconds have passed; the wait always lasts at least one second. The answer is the body whatever
// the HTTP status; "" after an error, an empty body or a time-out.

#include "PosixFile.h"

#include <cstdint>
#include <string>

namespace GlobalsNy {

std::string HttpGet(const std::string& url, int64_t timeout);
// The same GET in file mode: the body is written to file as it arrives instead of being returned
// (an invalid file drops it). Gives the body's length once the whole answer is in, -1 after an
// error (a cut, a full disk, a body past the download cap) or a time-out.
int64_t HttpGetToFile(const std::string& url, Posix::UniqueFd file, int64_t timeout);
// A form POST of formData (sent as its UTF-8 bytes, nothing escaped).
std::string HttpPostNew(const std::string& url, const std::string& formData, int64_t timeout);
std::string HttpPost(const std::string& url, const std::string& formData, int64_t timeout);
// Appends name=value to a form body, joined by "&"; names and values go in as they stand.
void PostDataAppend(std::string& data, const std::string& name, const std::string& value);

}  // namespace GlobalsNy

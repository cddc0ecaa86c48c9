#pragma once
// The socket of one blocking request: collects the answer in its properties for the wait window and
// the request routine to read. Its events run on the main thread.

#include "HTTPSocket.h"

#include <cstdint>
#include <string>

class TNyHttp : public HTTPSocket {
public:
  // The body's bytes; "" for an empty body or after an error; "Exception" when taking the body over
  // failed; in file mode after an error "Error=<number>,Message=<text>".
  std::string fResponse;
  bool fDone = false;  // an answer or an error has arrived
  // File mode: the body went to the file the thread handed over as it arrived (the platform socket
  // writes it); fFileLen is its length once the whole answer is in.
  bool fFileDownload = false;
  int64_t fFileLen = 0;

protected:
  void Event_PageReceived(const std::string& URL, int64_t HTTPStatus, std::string content) override;
  void Event_Error(const RuntimeException& error) override;
};

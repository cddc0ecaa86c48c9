#include "TNyHttp.h"

void TNyHttp::Event_PageReceived(const std::string&, int64_t, std::string content) {
  // The status is not read: an error page's body is an answer like any other.
  if (fFileDownload) {
    // The body is already in the file: written piece by piece while it arrived, never held here.
    fFileLen = BodyLength();
    fDone = true;
    return;
  }
  try {
    if (content.empty()) {
      fResponse = "";
    } else {
      fResponse = std::move(content);  // the body itself, not a copy
    }
  } catch (...) {
    fResponse = "Exception";
  }
  fDone = true;
}

void TNyHttp::Event_Error(const RuntimeException& error) {
  if (fFileDownload) {
    fResponse = "Error=" + std::to_string(error.ErrorNumber) + ",Message=" + error.Message;
  } else {
    fResponse = "";
  }
  fDone = true;
}

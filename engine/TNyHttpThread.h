#pragma once
// The request thread: its run creates the socket, sets up a GET (or, with a form body, a POST) and
// sends it. The socket then works on by itself.
//
// Hand-over: the caller waits for the run to end (Wait) before it takes fNyHttp, so the socket
// exists and is fully set up when the wait window gets it. The run only sends; it never waits for
// the answer, so this wait is short.

#include "PosixFile.h"
#include "TNyHttp.h"
#include "Thread.h"

#include <memory>
#include <string>

class TNyHttpThread : public Thread {
public:
  ~TNyHttpThread() override { Wait(); }

  // Shared with the wait window; it lives as long as either holds it. Release it on the main thread.
  std::shared_ptr<TNyHttp> fNyHttp;
  std::string fURL;
  std::string fPost;  // the form body; "" for a GET
  // File mode: the open file that receives the body as it arrives, handed to the socket by the run
  // (invalid: the body is counted and dropped). Nothing is made or removed here.
  Posix::UniqueFd fFile;
  bool fFileDownload = false;

protected:
  void Event_Run() override;
};

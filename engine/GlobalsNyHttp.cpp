#include "GlobalsNyHttp.h"

#include "THttpProgress.h"
#include "TNyHttpThread.h"

namespace {

// Runs the request the thread is set up for and waits for its answer, or for the time-out. A
// request still out is cancelled when the thread and the window let go of its socket.
void RunAndWait(TNyHttpThread& thread, int64_t timeout) {
  thread.Priority = 100;
  thread.Run();
  // The run makes the socket; it must be there, fully set up, before the wait window takes it.
  thread.Wait();
  if (!thread.fNyHttp) return;

  THttpProgress progress;
  progress.SetWidth(0);
  progress.SetHeight(0);
  progress.SetTop(-100);
  progress.SetLeft(-100);
  progress.fSecond = 0;
  progress.fTimeout = timeout;
  progress.fNyHttp = thread.fNyHttp;
  progress.ShowModal();
}

std::string Request(const std::string& url, const std::string& post, int64_t timeout) {
  TNyHttpThread thread;
  thread.fURL = url;
  thread.fPost = post;
  RunAndWait(thread, timeout);
  if (!thread.fNyHttp) return "";
  // Nobody reads the socket after this, so the body moves out instead of being copied.
  return std::move(thread.fNyHttp->fResponse);
}

}  // namespace

namespace GlobalsNy {

std::string HttpGet(const std::string& url, int64_t timeout) { return Request(url, "", timeout); }

int64_t HttpGetToFile(const std::string& url, Posix::UniqueFd file, int64_t timeout) {
  TNyHttpThread thread;
  thread.fURL = url;
  thread.fFileDownload = true;
  thread.fFile = std::move(file);
  RunAndWait(thread, timeout);
  const TNyHttp* socket = thread.fNyHttp.get();
  // File mode leaves fResponse "" after a whole answer and "Error=..." after a failure.
  bool whole = socket && socket->fDone && socket->fResponse.empty();
  return whole ? socket->fFileLen : -1;
}

std::string HttpPostNew(const std::string& url, const std::string& formData, int64_t timeout) {
  return Request(url, formData, timeout);
}

std::string HttpPost(const std::string& url, const std::string& formData, int64_t timeout) {
  return HttpPostNew(url, formData, timeout);
}

void PostDataAppend(std::string& data, const std::string& name, const std::string& value) {
  if (data.empty()) {
    data = name + "=" + value;
  } else {
    data = data + "&" + name + "=" + value;
  }
}

}  // namespace GlobalsNy

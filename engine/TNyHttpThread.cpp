#include "TNyHttpThread.h"

void TNyHttpThread::Event_Run() {
  auto socket = std::make_shared<TNyHttp>();
  fNyHttp = socket;
  socket->fDone = false;
  socket->fFileDownload = fFileDownload;
  socket->fResponse = "";
  // Text is UTF-8 throughout, so the URL and the form body go out as their bytes stand.
  if (!fPost.empty()) {
    socket->SetRequestContent(fPost, "application/x-www-form-urlencoded");
    socket->RequestHeader("User-Agent", "Nerethix");
    socket->Send("POST", fURL);
  } else if (fFileDownload) {
    socket->RequestHeader("User-Agent", "Nerethix");
    socket->Send("GET", fURL, std::move(fFile));
  } else {
    socket->RequestHeader("User-Agent", "Nerethix");
    socket->Send("GET", fURL);
  }
}

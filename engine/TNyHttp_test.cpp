#include "TNyHttpThread.h"
#include "TempFolder.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace

// Many requests started at once: every run has made and sent its socket by the time the caller
// takes it, and every socket gets its own answer.
TEST(TNyHttpThread, SocketExistsWhenTheCallerTakesItAcrossManyRequests) {
  TestHttpServer server;
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) {
    TestHttpServer::Answer a;
    a.body = "answer " + std::to_string(i);
    server.SetAnswer("/r" + std::to_string(i), a);
  }
  std::vector<std::unique_ptr<TNyHttpThread>> threads;
  std::vector<std::shared_ptr<TNyHttp>> sockets;
  for (int i = 0; i < kCount; ++i) {
    auto t = std::make_unique<TNyHttpThread>();
    t->fURL = server.Url("/r" + std::to_string(i));
    t->Priority = 100;
    t->Run();
    t->Wait();
    ASSERT_NE(t->fNyHttp, nullptr) << "request " << i;
    EXPECT_FALSE(t->fNyHttp->fDone);
    EXPECT_EQ(t->fNyHttp->fResponse, "");
    sockets.push_back(t->fNyHttp);
    threads.push_back(std::move(t));
  }
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& s : sockets)
      if (!s->fDone) return false;
    return true;
  }));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(sockets[i]->fResponse, "answer " + std::to_string(i));
}

TEST(TNyHttp, ErrorsAndEmptyBodiesGiveAnEmptyResponse) {
  TestHttpServer server;
  TestHttpServer::Answer empty;
  server.SetAnswer("/empty", empty);
  for (std::string url : {server.Url("/empty"), RefusedUrl()}) {
    SCOPED_TRACE(url);
    TNyHttpThread t;
    t.fURL = url;
    t.Run();
    t.Wait();
    ASSERT_TRUE(PumpUntil([&] { return t.fNyHttp->fDone; }));
    EXPECT_EQ(t.fNyHttp->fResponse, "");
  }
}

// File mode: the socket writes the body through the descriptor the thread hands over; the file
// holds it whole when the answer is in, and an error is recorded with its number and text.
TEST(TNyHttp, FileModeWritesTheBodyOrRecordsTheError) {
  TestHttpServer server;
  TestHttpServer::Answer a;
  a.body = std::string("zip\0bytes", 9);
  server.SetAnswer("/file", a);
  TempFolder tmp;
  std::string path = tmp / "download.bin";
  {
    TNyHttpThread t;
    t.fURL = server.Url("/file");
    t.fFileDownload = true;
    t.fFile = Posix::Open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    t.Run();
    t.Wait();
    EXPECT_FALSE(t.fFile.Valid()) << "the socket owns the descriptor now";
    ASSERT_TRUE(PumpUntil([&] { return t.fNyHttp->fDone; }));
    EXPECT_EQ(t.fNyHttp->fFileLen, 9);
    EXPECT_EQ(t.fNyHttp->fResponse, "");
    EXPECT_EQ(TempFolder::ReadFile(path), a.body);
  }
  TNyHttpThread t;
  t.fURL = RefusedUrl();
  t.fFileDownload = true;
  t.fFile = Posix::Open(tmp / "refused.bin", O_WRONLY | O_CREAT | O_EXCL, 0600);
  t.Run();
  t.Wait();
  ASSERT_TRUE(PumpUntil([&] { return t.fNyHttp->fDone; }));
  EXPECT_EQ(t.fNyHttp->fResponse.rfind("Error=7,Message=", 0), 0u) << t.fNyHttp->fResponse;
  EXPECT_EQ(TempFolder::ReadFile(tmp / "refused.bin"), "");
}

/*
 * Tests a socket class that sends HTTP requests off the main thread and reports each answer or
 * failure back through virtual callbacks. A recording subclass counts callbacks and keeps the last
 * status, body, URL and error number. It also notes whether every callback ran on the main thread.
 * Each test points sockets at a local test server and pumps the main event loop until the socket
 * has reported, then checks what was recorded. Some tests change process-wide state (trusted
 * certificates, answer and download caps) and set it back afterwards. Small tests of the thread
 * and timer wrappers follow at the end.
 */
#include "HTTPSocket.h"
#include "PlatformSettings.h"
#include "TempFolder.h"
#include "TestHttpServer.h"
#include "Thread.h"
#include "Timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Runs the main thread's event loop until done() or ms milliseconds have passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // done() is checked once more after the loop, so a condition met during the last pass still
  // counts even when the time ran out.
  return done();
}

// Any number of callbacks may arrive; events counts them so tests can demand exactly one answer or
// error per request.
class RecordingSocket : public HTTPSocket {
public:
  int events = 0;
  bool onMainThread = true;
  bool error = false;
  int64_t status = 0;
  int64_t errorNumber = 0;
  std::string content;
  std::string url;

protected:
  void Event_PageReceived(const std::string& u, int64_t s, std::string c) override {
    Note();
    url = u;
    status = s;
    content = std::move(c);
  }
  void Event_Error(const RuntimeException& e) override {
    Note();
    error = true;
    errorNumber = e.ErrorNumber;
  }

private:
  void Note() {
    ++events;
    // The AND keeps the flag false once any callback has run on another thread, even if later
    // callbacks run on the main one.
    onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
  }
};

// Fills only status and body; mode, headers and length announcement keep the Answer defaults.
TestHttpServer::Answer Body(int status, std::string body) {
  TestHttpServer::Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

}  // namespace

TEST(HTTPSocket, AnswersArriveOnTheMainThreadWithBodyAndStatus) {
  TestHttpServer server;
  struct Case {
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"/ok", 200, "hello"},
      {"/missing", 404, "<html>gone</html>"},
      {"/empty", 200, ""},
      {"/binary", 500, std::string("\0\x01\xff\r\n", 5)},
  };
  // Each case gets a fresh socket. The empty body must still raise a page event, and the binary
  // body holds a NUL, 0xff, CR and LF that must come back byte for byte.
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.SetAnswer(c.path, Body(c.status, c.body));
    RecordingSocket s;
    s.RequestHeader("User-Agent", "Test");
    s.Send("GET", server.Url(c.path));
    ASSERT_TRUE(PumpUntil([&] { return s.events > 0; }));
    EXPECT_FALSE(s.error);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.content, c.body);
    EXPECT_EQ(s.url, server.Url(c.path));
    EXPECT_TRUE(s.onMainThread);
    // This extra 30 ms pump gives a stray second callback time to arrive, so the count check below
    // catches duplicates.
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(s.events, 1);
  }
}

TEST(HTTPSocket, SendsMethodHeadersAndContentAsSet) {
  TestHttpServer server;
  server.SetAnswer("/form", Body(200, "done"));
  RecordingSocket s;
  s.RequestHeader("User-Agent", "Agent");
  // The body holds UTF-8 bytes, which must reach the server unchanged along with the content type
  // given here.
  s.SetRequestContent("a=1&b=\xc3\xa9", "application/x-www-form-urlencoded");
  s.Send("POST", server.Url("/form"));
  ASSERT_TRUE(PumpUntil([&] { return s.events > 0; }));
  ASSERT_EQ(server.Requests().size(), 1u);
  auto r = server.Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/form");
  EXPECT_EQ(r.body, "a=1&b=\xc3\xa9");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("User-Agent"), "Agent");
  // A header set once must go out once, and no Expect header may be added to the POST.
  EXPECT_EQ(r.HeaderCount("User-Agent"), 1);
  EXPECT_EQ(r.Header("Expect"), "");
  EXPECT_EQ(s.content, "done");
}

TEST(HTTPSocket, FailuresArriveAsErrorEvents) {
  TestHttpServer server;
  TestHttpServer::Answer cut = Body(200, std::string(1000, 'x'));
  cut.mode = TestHttpServer::Mode::CloseMidBody;
  cut.bytes = 10;
  server.SetAnswer("/cut", cut);
  TestHttpServer::Answer silent;
  silent.mode = TestHttpServer::Mode::CloseAtOnce;
  server.SetAnswer("/silent", silent);
  // Five URLs: a refused connection, a body cut short, a connection closed with no answer, a file
  // URL and a malformed one. Each must end in one error event with a nonzero error number.
  for (std::string url : {RefusedUrl(), server.Url("/cut"), server.Url("/silent"), std::string("file:///etc/passwd"),
                          std::string("not a url")}) {
    SCOPED_TRACE(url);
    RecordingSocket s;
    s.Send("GET", url);
    ASSERT_TRUE(PumpUntil([&] { return s.events > 0; }));
    EXPECT_TRUE(s.error);
    EXPECT_NE(s.errorNumber, 0);
    EXPECT_EQ(s.content, "");
    EXPECT_TRUE(s.onMainThread);
  }
}

TEST(HTTPSocket, HttpsWorksWithATrustedCertificateAndFailsWithout) {
  TestHttpServer server(true);
  server.SetAnswer("/secure", Body(200, "secret page"));
  {
    RecordingSocket s;
    s.Send("GET", server.Url("/secure"));
    ASSERT_TRUE(PumpUntil([&] { return s.events > 0; }));
    // The certificate is not yet trusted, so this first request must fail.
    EXPECT_TRUE(s.error) << "a certificate nobody vouches for must be refused";
  }
  HTTPSocket::SetTrustedCertificatesForTesting(TestHttpServer::CertificatePem());
  RecordingSocket s;
  s.Send("GET", server.Url("/secure"));
  // The result is kept so the trust setting is cleared before the assertion, which would otherwise
  // return early and leave it set for later tests.
  bool answered = PumpUntil([&] { return s.events > 0; });
  HTTPSocket::SetTrustedCertificatesForTesting("");
  ASSERT_TRUE(answered);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.content, "secret page");
}

// A socket dropped while its request is still out (the wait timed out) hears nothing more, and its
// worker gives up instead of waiting for a server that never answers.
TEST(HTTPSocket, DestroyedSocketIsNeverCalledBackAndItsWorkerEnds) {
  TestHttpServer server;
  TestHttpServer::Answer never;
  never.mode = TestHttpServer::Mode::NeverAnswer;
  server.SetAnswer("/never", never);
  server.SetAnswer("/fast", Body(200, "late answer"));

  auto s1 = std::make_unique<RecordingSocket>();
  s1->Send("GET", server.Url("/never"));
  // The request must reach the server before the socket goes, so the drop cancels a request that
  // is really pending.
  ASSERT_TRUE(server.WaitForRequests(1, 5000));
  s1.reset();

  // The answer is already queued for the main thread when the socket goes.
  auto s2 = std::make_unique<RecordingSocket>();
  s2->Send("GET", server.Url("/fast"));
  QElapsedTimer t;
  t.start();
  while (HTTPSocket::WorkersInFlight() > 0 && t.elapsed() < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(HTTPSocket::WorkersInFlight(), 0) << "a cancelled request must not wait for its server";
  s2.reset();
  // Pumping here delivers any callbacks still queued for the destroyed sockets, which must not
  // reach them.
  PumpUntil([] { return false; }, 100);
}

TEST(HTTPSocket, ASecondSendDropsTheFirstRequest) {
  TestHttpServer server;
  TestHttpServer::Answer slow = Body(200, "first");
  // The first answer is dripped out slowly, so the second Send comes while the first request is
  // still being answered.
  slow.mode = TestHttpServer::Mode::Drip;
  slow.bytes = 1;
  slow.delayMs = 100;
  server.SetAnswer("/first", slow);
  server.SetAnswer("/second", Body(200, "second"));
  RecordingSocket s;
  s.Send("GET", server.Url("/first"));
  s.Send("GET", server.Url("/second"));
  ASSERT_TRUE(PumpUntil([&] { return s.events > 0; }));
  // Gives a late first answer time to arrive; the count must stay 1 and the content must be the
  // second answer's.
  PumpUntil([] { return false; }, 700);
  EXPECT_EQ(s.events, 1);
  EXPECT_EQ(s.content, "second");
}

TEST(HTTPSocket, ResponseHeadersOfTheLastAnswer) {
  TestHttpServer server;
  TestHttpServer::Answer a = Body(200, "x");
  a.headers = {{"X-Thing", "value 1"}};
  server.SetAnswer("/h", a);
  RecordingSocket s;
  s.Send("GET", server.Url("/h"));
  ASSERT_TRUE(PumpUntil([&] { return s.events > 0; }));
  // The lookup ignores case ("x-thing" finds X-Thing). Content-Length is "1" for the one-byte
  // body, and an absent header gives "".
  EXPECT_EQ(s.ResponseHeader("x-thing"), "value 1");
  EXPECT_EQ(s.ResponseHeader("Content-Length"), "1");
  EXPECT_EQ(s.ResponseHeader("Nope"), "");
}

namespace {
// Creates and sends its socket on its own thread; the destructor waits so the run ends before
// fSocket and fURL are destroyed.
class SendingThread : public Thread {
public:
  explicit SendingThread(std::string url) : fURL(std::move(url)) {}
  ~SendingThread() override { Wait(); }
  std::unique_ptr<RecordingSocket> fSocket;

protected:
  void Event_Run() override {
    fSocket = std::make_unique<RecordingSocket>();
    fSocket->Send("GET", fURL);
  }

private:
  std::string fURL;
};
}  // namespace

// Sockets made and sent on other threads still report on the main thread, each its own answer.
TEST(HTTPSocket, ManySocketsSentFromThreadsEachGetTheirAnswer) {
  TestHttpServer server;
  constexpr int kCount = 120;
  for (int i = 0; i < kCount; ++i) server.SetAnswer("/n" + std::to_string(i), Body(200, "body " + std::to_string(i)));
  std::vector<std::unique_ptr<SendingThread>> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.push_back(std::make_unique<SendingThread>(server.Url("/n" + std::to_string(i))));
    threads.back()->Run();
  }
  for (auto& t : threads) {
    // fSocket is written on the worker thread, so it is read only after Wait.
    t->Wait();
    ASSERT_NE(t->fSocket, nullptr);
  }
  // 120 requests from 120 threads; each socket must get its own numbered body, on the main thread,
  // within 20 s.
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& t : threads)
      if (t->fSocket->events == 0) return false;
    return true;
  }, 20000));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(threads[i]->fSocket->content, "body " + std::to_string(i));
    EXPECT_TRUE(threads[i]->fSocket->onMainThread);
  }
}

namespace {
// Records which thread ran it and sets value, then throws if fail is set; the Thread test checks
// that Wait still returns after a throw.
class FlagThread : public Thread {
public:
  ~FlagThread() override { Wait(); }
  std::thread::id ranOn;
  int value = 0;
  bool fail = false;

protected:
  void Event_Run() override {
    ranOn = std::this_thread::get_id();
    value = 42;
    if (fail) throw std::runtime_error("run failed");
  }
};
}  // namespace

// File mode: the body lands in the file whether or not its length is announced, memory answers
// keep their own cap, and the download cap holds for the file; an invalid descriptor counts the
// bytes it drops.
TEST(HTTPSocket, FileModeWritesTheBodyAsItArrivesUnderItsOwnCap) {
  TestHttpServer server;
  TempFolder tmp;
  std::string body(300000, '\0');
  // The bytes vary with position, so a misplaced or repeated chunk in the file shows up in the
  // comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 + i / 251);
  PlatformSettings::SetHttpMaxAnswerBytes(1000);  // far below the body: file mode is not held to it
  PlatformSettings::SetHttpMaxDownloadBytes(int64_t(body.size()));
  struct Case {
    const char* name;
    bool announce;
    bool withFile;
    size_t size;
    bool whole;
  } cases[] = {
      {"announced", true, true, body.size(), true},
      {"unannounced", false, true, body.size(), true},
      {"dropped", false, false, body.size(), true},
      {"announced past the download cap", true, true, body.size() + 1, false},
      {"unannounced past the download cap", false, true, body.size() + 1, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c.size is either the body's size or one byte more; the extra 'x' puts the answer one byte
    // past the download cap, so an error is expected.
    TestHttpServer::Answer a = Body(200, body + std::string(c.size - body.size(), 'x'));
    a.announceLength = c.announce;
    server.SetAnswer("/f", a);
    std::string path = tmp / (std::string(c.name) + ".bin");
    RecordingSocket socket;
    // O_EXCL needs a new file for each case, hence the case name in the path. The "dropped" case
    // passes an empty UniqueFd, yet BodyLength must still count the whole body.
    socket.Send("GET", server.Url("/f"), c.withFile ? Posix::Open(path, O_WRONLY | O_CREAT | O_EXCL, 0600) : Posix::UniqueFd());
    ASSERT_TRUE(PumpUntil([&] { return socket.events > 0; }));
    EXPECT_EQ(socket.error, !c.whole);
    // In file mode nothing is kept in memory, so the page content stays empty on success and on
    // error alike.
    EXPECT_EQ(socket.content, "");
    if (c.whole) {
      EXPECT_EQ(socket.BodyLength(), int64_t(body.size()));
    }
    if (c.whole && c.withFile) {
      EXPECT_TRUE(TempFolder::ReadFile(path) == body);
    }
  }
  PlatformSettings::Reset();
}

TEST(Thread, RunsOnItsOwnThreadAndWaitSeesWhatItWrote) {
  // Runs twice, once with a throwing run, to show the state returns to NotRunning and the object
  // can run again either way.
  for (bool fail : {false, true}) {
    FlagThread t;
    t.fail = fail;
    EXPECT_EQ(t.State(), Thread::NotRunning);
    t.Run();
    t.Wait();
    EXPECT_EQ(t.value, 42);
    EXPECT_NE(t.ranOn, std::this_thread::get_id());
    EXPECT_EQ(t.State(), Thread::NotRunning);
    t.value = 0;
    t.Run();  // a thread object can run again after its run ended
    t.Wait();
    EXPECT_EQ(t.value, 42);
  }
}

TEST(Timer, MultipleRepeatsSingleFiresOnceOffStops) {
  Timer multiple("Repeat");
  int fired = 0;
  multiple.Action = [&](Timer& t) {
    // The repeating timer turns itself off from inside its own action on the third firing, so 300
    // ms at a 10 ms period must still leave exactly 3.
    if (++fired == 3) t.SetMode(Timer::ModeOff);
  };
  multiple.SetPeriod(10);
  multiple.SetMode(Timer::ModeMultiple);
  EXPECT_EQ(multiple.Widget()->objectName(), "Repeat");

  Timer single;
  int once = 0;
  single.Action = [&](Timer&) { ++once; };
  single.SetPeriod(10);
  single.SetMode(Timer::ModeSingle);

  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(once, 1);
  // A single-shot timer fires once and then reports ModeOff by itself.
  EXPECT_EQ(single.Mode(), Timer::ModeOff);
}

/*
 * Runs GlobalsNy's blocking HTTP calls against a local TestHttpServer. Each test sets an answer
 * per path, makes the call, then checks the returned body and the requests the server recorded.
 * Real elapsed time pins which one-second timer action ends the wait, and Timer::ScopedSpeed
 * shortens those actions where only the result matters.
 */
#include "GlobalsNyHttp.h"
#include "HTTPSocket.h"
#include "ModalDriver.h"
#include "TestHttpServer.h"
#include "Timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Mode = TestHttpServer::Mode;

// The defaults give a plain, whole answer; bytes and delayMs only shape the modes that use them.
TestHttpServer::Answer Make(int status, std::string body, Mode mode = Mode::Normal, size_t bytes = 0, int delayMs = 0) {
  TestHttpServer::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.mode = mode;
  a.bytes = bytes;
  a.delayMs = delayMs;
  return a;
}

// Seconds a call took, measured on the real clock.
template <class F>
double Seconds(F&& f) {
  QElapsedTimer t;
  t.start();
  f();
  // Milliseconds turned into seconds, so 1500 ms reads as 1.5.
  return double(t.elapsed()) / 1000.0;
}

// The wait window is modal; the driver lets it close itself.
struct HttpGet : ::testing::Test {
  ModalDriver driver;
  HttpGet() { driver.Ignore("THttpProgress"); }
};

}  // namespace

TEST_F(HttpGet, SendsAPlainGetWithTheInstallersUserAgent) {
  TestHttpServer server;
  server.SetAnswer("/options/extra.zip", Make(200, "archive bytes"));
  // The query, with its already-escaped %20, has to reach the server unchanged (checked against
  // the target below).
  EXPECT_EQ(GlobalsNy::HttpGet(server.Url("/options/extra.zip?v=1&x=%20"), 10), "archive bytes");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/options/extra.zip?v=1&x=%20");
  EXPECT_EQ(r.Header("User-Agent"), "Nerethix");
  // A GET carries exactly one User-Agent and no Content-Type.
  EXPECT_EQ(r.HeaderCount("User-Agent"), 1);
  EXPECT_EQ(r.HeaderCount("Content-Type"), 0);
  EXPECT_EQ(r.body, "");
}

TEST_F(HttpGet, FormPostSendsTheBodyAsItStands) {
  TestHttpServer server;
  server.SetAnswer("/form", Make(200, "posted"));
  std::string form;
  GlobalsNy::PostDataAppend(form, "name", "J\xc3\xb6rg M\xc3\xbcller");
  GlobalsNy::PostDataAppend(form, "q", "a&b=c d");
  // Nothing is escaped, so the "&" and "=" inside the second value read as extra pairs in the
  // body.
  ASSERT_EQ(form, "name=J\xc3\xb6rg M\xc3\xbcller&q=a&b=c d");
  EXPECT_EQ(GlobalsNy::HttpPostNew(server.Url("/form"), form, 10), "posted");
  // Both entry points send the same request, so the server records two identical POSTs.
  EXPECT_EQ(GlobalsNy::HttpPost(server.Url("/form"), form, 10), "posted");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/form");
    EXPECT_EQ(r.Header("User-Agent"), "Nerethix");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.HeaderCount("Content-Type"), 1);
    EXPECT_EQ(r.body, form);
  }
}

TEST(PostDataAppend, JoinsPairsWithoutEscaping) {
  struct Case {
    // The case of all-empty strings still gives "=", because an empty data takes name + "=" +
    // value.
    std::string before, name, value, after;
  } cases[] = {
      {"", "a", "1", "a=1"},
      {"a=1", "b", "2", "a=1&b=2"},
      {"a=1", "c", "x&y=z", "a=1&c=x&y=z"},
      {"", "", "", "="},
      {"a=1", "n", "\xc3\xa9 %", "a=1&n=\xc3\xa9 %"},
  };
  for (auto& c : cases) {
    std::string data = c.before;
    GlobalsNy::PostDataAppend(data, c.name, c.value);
    EXPECT_EQ(data, c.after) << c.before << " + " << c.name;
  }
}

// Whatever the status, the body is the answer; failures of every kind give "". The wait's
// one-second actions come ten times faster: the time-out of ten actions still outlasts the drip.
TEST_F(HttpGet, AnswerIsTheBodyOrEmpty) {
  Timer::ScopedSpeed faster(10);
  TestHttpServer server;
  std::string nines(9999, 'a'), tens(10000, 'b');
  // A body that starts with a NUL byte must come back whole, not cut at that byte.
  nines[0] = '\0';
  struct Case {
    const char* path;
    TestHttpServer::Answer answer;
    std::string expected;
  } cases[] = {
      {"/ok", Make(200, "fine"), "fine"},
      {"/missing", Make(404, "<html>Not here</html>"), "<html>Not here</html>"},
      {"/broken", Make(500, "oops"), "oops"},
      {"/empty", Make(200, ""), ""},
      {"/9999", Make(200, nines), nines},
      {"/10000", Make(200, tens), tens},
      {"/drip", Make(200, "slowly but surely", Mode::Drip, 3, 20), "slowly but surely"},
      {"/cut", Make(200, std::string(5000, 'c'), Mode::CloseMidBody, 100), ""},
      {"/hangup", Make(200, "never sent", Mode::CloseAtOnce), ""},
  };
  for (auto& c : cases) server.SetAnswer(c.path, c.answer);
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got = GlobalsNy::HttpGet(server.Url(c.path), 10);
    // The size is checked on its own, so a body cut short shows up as a length mismatch.
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected);
  }
  // A refused connection gives "" like any other failure.
  EXPECT_EQ(GlobalsNy::HttpGet(RefusedUrl(), 10), "");
}

// The wait polls once a second: a quick answer still takes one timer period, a refused connection
// ends at the next action, and a server that does not finish ends at the time-out-th action.
TEST_F(HttpGet, WaitEndsAtTheRightTimerAction) {
  TestHttpServer server;
  server.SetAnswer("/quick", Make(200, "quick"));
  server.SetAnswer("/never", Make(200, "", Mode::NeverAnswer));
  server.SetAnswer("/stall", Make(200, std::string(20000, 's'), Mode::StallAfter, 10));
  struct Case {
    std::string url;
    int64_t timeout;
    std::string expected;
    // Bounds in real seconds. A time-out of 2 ends at the second action, near 2 s, so it must fall
    // in [1.9, 2.8). Time-outs of 0 and 1 both end at the first action, since fSecond is already 1
    // there.
    double atLeast, below;
  } cases[] = {
      {server.Url("/quick"), 60, "quick", 0.9, 1.8},
      {RefusedUrl(), 60, "", 0.9, 1.8},
      {server.Url("/never"), 2, "", 1.9, 2.8},
      {server.Url("/stall"), 2, "", 1.9, 2.8},
      {server.Url("/never"), 1, "", 0.9, 1.8},
      {server.Url("/never"), 0, "", 0.9, 1.8},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url + " timeout " + std::to_string(c.timeout));
    std::string got;
    double s = Seconds([&] { got = GlobalsNy::HttpGet(c.url, c.timeout); });
    EXPECT_EQ(got, c.expected);
    EXPECT_GE(s, c.atLeast);
    EXPECT_LT(s, c.below);
  }
}

// An answer that comes after the wait gave up reaches nobody, and its request is dropped.
TEST_F(HttpGet, LateAnswerAfterTimeOutIsDropped) {
  TestHttpServer server;
  server.SetAnswer("/late", Make(200, "late body", Mode::Drip, 1, 200));  // about 1.8 s
  // A time-out of 1 ends the wait at the first action, well before the drip finishes.
  EXPECT_EQ(GlobalsNy::HttpGet(server.Url("/late"), 1), "");
  QElapsedTimer t;
  t.start();
  // Events are pumped for up to 3 s so the abandoned request can wind down on the main thread.
  while (t.elapsed() < 3000 && HTTPSocket::WorkersInFlight() > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(HTTPSocket::WorkersInFlight(), 0);
  // The same path answers in full when given time, so the empty result above came from the
  // time-out.
  EXPECT_EQ(GlobalsNy::HttpGet(server.Url("/late"), 5), "late body");
}

TEST_F(HttpGet, HttpsWithATrustedCertificate) {
  TestHttpServer server(true);
  server.SetAnswer("/secure.zip", Make(200, "over tls"));
  HTTPSocket::SetTrustedCertificatesForTesting(TestHttpServer::CertificatePem());
  std::string got = GlobalsNy::HttpGet(server.Url("/secure.zip"), 10);
  // Trust is reset before the checks, so a failed expectation leaves no test certificate in place
  // for later tests.
  HTTPSocket::SetTrustedCertificatesForTesting("");
  EXPECT_EQ(got, "over tls");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "Nerethix");
}

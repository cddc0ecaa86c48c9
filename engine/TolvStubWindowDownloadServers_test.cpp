// Downloads against servers that misbehave: each ends in one clear outcome, leaves no archive behind,
// ends its wait, and lets its request go.
#include "BundleBuilder.h"
#include "GlobalsNyHttp.h"
#include "HTTPSocket.h"
#include "HelperBundle.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "TempFolder.h"
#include "TestHttpServer.h"
#include "Timer.h"
#include "TolvStubWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Mode = TestHttpServer::Mode;

constexpr int64_t kCap = 1 << 20;  // the answer cap in these tests, in memory and on disk
constexpr int64_t kSpeed = 30;     // the 60-second wait of a download takes 2 seconds

std::string Noise(size_t n) {
  std::string s;
  uint32_t x = 777;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(char(x >> 24));
  }
  return s;
}

// A zip of about 30000 bytes whose first entry is stored incompressible noise.
std::string Zip() { return MakeZip({{"big.bin", Noise(30000)}, {"small.txt", "small"}}); }

TestHttpServer::Answer Make(Mode mode, std::string body, size_t bytes = 0, int delayMs = 0, bool announce = true) {
  TestHttpServer::Answer a;
  a.body = std::move(body);
  a.mode = mode;
  a.bytes = bytes;
  a.delayMs = delayMs;
  a.announceLength = announce;
  return a;
}

// Lets the event loop run until every request's worker has ended; false if one is still out.
bool WorkersEnd(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && HTTPSocket::WorkersInFlight() > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return HTTPSocket::WorkersInFlight() == 0;
}

struct ServerFaults : ::testing::Test {
  HelperBundle helpers;  // the expansion runs the bundle's ditto
  TempFolder tmp;
  TestHttpServer plain;
  TestHttpServer secure{true};
  TolvStubWindow window;
  ModalDriver driver;
  Timer::ScopedSpeed speed{kSpeed};

  ServerFaults() {
    driver.Ignore("THttpProgress");
    PlatformSettings::SetHttpMaxAnswerBytes(kCap);
    PlatformSettings::SetHttpMaxDownloadBytes(kCap);
    HTTPSocket::SetTrustedCertificatesForTesting(TestHttpServer::CertificatePem());
  }
  ~ServerFaults() override {
    HTTPSocket::SetTrustedCertificatesForTesting("");
    PlatformSettings::Reset();
  }
};

}  // namespace

TEST_F(ServerFaults, DownloadEndsWithOneClearOutcomeAndNothingLeftBehind) {
  const std::string failed = "Setup file download failed.";
  std::string zip = Zip();
  ASSERT_GT(zip.size(), 25000u);
  plain.SetAnswer("/real.zip", Make(Mode::Normal, zip));
  TestHttpServer::Answer toPlain = Make(Mode::Normal, "<html>moved</html>");
  toPlain.status = 302;
  toPlain.headers = {{"Location", plain.Url("/real.zip")}};
  TestHttpServer::Answer toPlainLong = toPlain;
  toPlainLong.body = "<html>" + std::string(12000, ' ') + "moved</html>";

  struct Case {
    const char* name;
    TestHttpServer::Answer answer;
    bool tls;
    std::string message;  // "" when DownloadURL shows none (the caller then reports the option)
  } cases[] = {
      {"stall after the headers", Make(Mode::StallAfter, zip, 0), false, failed},
      {"stall in the body", Make(Mode::StallAfter, zip, 15000), false, failed},
      {"one byte a second", Make(Mode::Drip, zip, 1, 1000), false, failed},
      {"close mid-body", Make(Mode::CloseMidBody, zip, 15000), false, failed},
      {"close mid-body over https", Make(Mode::CloseMidBody, zip, 15000), true, failed},
      // Without a length a cut body looks whole: it is saved, fails to expand and is removed.
      {"close mid-body, no length", Make(Mode::CloseMidBody, zip, 15000, 0, false), false, ""},
      {"announced past the cap", Make(Mode::Flood, "", size_t(4) << 30), false, failed},
      {"unannounced past the cap", Make(Mode::Flood, "", 0, 0, false), false, failed},
      {"redirect from https to http", toPlain, true, failed},
      {"long redirect from https to http", toPlainLong, true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string("/") + std::to_string(&c - cases) + ".zip";
    TestHttpServer& server = c.tls ? secure : plain;
    server.SetAnswer(path, c.answer);
    size_t plainRequests = plain.Requests().size();
    uint64_t sentBefore = plain.BodyBytesSent();
    std::string folder = tmp / std::to_string(&c - cases);
    fs::create_directories(folder);
    size_t seen = driver.SeenWindows().size();
    if (!c.message.empty()) driver.Expect("MsgBox").Text("", c.message).Press("OK");

    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(window.DownloadURL(server.Url(path), "Option.zip", folder + "/Option", false));
    double seconds = double(t.elapsed()) / 1000.0;

    // The wait ends by the download's time-out at the latest (60 timer periods, sped up here).
    EXPECT_LT(seconds, 60.0 / kSpeed + 1.5);
    EXPECT_EQ(driver.SeenWindows().size(), seen + (c.message.empty() ? 0 : 1));
    EXPECT_FALSE(TempFolder::Exists(folder + "/Option.zip"));
    for (auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename(), "Option") << "left behind: " << entry.path();
    EXPECT_TRUE(WorkersEnd(3000)) << "a request is still running";
    if (c.tls) {
      EXPECT_EQ(plain.Requests().size(), plainRequests) << "the redirect was followed";
    }
    // Past the cap the client stops reading: the server gets rid of no more than the cap and what
    // the sockets buffer on the way.
    if (c.answer.mode == Mode::Flood) {
      EXPECT_LT(plain.BodyBytesSent() - sentBefore, uint64_t(kCap) + (64u << 20));
    }
  }
}

// Nothing but the expansion folder (when the expansion made it) stays in the download folder.
std::vector<std::string> LeftBeside(const std::string& folder) {
  std::vector<std::string> left;
  for (auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != "Option") left.push_back(entry.path().filename().string());
  return left;
}

// The download goes to disk as it arrives: an archive far past the cap on answers held in memory
// installs, announced or not, and leaves only its expanded content.
TEST_F(ServerFaults, ArchivePastTheMemoryCapInstallsWithOrWithoutALength) {
  PlatformSettings::SetHttpMaxDownloadBytes(16 * kCap);
  std::string big = Noise(3 * kCap);
  std::string zip = MakeZip({{"big.bin", big}, {"small.txt", "small"}});
  ASSERT_GT(int64_t(zip.size()), 2 * kCap);
  for (bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "announced" : "unannounced");
    plain.SetAnswer("/big.zip", Make(Mode::Normal, zip, 0, 0, announce));
    std::string folder = tmp / (announce ? "a" : "u");
    fs::create_directories(folder);
    EXPECT_TRUE(window.DownloadURL(plain.Url("/big.zip"), "Option.zip", folder + "/Option", false));
    EXPECT_TRUE(TempFolder::ReadFile(folder + "/Option/big.bin") == big);
    EXPECT_EQ(TempFolder::ReadFile(folder + "/Option/small.txt"), "small");
    EXPECT_TRUE(LeftBeside(folder).empty());
  }
  EXPECT_EQ(driver.SeenWindows().size(), 0u);
}

// A quit while the body is still coming ends the download where it stands: the quit passes on to
// the caller, the request is let go, and no part of the archive stays.
TEST_F(ServerFaults, QuitDuringTheDownloadLeavesNothing) {
  plain.SetAnswer("/slow.zip", Make(Mode::HoldAfter, Zip(), 2000, 0));
  std::string folder = tmp / "q";
  fs::create_directories(folder);
  QuitRecorder quit;
  // Quit once part of the body has come; the server holds the rest.
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (plain.BodyBytesSent() == 0) return;
    look.stop();
    QuitGuard::Run([] { Quit(0); });
  });
  look.start(5);
  bool returned = false;
  QuitGuard::Run([&] {
    window.DownloadURL(plain.Url("/slow.zip"), "Option.zip", folder + "/Option", false);
    returned = true;
  });
  EXPECT_FALSE(returned) << "the download went on after the quit";
  EXPECT_EQ(quit.Code(), std::optional<int>(0));
  EXPECT_GT(plain.BodyBytesSent(), 0u) << "the quit came before the body";
  EXPECT_TRUE(LeftBeside(folder).empty());
  EXPECT_TRUE(WorkersEnd(3000)) << "a request is still running";
}

// The cap is on the body's size, whether the server announces it or not: the cap itself passes.
TEST_F(ServerFaults, AnswerAtTheCapPassesOneByteMoreFails) {
  Timer::ScopedSpeed slower(10);
  struct Case {
    size_t size;
    bool announce;
    bool whole;
  } cases[] = {{size_t(kCap), true, true}, {size_t(kCap), false, true},
               {size_t(kCap) + 1, true, false}, {size_t(kCap) + 1, false, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.announce ? " announced" : " unannounced"));
    std::string body = Noise(c.size);
    plain.SetAnswer("/body", Make(Mode::Normal, body, 0, 0, c.announce));
    std::string got = GlobalsNy::HttpGet(plain.Url("/body"), 10);
    EXPECT_EQ(got.size(), c.whole ? body.size() : 0u);
    EXPECT_TRUE(!c.whole || got == body);
  }
}

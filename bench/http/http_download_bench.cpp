// Times GlobalsNy::HttpGet on a large body from the local test server, side by side with
// `curl -s -o FILE` on the same URL. Usage: http_download_bench [megabytes] [rounds]
#include "GlobalsNyHttp.h"
#include "HTTPSocket.h"
#include "TestHttpServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The socket alone, without the wait window's one-second polling: the transfer time itself.
class TimedSocket : public HTTPSocket {
public:
  // Both events set done, so the wait loop ends on an error too. On an error, size stays 0, and
  // the size check then fails.
  bool done = false;
  size_t size = 0;

protected:
  void Event_PageReceived(const std::string&, int64_t, std::string content) override {
    size = content.size();
    done = true;
  }
  void Event_Error(const RuntimeException&) override { done = true; }
};

// Sorts a copy and takes index size/2: of 3 rounds the middle one, of 4 the third fastest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // Decimal megabytes: the default 200 gives 200,000,000 bytes.
  size_t size = size_t(megabytes) * 1000 * 1000;

  TestHttpServer server;
  TestHttpServer::Answer big;
  big.body.assign(size, '\0');
  // Only the first byte of each 4096-byte page is set, to the low byte of its page number: offset
  // 8192 gets 2. Every other byte stays zero.
  for (size_t i = 0; i < size; i += 4096) big.body[i] = char(i >> 12);
  server.SetAnswer("/big.bin", std::move(big));
  std::string url = server.Url("/big.bin");
  QTemporaryDir dir;
  std::string out = dir.path().toStdString() + "/big.bin";

  std::vector<double> ours, socketOnly, theirs;
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer t;
    t.start();
    std::string body = GlobalsNy::HttpGet(url, 600);
    double s = double(t.nsecsElapsed()) / 1e9;
    if (body.size() != size) {
      std::fprintf(stderr, "HttpGet gave %zu bytes, expected %zu\n", body.size(), size);
      return 1;
    }
    ours.push_back(s);
    // Frees the body before the next timing starts.
    body = std::string();

    t.restart();
    {
      TimedSocket socket;
      socket.Send("GET", url);
      while (!socket.done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      if (socket.size != size) {
        std::fprintf(stderr, "the socket gave %zu bytes\n", socket.size);
        return 1;
      }
    }
    double k = double(t.nsecsElapsed()) / 1e9;
    socketOnly.push_back(k);

    t.restart();
    // Any nonzero code ends the run, including curl failing to start at all.
    int rc = QProcess::execute("curl", {"-s", "-o", QString::fromStdString(out), QString::fromStdString(url)});
    double c = double(t.nsecsElapsed()) / 1e9;
    if (rc != 0) {
      std::fprintf(stderr, "curl failed (%d)\n", rc);
      return 1;
    }
    theirs.push_back(c);
    std::printf("round %d: HttpGet %.3f s   socket alone %.3f s   curl -o %.3f s\n", r + 1, s, k, c);
  }
  // The ratios compare medians; a value below 1 means faster than curl.
  double a = Median(ours), m = Median(socketOnly), b = Median(theirs);
  std::printf("%ld MB, median of %d: HttpGet %.3f s, socket alone %.3f s, curl -o %.3f s; HttpGet/curl %.2f, socket/curl %.2f\n",
              megabytes, rounds, a, m, b, a / b, m / b);
  std::printf("(HttpGet's wait window polls once a second, so its time is rounded up to the next whole second.)\n");
  return 0;
}

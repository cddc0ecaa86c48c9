/*
 * Runs a scripted HTTP or HTTPS server for tests on a QThread of its own. The constructor starts
 * the thread, builds a listening server there through a blocking queued call, and keeps the port
 * the kernel chose. Each accepted socket gets a Connection, which buffers the request head and
 * body, looks up the answer by path under the shared mutex, records the request, and then writes
 * the response in slices driven by bytesWritten, a timer or Release. Answers, the fallback and the
 * request list are shared with the test thread under that one mutex; released and resumers are
 * touched only on the server thread.
 */
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cctype>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

std::string Lower(std::string s) {
  // The char goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Only the status line's phrase; any code not listed gets "Status", so 418 gives "HTTP/1.1 418
// Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

struct Pem {
  std::string certificate;
  std::string key;
};

// The pointer belongs to the memory BIO, so the text is copied out before the caller frees the
// BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, size_t(n));
}

// A fresh P-256 key and a self-signed certificate for 127.0.0.1, made once per test run so no key
// is kept in the repository.
Pem MakeCertificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  // Version field 2 means an X.509 v3 certificate, which the extensions below need; the window
  // runs from one hour before now to seven days after.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
    std::string e(ext);
    size_t eq = e.find('=');
    X509_EXTENSION* x = X509V3_EXT_conf(nullptr, &ctx, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
    X509_add_ext(cert, x, -1);
    X509_EXTENSION_free(x);
  }
  // Signed last, since the signature covers the extensions added above.
  X509_sign(cert, key, EVP_sha256());

  Pem pem;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  pem.certificate = BioText(b);
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  // Written without a cipher, so QSslKey can read it with no passphrase.
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  pem.key = BioText(b);
  BIO_free(b);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

// Built on the first call only, with thread-safe static initialisation, so the server and
// CertificatePem always see the same certificate and key.
const Pem& RunPem() {
  static const Pem pem = MakeCertificate();
  return pem;
}

// The body sits behind a shared_ptr, so each connection's copy from Lookup shares one string, and
// that string outlives a later SetAnswer that replaces the map entry.
struct StoredAnswer {
  TestHttpServer::Answer answer;  // body moved out into `body`
  std::shared_ptr<const std::string> body;
};

// The body is moved into the shared string and the Answer's own body cleared, so the stored Answer
// never holds a second copy.
StoredAnswer Store(TestHttpServer::Answer a) {
  StoredAnswer s;
  s.body = std::make_shared<const std::string>(std::move(a.body));
  a.body.clear();
  s.answer = std::move(a);
  return s;
}

}  // namespace

struct TestHttpServer::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, StoredAnswer> answers;
  StoredAnswer fallback;
  std::vector<Request> requests;
  // Atomic because the server thread adds to it while BodyBytesSent reads it without the mutex.
  std::atomic<uint64_t> bodyBytesSent{0};
  // Server thread only: whether Release came, and what resumes the answers it holds.
  bool released = false;
  std::vector<std::function<void()>> resumers;

  QThread thread;
  QObject* home = nullptr;  // lives on the server thread; parent of the server and its connections
  QTcpServer* server = nullptr;

  // The query is cut off before lookup, so "/a?x=1" finds the answer for "/a"; paths with no entry
  // get a copy of the fallback.
  StoredAnswer Lookup(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    std::lock_guard<std::mutex> lock(mutex);
    auto it = answers.find(path);
    return it != answers.end() ? it->second : fallback;
  }

  void Record(Request r) {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(std::move(r));
    // Wakes any WaitForRequests on the test thread so it can recheck the count.
    changed.notify_all();
  }

  void Accept(QTcpSocket* sock);
};

namespace {

// One connection: reads one request, then plays its answer.
class Connection : public QObject {
public:
  // The socket is the parent, so the Connection and its timers are deleted when deleteLater
  // removes the socket after a disconnect.
  Connection(TestHttpServer::Impl* server, QTcpSocket* sock) : QObject(sock), fServer(server), fSock(sock) {
    connect(sock, &QTcpSocket::readyRead, this, [this] { OnRead(); });
    connect(sock, &QTcpSocket::bytesWritten, this, [this] { Feed(); });
    connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
    // Bytes that arrived before these connections were made raise no new readyRead, so they are
    // read at once.
    if (sock->bytesAvailable() > 0) OnRead();
  }

private:
  void OnRead() {
    // Once answered, later input is drained and dropped; only one request per connection is read.
    if (fAnswered) {
      fSock->readAll();
      return;
    }
    fBuffer += fSock->readAll().toStdString();
    size_t end = fBuffer.find("\r\n\r\n");
    if (end == std::string::npos) return;
    TestHttpServer::Request r;
    std::string head = fBuffer.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // For "GET /a?b HTTP/1.1", sp1 is 3 and sp2 is 10, so the target is "/a?b".
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    // pos stays on the CRLF before each header line; the next line runs from pos + 2 to the
    // following CRLF, or to the end of the head for the last line.
    for (size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A later Content-Length replaces an earlier one; with none the body is taken as empty.
      if (Lower(name) == "content-length") length = std::stoul(value);
      r.headers.emplace_back(name, value);
    }
    // Waits for the whole body: with the head ending at 40 and a length of 5, it needs 49 buffered
    // bytes.
    if (fBuffer.size() < end + 4 + length) return;
    r.body = fBuffer.substr(end + 4, length);
    fAnswered = true;
    fAnswer = fServer->Lookup(r.target);
    fServer->Record(std::move(r));
    Play();
  }

  void Play() {
    const auto& a = fAnswer.answer;
    const std::string& body = *fAnswer.body;
    if (a.mode == TestHttpServer::Mode::NeverAnswer) return;
    // fClosed stops any later Feed from writing to the aborted socket.
    if (a.mode == TestHttpServer::Mode::CloseAtOnce) {
      fClosed = true;
      fSock->abort();
      return;
    }
    bool flood = a.mode == TestHttpServer::Mode::Flood;
    size_t length = flood ? a.bytes : body.size();
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) + "\r\n";
    // An unbounded flood (bytes 0) never announces a length, and neither does any answer with
    // announceLength off.
    if (a.announceLength && !(flood && length == 0)) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n";
    for (auto& [n, v] : a.headers) head += n + ": " + v + "\r\n";
    head += "\r\n";
    fSock->write(head.data(), qint64(head.size()));
    switch (a.mode) {
      case TestHttpServer::Mode::Flood:
        // SIZE_MAX lets an unbounded flood go on for as long as the socket stays connected.
        fLimit = a.bytes == 0 ? SIZE_MAX : a.bytes;
        Feed();
        break;
      case TestHttpServer::Mode::Normal:
        fLimit = body.size();
        Feed();
        break;
      case TestHttpServer::Mode::StallAfter:
      case TestHttpServer::Mode::CloseMidBody:
        // The part sent is capped by the body, so bytes 100 with a 40-byte body sends all 40.
        fLimit = std::min(a.bytes, body.size());
        Feed();
        break;
      case TestHttpServer::Mode::HoldAfter:
        // If Release has already come, the whole body goes out at once; otherwise a resumer is
        // queued, and its QPointer skips a Connection that was deleted in the meantime.
        fLimit = fServer->released ? body.size() : std::min(a.bytes, body.size());
        if (!fServer->released)
          fServer->resumers.push_back([self = QPointer<Connection>(this)] {
            if (!self) return;
            self->fLimit = self->fAnswer.body->size();
            self->Feed();
          });
        Feed();
        break;
      case TestHttpServer::Mode::Drip: {
        // Each tick raises the limit by at least one byte; a 10-byte body with bytes 4 reaches
        // limits 4, 8 and 10, and the timer stops on the third tick.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer] {
          size_t piece = std::max<size_t>(1, fAnswer.answer.bytes);
          fLimit = std::min(fFed + piece, fAnswer.body->size());
          Feed();
          if (fLimit == fAnswer.body->size()) timer->stop();
        });
        timer->start(std::max(1, a.delayMs));
        break;
      }
      default:
        break;
    }
  }

  // Writes the body up to fLimit a slice at a time, so a large body is never buffered whole twice.
  void Feed() {
    if (!fAnswered || fClosed) return;
    auto mode = fAnswer.answer.mode;
    const std::string& body = *fAnswer.body;
    // Writing stops once a 1 MiB slice is queued in the socket, and bytesWritten calls Feed again
    // as the queue drains.
    constexpr size_t kSlice = 1 << 20;
    if (mode == TestHttpServer::Mode::Flood && fFiller.empty()) fFiller.assign(kSlice, 'f');
    while (fFed < fLimit && fSock->bytesToWrite() < qint64(kSlice) && fSock->state() == QAbstractSocket::ConnectedState) {
      size_t n = std::min(kSlice, fLimit - fFed);
      // generate fills the buffer for the stream offset fFed, so each slice can carry different
      // bytes.
      if (mode == TestHttpServer::Mode::Flood && fAnswer.answer.generate) fAnswer.answer.generate(fFed, fFiller.data(), n);
      const char* from = mode == TestHttpServer::Mode::Flood ? fFiller.data() : body.data() + fFed;
      fSock->write(from, qint64(n));
      fFed += n;
      fServer->bodyBytesSent += n;
    }
    // Nothing closes until every slice has left the socket's write buffer.
    if (fFed < fLimit || fSock->bytesToWrite() > 0) return;
    if (mode == TestHttpServer::Mode::CloseMidBody) {
      // Over TLS the part sent first leaves the encrypting layer too.
      if (auto* tls = qobject_cast<QSslSocket*>(fSock); tls && tls->encryptedBytesToWrite() > 0) return;
      fClosed = true;
      // Not from inside the socket's own bytesWritten: a TLS socket torn down there crashes its
      // backend. The cut comes from the event loop once the written part is on its way.
      QMetaObject::invokeMethod(fSock, &QAbstractSocket::abort, Qt::QueuedConnection);
    } else if (fFed == fLimit && mode == TestHttpServer::Mode::Flood) {
      fClosed = true;
      fSock->disconnectFromHost();
    } else if (fFed == body.size() && mode != TestHttpServer::Mode::StallAfter) {
      fClosed = true;
      fSock->disconnectFromHost();
    }
  }

  TestHttpServer::Impl* fServer;
  QTcpSocket* fSock;
  std::string fBuffer;
  bool fAnswered = false;
  bool fClosed = false;
  StoredAnswer fAnswer;
  std::string fFiller;
  // Bytes of the body already written; fLimit is how far Feed may go for now.
  size_t fFed = 0;
  size_t fLimit = 0;
};

}  // namespace

// Parenting the socket to home means deleting home also deletes every open socket and its
// Connection.
void TestHttpServer::Impl::Accept(QTcpSocket* sock) {
  sock->setParent(home);
  new Connection(this, sock);
}

// The first match wins, so "" also comes back for a header that is present with an empty value.
std::string TestHttpServer::Request::Header(const std::string& name) const {
  for (auto& [n, v] : headers)
    if (Lower(n) == Lower(name)) return v;
  return "";
}

// Counts repeats in any letter case, e.g. "Host" and "host" give 2.
int TestHttpServer::Request::HeaderCount(const std::string& name) const {
  int count = 0;
  for (auto& [n, v] : headers) count += Lower(n) == Lower(name) ? 1 : 0;
  return count;
}

TestHttpServer::TestHttpServer(bool tls) : fImpl(std::make_unique<Impl>()), fTls(tls) {
  // A proxy from the environment must not carry test requests away from 127.0.0.1.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  Answer notFound;
  notFound.status = 404;
  notFound.body = "not found";
  fImpl->fallback = Store(notFound);

  // The thread must run before home moves to it, since the blocking call below waits for that
  // thread's event loop.
  fImpl->thread.start();
  fImpl->home = new QObject;
  fImpl->home->moveToThread(&fImpl->thread);
  Impl* impl = fImpl.get();
  // The PEM text is copied into strings that the lambda captures by value.
  std::string certificate = tls ? RunPem().certificate : "";
  std::string key = tls ? RunPem().key : "";
  QMetaObject::invokeMethod(
      impl->home,
      [impl, tls, certificate, key, this] {
        if (tls) {
          auto* ssl = new QSslServer(impl->home);
          QSslConfiguration config = QSslConfiguration::defaultConfiguration();
          config.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(certificate)));
          config.setPrivateKey(QSslKey(QByteArray::fromStdString(key), QSsl::Ec));
          // No client certificate is asked for.
          config.setPeerVerifyMode(QSslSocket::VerifyNone);
          ssl->setSslConfiguration(config);
          impl->server = ssl;
        } else {
          impl->server = new QTcpServer(impl->home);
        }
        // Every pending connection is taken in one go, since a single signal can stand for
        // several.
        QObject::connect(impl->server, &QTcpServer::pendingConnectionAvailable, impl->home, [impl] {
          while (QTcpSocket* s = impl->server->nextPendingConnection()) impl->Accept(s);
        });
        impl->server->listen(QHostAddress::LocalHost, 0);
        // Set on the server thread; the blocking call makes the value visible here before the
        // check below.
        fPort = impl->server->serverPort();
      },
      Qt::BlockingQueuedConnection);
  // A failed listen leaves the port at 0.
  if (fPort == 0) throw std::runtime_error("test server cannot listen");
}

TestHttpServer::~TestHttpServer() {
  Impl* impl = fImpl.get();
  // Deleting home on its own thread removes the server, sockets, Connections and timers before the
  // thread stops.
  QMetaObject::invokeMethod(impl->home, [impl] { delete impl->home; }, Qt::BlockingQueuedConnection);
  fImpl->thread.quit();
  fImpl->thread.wait();
}

// Replaces any earlier answer for the path; a connection that has already looked up the old one
// keeps its own copy.
void TestHttpServer::SetAnswer(const std::string& path, Answer answer) {
  StoredAnswer s = Store(std::move(answer));
  std::lock_guard<std::mutex> lock(fImpl->mutex);
  fImpl->answers[path] = std::move(s);
}

void TestHttpServer::SetDefaultAnswer(Answer answer) {
  StoredAnswer s = Store(std::move(answer));
  std::lock_guard<std::mutex> lock(fImpl->mutex);
  fImpl->fallback = std::move(s);
}

std::string TestHttpServer::Url(const std::string& path) const {
  return std::string(fTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(fPort) + path;
}

std::vector<TestHttpServer::Request> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(fImpl->mutex);
  return fImpl->requests;
}

bool TestHttpServer::WaitForRequests(size_t n, int ms) const {
  std::unique_lock<std::mutex> lock(fImpl->mutex);
  // Returns true at once if enough requests are recorded already, and false if the time runs out
  // first.
  return fImpl->changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return fImpl->requests.size() >= n; });
}

uint64_t TestHttpServer::BodyBytesSent() const { return fImpl->bodyBytesSent.load(); }

void TestHttpServer::Release() {
  Impl* impl = fImpl.get();
  // Runs on the server thread, so it never overlaps Play; released stays true, so HoldAfter
  // answers played later send their whole body.
  QMetaObject::invokeMethod(
      impl->home,
      [impl] {
        impl->released = true;
        for (auto& resume : impl->resumers) resume();
        impl->resumers.clear();
      },
      Qt::BlockingQueuedConnection);
}

const std::string& TestHttpServer::CertificatePem() { return RunPem().certificate; }

// The port was free when the probe closed, so a connection to it is expected to be refused.
std::string RefusedUrl() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  uint16_t port = probe.serverPort();
  probe.close();
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

#pragma once
// A real HTTP server on 127.0.0.1 for tests, on a thread of its own so it answers while the test's
// main thread is blocked or inside a modal loop. Each path has a scripted answer: a status and a
// body, or a misbehaviour (never answer, stall, drip, close in the middle). Every request is recorded.
// With tls the server speaks https with a certificate made for the run (see CertificatePem).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TestHttpServer {
public:
  enum class Mode {
    Normal,        // status, headers and the whole body, then close
    NeverAnswer,   // read the request, send nothing, keep the connection open
    StallAfter,    // announce the whole body, send `bytes` of it, then nothing more
    CloseMidBody,  // announce the whole body, send `bytes` of it, then close the connection
    Drip,          // the whole body in pieces of `bytes`, one every `delayMs`
    CloseAtOnce,   // read the request, then close the connection without a word
  };

  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Length and Connection
    Mode mode = Mode::Normal;
    size_t bytes = 0;
    int delayMs = 0;
  };

  struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The value of a header (name without letter case); "" when absent.
    std::string Header(const std::string& name) const;
    int HeaderCount(const std::string& name) const;
  };

  explicit TestHttpServer(bool tls = false);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // The answer for a path (without query); other paths get the default answer (404, "not found").
  void SetAnswer(const std::string& path, Answer answer);
  void SetDefaultAnswer(Answer answer);

  uint16_t Port() const { return fPort; }
  std::string Url(const std::string& path) const;
  std::vector<Request> Requests() const;
  // Waits until at least n requests have been read; false after ms milliseconds.
  bool WaitForRequests(size_t n, int ms) const;

  // The run's self-signed certificate for 127.0.0.1 (PEM), for the client to trust.
  static const std::string& CertificatePem();

  struct Impl;

private:
  std::unique_ptr<Impl> fImpl;
  uint16_t fPort = 0;
  bool fTls;
};

// A URL on 127.0.0.1 where nothing listens (a port that was just free).
std::string RefusedUrl();

#pragma once
// The framework's asynchronous HTTP socket, on libcurl. Send starts the request on a worker thread
// and returns at once; the answer arrives later as Event_PageReceived or Event_Error, always on the
// Qt main thread, delivered by its event loop. Destroying the socket (on the main thread) cancels the
// request in flight: no event reaches it afterwards, and the worker touches nothing the socket owned.
// Redirects are not followed; proxies and certificates are libcurl's defaults; only http and https
// are spoken. A body held in memory longer than PlatformSettings::HttpMaxAnswerBytes ends the request
// as an error.
//
// File mode (Send with a descriptor): the body goes to the file as it arrives and is never held in
// memory; its cap is PlatformSettings::HttpMaxDownloadBytes, and a write that fails (a full disk)
// ends the request as an error. What the file holds after a failure is the caller's to remove.

#include "PosixFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What the socket's Error event carries: libcurl's error number and its message.
struct RuntimeException {
  int64_t ErrorNumber = 0;
  std::string Message;
};

class HTTPSocket {
public:
  HTTPSocket();
  virtual ~HTTPSocket();
  HTTPSocket(const HTTPSocket&) = delete;
  HTTPSocket& operator=(const HTTPSocket&) = delete;

  void ClearRequestHeaders();
  // Drops the request in flight; no event follows for it.
  void Disconnect();
  // Request headers of the next Send; names compare without letter case. "" when not set.
  std::string RequestHeader(const std::string& name) const;
  void RequestHeader(const std::string& name, const std::string& value);
  // A header of the last answer received; "" when absent.
  std::string ResponseHeader(const std::string& name) const;
  // The body of the next Send and its MIME type (sent as Content-Type).
  void SetRequestContent(const std::string& data, const std::string& mimeType);
  // Starts the request; a request still in flight on this socket is dropped first.
  void Send(const std::string& method, const std::string& url);
  // The same in file mode: the body is written through file, from its current position, as it
  // arrives; Event_PageReceived then carries no content and BodyLength says how much was written.
  // An invalid descriptor (a file that could not be made) drops the bytes but still counts them, so
  // the caller learns how the answer ended. The worker closes the descriptor before the answer's
  // event, and reports a failing close as an error.
  void Send(const std::string& method, const std::string& url, Posix::UniqueFd file);
  // The body's length in bytes of the last answer received.
  int64_t BodyLength() const { return fBodyLength; }

  // Tests trust their own certificate authority (PEM text); "" restores the system's.
  static void SetTrustedCertificatesForTesting(const std::string& pem);
  // Requests whose worker has not ended yet, on every socket (tests check that cancelled ones end).
  static int64_t WorkersInFlight();

  struct Request;  // shared by the socket, its worker and the delivery of its answer

protected:
  // The whole answer, whatever its status; content is the body, handed over without a copy.
  virtual void Event_PageReceived(const std::string& url, int64_t httpStatus, std::string content);
  // The request failed (no connection, broken transfer, bad address).
  virtual void Event_Error(const RuntimeException& error);

private:
  static void Deliver(const std::shared_ptr<Request>& request);
  void Start(const std::string& method, const std::string& url, bool toFile, Posix::UniqueFd file);
  void Cancel();

  std::vector<std::pair<std::string, std::string>> fRequestHeaders;
  std::vector<std::pair<std::string, std::string>> fResponseHeaders;
  std::string fContent;
  std::string fContentType;
  bool fHasContent = false;
  int64_t fBodyLength = 0;
  std::shared_ptr<Request> fRequest;
};

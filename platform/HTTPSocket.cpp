#include "HTTPSocket.h"

#include "PlatformSettings.h"
#include "Quit.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// Everything one request needs lives here, owned jointly by the socket, the worker thread and the
// queued delivery, so whichever of them ends last frees it and none of them reaches into the others.
struct HTTPSocket::Request {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  HTTPSocket* owner = nullptr;  // main thread only once sent; cleared when the socket lets go

  std::string method;
  std::string url;
  std::vector<std::string> headerLines;
  std::string body;
  bool hasBody = false;
  std::string trustedPem;
  int64_t maxAnswer = 0;  // the largest body taken in
  bool tooLarge = false;
  bool toFile = false;     // file mode: the body goes through `file`, not into `content`
  Posix::UniqueFd file;    // the worker's own descriptor; invalid in file mode drops the bytes
  int64_t bodyLength = 0;
  int writeError = 0;      // errno of a failed write to the file

  CURLcode code = CURLE_OK;
  std::string errorText;
  int64_t status = 0;
  std::string content;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
};

namespace {

using Request = HTTPSocket::Request;

// Larger claims than this are not trusted for reserving memory up front; the body still grows.
constexpr curl_off_t kMaxReserve = curl_off_t(1) << 30;
constexpr long kFileBuffer = 256 << 10;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::mutex& PemMutex() {
  static std::mutex m;
  return m;
}
std::string& TrustedPem() {
  static std::string pem;
  return pem;
}

// The worker threads of every socket. They are joined when the application object goes away, so
// no worker posts into a dead event loop or outlives the process's Qt state.
class Workers {
public:
  static Workers& Get() {
    static Workers w;
    return w;
  }
  ~Workers() { Shutdown(); }

  void Start(std::shared_ptr<Request> request, std::function<void()> body) {
    std::lock_guard<std::mutex> lock(fMutex);
    Reap();
    if (!fAlive) return;  // the application is ending; nobody would receive the answer
    fList.push_back({std::move(request), std::thread(std::move(body))});
  }

  // Queues fn for the main thread's event loop; false when there is no loop to run it.
  bool Post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(fMutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (!fAlive || !app) return false;
    return QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  }

  void Revive() {
    std::lock_guard<std::mutex> lock(fMutex);
    fAlive = true;
  }

  void Shutdown() {
    std::list<Worker> all;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fAlive = false;
      for (auto& w : fList) w.request->cancelled = true;
      all.swap(fList);
    }
    for (auto& w : all)
      if (w.thread.joinable()) w.thread.join();
  }

  int64_t InFlight() {
    std::lock_guard<std::mutex> lock(fMutex);
    int64_t n = 0;
    for (auto& w : fList) n += w.request->finished ? 0 : 1;
    return n;
  }

private:
  struct Worker {
    std::shared_ptr<Request> request;
    std::thread thread;
  };

  // Joins workers that have ended, so a long run does not pile up thread handles.
  void Reap() {
    for (auto it = fList.begin(); it != fList.end();) {
      if (it->request->finished) {
        it->thread.join();
        it = fList.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex fMutex;
  bool fAlive = true;
  std::list<Worker> fList;
};

void ShutdownWorkers() { Workers::Get().Shutdown(); }

void RegisterShutdown() {
  Workers::Get().Revive();
  qAddPostRoutine(ShutdownWorkers);
}

// A large body fills fresh memory page by page; asking for huge pages saves most of the page faults.
void AdviseHugePages(std::string& buffer) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (buffer.capacity() < 4 * kHuge) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer.data()) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(buffer.data()) + buffer.capacity()) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// File mode: each piece goes to disk as it arrives, so memory stays at libcurl's buffer.
size_t WriteBodyToFile(Request& r, const char* data, size_t n) {
  if (r.bodyLength + int64_t(n) > r.maxAnswer) {
    r.tooLarge = true;
    return 0;
  }
  if (r.file && !Posix::WriteAll(r.file.Get(), data, n)) {
    r.writeError = errno ? errno : EIO;
    return 0;
  }
  r.bodyLength += int64_t(n);
  return n;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  if (r->cancelled) return 0;
  if (r->toFile) return WriteBodyToFile(*r, data, size * count);
  // An answer past the cap fails here, before it can fill memory.
  if (int64_t(r->content.size()) + int64_t(size * count) > r->maxAnswer) {
    r->tooLarge = true;
    return 0;
  }
  try {
    r->content.append(data, size * count);
  } catch (...) {
    return 0;  // out of memory: the transfer fails and reports an error
  }
  return size * count;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    r->responseHeaders.clear();  // a new answer (after "100 Continue"): only the last one counts
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  std::string name = Trim(line.substr(0, colon));
  std::string value = Trim(line.substr(colon + 1));
  if (Lower(name) == "content-length") {
    // Reserve once so a large body is not copied while it grows.
    char* end = nullptr;
    long long n = std::strtoll(value.c_str(), &end, 10);
    if (end && *end == '\0' && n > 0 && r->content.empty() && !r->toFile) {
      try {
        r->content.reserve(size_t(std::min<curl_off_t>({curl_off_t(n), kMaxReserve, curl_off_t(r->maxAnswer)})));
        AdviseHugePages(r->content);
      } catch (...) {
      }
    }
  }
  r->responseHeaders.emplace_back(std::move(name), std::move(value));
  return size * count;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Request*>(user)->cancelled ? 1 : 0;
}

void Perform(Request& r) {
  CURL* h = curl_easy_init();
  if (!h) {
    r.code = CURLE_FAILED_INIT;
    return;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (auto& line : r.headerLines) headers = curl_slist_append(headers, line.c_str());

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: the redirect's own answer is the answer. Should that ever change, a
  // request that began on https must never be carried over to plain http.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // An announced length past the cap is refused before any of the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(r.maxAnswer));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (r.hasBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  // Larger pieces to the file mean fewer writes; the buffer is all the memory a download holds.
  if (r.toFile) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(kFileBuffer));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &r);
  curl_blob blob{};
  if (!r.trustedPem.empty()) {
    blob.data = r.trustedPem.data();
    blob.len = r.trustedPem.size();
    blob.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }

  r.code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  r.status = status;
  // A write-back failure may only show at the close; the answer is whole only when that passed too.
  if (r.file && !r.file.Close() && r.code == CURLE_OK) {
    r.code = CURLE_WRITE_ERROR;
    r.writeError = errno ? errno : EIO;
  }
  if (r.code != CURLE_OK) {
    if (r.tooLarge)
      r.errorText = "The answer is larger than " + std::to_string(r.maxAnswer) + " bytes";
    else if (r.writeError)
      r.errorText = std::string("The answer could not be written: ") + std::strerror(r.writeError);
    else
      r.errorText = errbuf[0] ? errbuf : curl_easy_strerror(r.code);
    r.content.clear();
    r.content.shrink_to_fit();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(RegisterShutdown)

HTTPSocket::HTTPSocket() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HTTPSocket::~HTTPSocket() { Cancel(); }

void HTTPSocket::Cancel() {
  if (!fRequest) return;
  fRequest->owner = nullptr;
  fRequest->cancelled = true;
  fRequest.reset();
}

void HTTPSocket::ClearRequestHeaders() { fRequestHeaders.clear(); }

void HTTPSocket::Disconnect() { Cancel(); }

std::string HTTPSocket::RequestHeader(const std::string& name) const {
  for (auto& [n, v] : fRequestHeaders)
    if (Lower(n) == Lower(name)) return v;
  return "";
}

void HTTPSocket::RequestHeader(const std::string& name, const std::string& value) {
  for (auto& [n, v] : fRequestHeaders) {
    if (Lower(n) == Lower(name)) {
      v = value;
      return;
    }
  }
  fRequestHeaders.emplace_back(name, value);
}

std::string HTTPSocket::ResponseHeader(const std::string& name) const {
  for (auto& [n, v] : fResponseHeaders)
    if (Lower(n) == Lower(name)) return v;
  return "";
}

void HTTPSocket::SetRequestContent(const std::string& data, const std::string& mimeType) {
  fContent = data;
  fContentType = mimeType;
  fHasContent = true;
}

void HTTPSocket::Send(const std::string& method, const std::string& url) { Start(method, url, false, {}); }

void HTTPSocket::Send(const std::string& method, const std::string& url, Posix::UniqueFd file) {
  Start(method, url, true, std::move(file));
}

void HTTPSocket::Start(const std::string& method, const std::string& url, bool toFile, Posix::UniqueFd file) {
  Cancel();
  auto r = std::make_shared<Request>();
  r->owner = this;
  r->method = method;
  r->url = url;
  for (auto& [n, v] : fRequestHeaders) r->headerLines.push_back(n + ": " + v);
  if (fHasContent) {
    r->hasBody = true;
    r->body = fContent;
    if (RequestHeader("Content-Type").empty()) r->headerLines.push_back("Content-Type: " + fContentType);
  }
  // Without this libcurl would hold a larger body back for a "100 Continue" that some servers never send.
  r->headerLines.push_back("Expect:");
  {
    std::lock_guard<std::mutex> lock(PemMutex());
    r->trustedPem = TrustedPem();
  }
  r->toFile = toFile;
  r->file = std::move(file);
  r->maxAnswer = toFile ? PlatformSettings::HttpMaxDownloadBytes() : PlatformSettings::HttpMaxAnswerBytes();
  fRequest = r;
  Workers::Get().Start(r, [r] {
    Perform(*r);
    if (!r->cancelled) Workers::Get().Post([r] { Deliver(r); });
    r->finished = true;
  });
}

void HTTPSocket::Deliver(const std::shared_ptr<Request>& r) {
  HTTPSocket* socket = r->owner;
  if (r->cancelled || !socket) return;
  r->owner = nullptr;
  socket->fRequest.reset();
  socket->fResponseHeaders = std::move(r->responseHeaders);
  socket->fBodyLength = r->toFile ? r->bodyLength : int64_t(r->content.size());
  // The handler may destroy the socket; nothing of it is touched after the call.
  QuitGuard::Run([&] {
    if (r->code == CURLE_OK) {
      socket->Event_PageReceived(r->url, r->status, std::move(r->content));
    } else {
      socket->Event_Error(RuntimeException{int64_t(r->code), r->errorText});
    }
  });
}

void HTTPSocket::Event_PageReceived(const std::string&, int64_t, std::string) {}

void HTTPSocket::Event_Error(const RuntimeException&) {}

void HTTPSocket::SetTrustedCertificatesForTesting(const std::string& pem) {
  std::lock_guard<std::mutex> lock(PemMutex());
  TrustedPem() = pem;
}

int64_t HTTPSocket::WorkersInFlight() { return Workers::Get().InFlight(); }

#include "api/transport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/library.h"
#include "text/strings.h"

namespace keld::api::transport {
namespace {

using Clock = std::chrono::steady_clock;

// The libcurl functions an exchange calls. libcurl and everything it pulls in (TLS, HTTP/2,
// Kerberos, LDAP: dozens of libraries) is loaded with the first request, so commands that never
// reach the service start without paying for it. The types come from curl.h, so a mismatch
// with the header does not compile.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
};

// Loads `library` and looks up every function; a library that serves is never closed, since
// libcurl keeps global state for the life of the process.
std::expected<Curl, std::string> Open(const char* library) {
  auto opened = base::OpenLibrary(library, "HTTP library (libcurl)");
  if (!opened) {
    return std::unexpected(opened.error());
  }
  void* lib = *opened;
  Curl c;
  std::string missing;
  base::FindSymbol(lib, "curl_global_init", c.global_init, missing);
  base::FindSymbol(lib, "curl_easy_init", c.easy_init, missing);
  base::FindSymbol(lib, "curl_easy_cleanup", c.easy_cleanup, missing);
  base::FindSymbol(lib, "curl_easy_reset", c.easy_reset, missing);
  base::FindSymbol(lib, "curl_easy_setopt", c.easy_setopt, missing);
  base::FindSymbol(lib, "curl_easy_perform", c.easy_perform, missing);
  base::FindSymbol(lib, "curl_easy_getinfo", c.easy_getinfo, missing);
  base::FindSymbol(lib, "curl_easy_strerror", c.easy_strerror, missing);
  base::FindSymbol(lib, "curl_slist_append", c.slist_append, missing);
  base::FindSymbol(lib, "curl_slist_free_all", c.slist_free_all, missing);
  base::FindSymbol(lib, "curl_url", c.url, missing);
  base::FindSymbol(lib, "curl_url_cleanup", c.url_cleanup, missing);
  base::FindSymbol(lib, "curl_url_set", c.url_set, missing);
  base::FindSymbol(lib, "curl_url_get", c.url_get, missing);
  base::FindSymbol(lib, "curl_url_strerror", c.url_strerror, missing);
  base::FindSymbol(lib, "curl_free", c.free, missing);
  base::FindSymbol(lib, "curl_multi_init", c.multi_init, missing);
  base::FindSymbol(lib, "curl_multi_cleanup", c.multi_cleanup, missing);
  base::FindSymbol(lib, "curl_multi_add_handle", c.multi_add_handle, missing);
  base::FindSymbol(lib, "curl_multi_remove_handle", c.multi_remove_handle, missing);
  base::FindSymbol(lib, "curl_multi_perform", c.multi_perform, missing);
  base::FindSymbol(lib, "curl_multi_poll", c.multi_poll, missing);
  base::FindSymbol(lib, "curl_multi_wakeup", c.multi_wakeup, missing);
  base::FindSymbol(lib, "curl_multi_info_read", c.multi_info_read, missing);
  base::FindSymbol(lib, "curl_multi_strerror", c.multi_strerror, missing);
  if (!missing.empty()) {
    dlclose(lib);
    return std::unexpected("the HTTP library " + std::string(library) + " lacks " + missing +
                           " (libcurl 7.80 or newer is needed)");
  }
  return c;
}

// Loads libcurl and runs curl_global_init once (neither may race with handles being made);
// every later call returns the same outcome.
const std::expected<Curl, std::string>& Library() {
  static std::once_flag once;
  static std::expected<Curl, std::string> lib;
  std::call_once(once, [] {
    lib = Open(kLibrary);
    if (lib) {
      if (CURLcode rc = lib->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        lib = std::unexpected(std::string(lib->easy_strerror(rc)));
      }
    }
  });
  return lib;
}

// The loaded functions; called only once Send has seen Library() succeed.
const Curl& C() { return *Library(); }

struct EasyDeleter {
  void operator()(CURL* h) const { C().easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { C().slist_free_all(l); }
};
struct URLDeleter {
  void operator()(CURLU* u) const { C().url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Scheme, host and port of a URL; the key goes only where all three match the first request.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::string GetPart(CURLU* u, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (C().url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) {
    return "";
  }
  std::string s(out);
  C().free(out);
  return s;
}

std::expected<Origin, std::string> ParseOrigin(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> u(C().url());
  if (!u) {
    return std::unexpected("out of memory");
  }
  // Unknown schemes parse here and are refused when sent, so the URL's shape is all this checks.
  CURLUcode rc = C().url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return std::unexpected("parse \"" + url + "\": " + C().url_strerror(rc));
  }
  return Origin{text::AsciiLower(GetPart(u.get(), CURLUPART_SCHEME, 0)),
                text::AsciiLower(GetPart(u.get(), CURLUPART_HOST, 0)),
                GetPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool ValidHeaderValue(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// What one hop collected.
struct Hop {
  std::string body;
  // Body bytes so far (decoded), streamed or kept, against the request's limit.
  std::size_t received = 0;
  std::size_t max_body = kDefaultMaxBody;
  bool too_large = false;
  // Bytes of the current header block, against kMaxHeaderBlock.
  std::size_t header_bytes = 0;
  bool headers_too_large = false;
  // True once the final header block has ended: a failure after that is a failure to read.
  bool headers_done = false;
  // Whether the current header block has a Location header: a redirect to follow.
  bool location = false;
  // Where the body goes when the request streams it: decided with its first bytes, once the
  // status and the headers are known.
  const std::function<bool(std::string_view)>* stream = nullptr;
  CURL* easy = nullptr;
  enum class To { kUndecided, kBody, kStream } to = To::kUndecided;
};

// The largest body room reserved ahead from a Content-Length header.
constexpr std::size_t kMaxReserve = std::size_t{64} << 20;
// Spare room past the body's end: the JSON reader parses a body in place when it finds at
// least 64 bytes there, instead of copying it.
constexpr std::size_t kSlack = 256;
// Bytes handed to OnBody at a time: fewer, larger reads for large replies.
constexpr long kReadSize = 256 * 1024;

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL a reply redirects to, or null when it is not a redirect to follow.
const char* RedirectURL(CURL* h, long status) {
  char* location = nullptr;
  if (IsRedirect(status)) {
    C().easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  }
  return location;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  // libcurl hands on the body decoded, so a small compressed reply cannot grow past the limit.
  if (size * n > hop->max_body - hop->received) {
    hop->too_large = true;
    return 0;
  }
  hop->received += size * n;
  if (hop->to == Hop::To::kUndecided) {
    long status = 0;
    if (hop->stream != nullptr) {
      C().easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
    }
    // libcurl knows the redirect's target only once the transfer is over; the header tells now.
    bool stream = hop->stream != nullptr && status < 400 && !(IsRedirect(status) && hop->location);
    hop->to = stream ? Hop::To::kStream : Hop::To::kBody;
  }
  if (hop->to == Hop::To::kStream) {
    return (*hop->stream)(std::string_view(data, size * n)) ? size * n : 0;
  }
  std::string& body = hop->body;
  if (body.size() + size * n > body.capacity()) {
    // Doubling, as a string grows, but never past the limit: a reply near it would otherwise
    // take twice the room it may have.
    std::size_t room = std::max(body.capacity() * 2, body.size() + size * n);
    body.reserve(std::min(room, hop->max_body) + kSlack);
  }
  body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  // A new status line (after a 1xx, or on a new hop) starts a new block.
  bool status_line = line.starts_with("HTTP/");
  hop->header_bytes = (status_line ? 0 : hop->header_bytes) + line.size();
  // libcurl refuses a single line past 100 KB itself; a block of many lines is stopped here.
  if (hop->header_bytes > kMaxHeaderBlock) {
    hop->headers_too_large = true;
    return 0;
  }
  if (status_line) {
    hop->headers_done = false;
    hop->location = false;
  } else if (line == "\r\n" || line == "\n") {
    hop->headers_done = true;
  } else if (constexpr std::string_view kLocation = "location:";
             line.size() > kLocation.size() &&
             text::EqualFoldASCII(line.substr(0, kLocation.size()), kLocation)) {
    hop->location = true;
  } else if (constexpr std::string_view kLength = "content-length:";
             line.size() > kLength.size() &&
             text::EqualFoldASCII(line.substr(0, kLength.size()), kLength)) {
    // Room for the whole body at once spares the copies of a growing buffer; capped, since the
    // figure is only the server's word.
    std::size_t length = 0;
    std::string_view digits = line.substr(kLength.size());
    digits.remove_prefix(std::min(digits.find_first_not_of(' '), digits.size()));
    std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (hop->stream == nullptr) {
      hop->body.reserve(std::min(length, kMaxReserve) + kSlack);
    }
  }
  return size * n;
}

// How a failed perform reads to the user: the limits this file sets get their own words.
Failure PerformFailure(const Hop& hop, CURLcode rc, const char* errbuf, std::size_t max_body) {
  if (hop.too_large) {
    return Failure{Stage::kRead, "reply larger than " + SizeText(max_body)};
  }
  // libcurl reports a header line past its own limit as running out of memory.
  if (hop.headers_too_large || (!hop.headers_done && rc == CURLE_OUT_OF_MEMORY)) {
    return Failure{Stage::kSend, "reply headers too large"};
  }
  std::string text = errbuf[0] != '\0' ? errbuf : C().easy_strerror(rc);
  return Failure{hop.headers_done ? Stage::kRead : Stage::kSend, text};
}

std::string TimedOut(std::chrono::milliseconds limit) {
  return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
}

// The certificate authorities named by the environment, taken as curl's own tool takes them:
// CURL_CA_BUNDLE alone when set, else SSL_CERT_FILE for the bundle and SSL_CERT_DIR for a
// directory. They change only whom the certificate must come from; it is always verified.
void SetAuthorities(CURL* h) {
  auto env = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
  };
  if (const char* bundle = env("CURL_CA_BUNDLE")) {
    C().easy_setopt(h, CURLOPT_CAINFO, bundle);
    return;
  }
  if (const char* file = env("SSL_CERT_FILE")) {
    C().easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = env("SSL_CERT_DIR")) {
    C().easy_setopt(h, CURLOPT_CAPATH, dir);
  }
}

// Sets every option for one hop; the handle is reset before, so nothing leaks between hops.
void Configure(CURL* h, const std::string& url, const std::string& method,
               const std::optional<std::string>& body, curl_slist* headers, long timeout_ms,
               long connect_ms, Hop& hop, char* errbuf) {
  C().easy_reset(h);
  C().easy_setopt(h, CURLOPT_URL, url.c_str());
  C().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  C().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, to control the key
  C().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);        // no SIGALRM in a threaded program
  C().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);      // IDs go into the path unchanged
  C().easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  C().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  C().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  C().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  C().easy_setopt(h, CURLOPT_BUFFERSIZE, kReadSize);
  C().easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  C().easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  C().easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  C().easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  C().easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  SetAuthorities(h);

  if (body) {
    C().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    C().easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    if (method != "POST") {
      C().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  } else if (method == "HEAD") {
    C().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    C().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method != "GET") {
      C().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }
}

struct MultiDeleter {
  void operator()(CURLM* m) const { C().multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// Runs one hop. Without a multi handle: curl_easy_perform, as plain commands always have. With
// one: the same transfer driven by hand, so that a CancelToken can wake the wait on the network
// and end the transfer at once (removing the handle mid-transfer closes its connection).
CURLcode Perform(CURL* h, CURLM* m, CancelToken* cancel) {
  if (m == nullptr) {
    return C().easy_perform(h);
  }
  if (cancel != nullptr && cancel->Cancelled()) {
    return CURLE_ABORTED_BY_CALLBACK;
  }
  if (C().multi_add_handle(m, h) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  if (cancel != nullptr) {
    cancel->Attach([m] { C().multi_wakeup(m); });
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    if (cancel != nullptr && cancel->Cancelled()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (C().multi_perform(m, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      result = CURLE_FAILED_INIT;
      while (CURLMsg* msg = C().multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
          result = msg->data.result;
        }
      }
      break;
    }
    if (C().multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  if (cancel != nullptr) {
    cancel->Detach();
  }
  C().multi_remove_handle(m, h);
  return result;
}

}  // namespace

std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * 1024;
  if (bytes > 0 && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  if (bytes > 0 && bytes % kKiB == 0) {
    return std::to_string(bytes / kKiB) + " KiB";
  }
  return std::to_string(bytes) + " bytes";
}

void CancelToken::Cancel() {
  std::lock_guard lock(mu_);
  cancelled_.store(true, std::memory_order_release);
  if (wake_) {
    wake_();
  }
}

void CancelToken::Attach(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
  if (cancelled_.load(std::memory_order_acquire)) {
    wake_();
  }
}

void CancelToken::Detach() {
  std::lock_guard lock(mu_);
  wake_ = nullptr;
}

// A handle and the multi handle that drives it; the connections live in the multi handle's
// cache while the handle is idle.
struct HandlePool::Slot {
  Easy easy;
  Multi multi;
};

HandlePool::HandlePool() = default;

HandlePool::~HandlePool() = default;

std::unique_ptr<HandlePool::Slot> HandlePool::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Slot> slot = std::move(idle_.back());
      idle_.pop_back();
      return slot;
    }
  }
  auto slot = std::make_unique<Slot>();
  slot->easy.reset(C().easy_init());
  slot->multi.reset(C().multi_init());
  if (!slot->easy || !slot->multi) {
    return nullptr;
  }
  return slot;
}

void HandlePool::Give(std::unique_ptr<Slot> slot) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(slot));
}

std::expected<void, std::string> Probe(const char* library) {
  auto lib = Open(library);
  if (!lib) {
    return std::unexpected(lib.error());
  }
  return {};
}

std::expected<Response, Failure> Send(const Request& request) {
  if (const auto& lib = Library(); !lib) {
    return std::unexpected(Failure{Stage::kSend, lib.error()});
  }
  auto origin = ParseOrigin(request.url);
  if (!origin) {
    return std::unexpected(Failure{Stage::kCreate, origin.error()});
  }
  if (!ValidHeaderValue(request.authorization)) {
    return std::unexpected(
        Failure{Stage::kSend, "invalid header field value for \"Authorization\""});
  }
  for (const auto& [name, value] : request.headers) {
    if (!ValidHeaderValue(value)) {
      return std::unexpected(
          Failure{Stage::kSend, "invalid header field value for \"" + name + "\""});
    }
  }
  // A pooled handle goes back to its pool on every way out, with its connections.
  struct Lease {
    HandlePool* pool = nullptr;
    std::unique_ptr<HandlePool::Slot> slot;
    ~Lease() {
      if (pool != nullptr && slot) {
        C().easy_setopt(slot->easy.get(), CURLOPT_ERRORBUFFER, nullptr);  // ours goes away
        pool->Give(std::move(slot));
      }
    }
  } lease{request.handles.get(), nullptr};
  std::unique_ptr<HandlePool::Slot>& slot = lease.slot;
  Easy own_easy;
  Multi own_multi;
  CURL* h = nullptr;
  CURLM* m = nullptr;
  if (request.handles) {
    slot = request.handles->Take();
    if (slot) {
      h = slot->easy.get();
      m = slot->multi.get();
    }
  } else {
    own_easy.reset(C().easy_init());
    h = own_easy.get();
    if (request.cancel) {
      own_multi.reset(C().multi_init());
      m = own_multi.get();
      if (m == nullptr) {
        h = nullptr;
      }
    }
  }
  if (h == nullptr) {
    return std::unexpected(Failure{Stage::kSend, "cannot create an HTTP handle"});
  }

  // Two header lists: with and without the key. "Expect:" stops curl from waiting for a
  // 100-continue before larger bodies.
  auto build = [&](bool with_key) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
      curl_slist* next = C().slist_append(list, line.c_str());
      if (next != nullptr) {
        list = next;
      }
    };
    if (with_key && !request.authorization.empty()) {
      add("Authorization: " + request.authorization);
    }
    for (const auto& [name, value] : request.headers) {
      add(name + ": " + value);
    }
    add("Expect:");
    return List(list);
  };
  List with_key = build(true);
  List without_key = build(false);

  const bool limited = request.time_limit.count() > 0;
  const Clock::time_point deadline = Clock::now() + request.time_limit;
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  bool send_key = true;
  char errbuf[CURL_ERROR_SIZE];

  for (int redirects = 0;; ++redirects) {
    long timeout_ms = 0;  // 0: no limit
    if (limited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return std::unexpected(Failure{Stage::kSend, TimedOut(request.time_limit)});
      }
      timeout_ms = static_cast<long>(left.count());
    }
    Hop hop;
    hop.easy = h;
    hop.max_body = request.max_body;
    if (request.stream) {
      hop.stream = &request.stream;
    }
    errbuf[0] = '\0';
    Configure(h, url, method, body, send_key ? with_key.get() : without_key.get(), timeout_ms,
              static_cast<long>(request.connect_timeout.count()), hop, errbuf);
    if (CURLcode rc = Perform(h, m, request.cancel.get()); rc != CURLE_OK) {
      if (request.cancel && request.cancel->Cancelled()) {
        return std::unexpected(Failure{Stage::kSend, kCancelled});
      }
      return std::unexpected(PerformFailure(hop, rc, errbuf, request.max_body));
    }
    // libcurl accepts a connection closed inside the header block as a whole reply with an
    // empty body; the server never finished answering, so there is no reply at all.
    if (!hop.headers_done) {
      return std::unexpected(
          Failure{Stage::kSend, "connection closed before the end of the reply's headers"});
    }
    long status = 0;
    C().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const char* location = RedirectURL(h, status);
    if (location == nullptr) {
      return Response{status, std::move(hop.body)};
    }

    if (redirects == kMaxRedirects) {
      return std::unexpected(
          Failure{Stage::kSend, "stopped after " + std::to_string(kMaxRedirects) + " redirects"});
    }
    std::string next(location);
    auto next_origin = ParseOrigin(next);
    if (!next_origin) {
      return std::unexpected(Failure{Stage::kSend, "redirect: " + next_origin.error()});
    }
    if (next_origin->scheme != "http" && next_origin->scheme != "https") {
      return std::unexpected(
          Failure{Stage::kSend, "unsupported protocol scheme \"" + next_origin->scheme + "\""});
    }
    // Once the request has left the first origin it never carries the key again.
    if (*next_origin != *origin) {
      send_key = false;
    }
    // As browsers do: 301, 302 and 303 turn anything but GET and HEAD into a GET without a body;
    // 307 and 308 repeat the request as it was.
    if (status != 307 && status != 308 && method != "GET" && method != "HEAD") {
      method = "GET";
      body.reset();
    }
    url = std::move(next);
  }
}

}  // namespace keld::api::transport

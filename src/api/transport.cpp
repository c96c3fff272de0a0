#include "api/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace keld::api::transport {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init is not safe to race with itself or with handles being made.
CURLcode GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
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

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string GetPart(CURLU* u, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) {
    return "";
  }
  std::string s(out);
  curl_free(out);
  return s;
}

std::expected<Origin, std::string> ParseOrigin(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (!u) {
    return std::unexpected("out of memory");
  }
  // Unknown schemes parse here and are refused when sent, so the URL's shape is all this checks.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return std::unexpected("parse \"" + url + "\": " + curl_url_strerror(rc));
  }
  return Origin{Lower(GetPart(u.get(), CURLUPART_SCHEME, 0)),
                Lower(GetPart(u.get(), CURLUPART_HOST, 0)),
                GetPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool ValidHeaderValue(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// What one hop collected.
struct Hop {
  std::string body;
  // True once the final header block has ended: a failure after that is a failure to read.
  bool headers_done = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Hop*>(user)->body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    hop->headers_done = false;  // a new status line, after a 1xx or on a new hop
  } else if (line == "\r\n" || line == "\n") {
    hop->headers_done = true;
  }
  return size * n;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string TimedOut(std::chrono::milliseconds limit) {
  return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
}

// Sets every option for one hop; the handle is reset before, so nothing leaks between hops.
void Configure(CURL* h, const std::string& url, const std::string& method,
               const std::optional<std::string>& body, curl_slist* headers, long timeout_ms,
               long connect_ms, Hop& hop, char* errbuf) {
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, to control the key
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);        // no SIGALRM in a threaded program
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);      // IDs go into the path unchanged
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    if (method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }
}

}  // namespace

std::expected<Response, Failure> Send(const Request& request) {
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
  if (CURLcode rc = GlobalInit(); rc != CURLE_OK) {
    return std::unexpected(Failure{Stage::kSend, curl_easy_strerror(rc)});
  }
  Easy easy(curl_easy_init());
  if (!easy) {
    return std::unexpected(Failure{Stage::kSend, "cannot create an HTTP handle"});
  }

  // Two header lists: with and without the key. "Expect:" stops curl from waiting for a
  // 100-continue before larger bodies.
  auto build = [&](bool with_key) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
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
    errbuf[0] = '\0';
    Configure(easy.get(), url, method, body, send_key ? with_key.get() : without_key.get(),
              timeout_ms, static_cast<long>(request.connect_timeout.count()), hop, errbuf);
    if (CURLcode rc = curl_easy_perform(easy.get()); rc != CURLE_OK) {
      std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
      return std::unexpected(Failure{hop.headers_done ? Stage::kRead : Stage::kSend, text});
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (IsRedirect(status)) {
      curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    }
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

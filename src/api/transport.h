// The HTTP exchange under the client: one request, its redirects and the whole reply body.
// The only door to libcurl (loaded on the first request), behind plain types.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keld::api::transport {

/// The largest reply body a request reads unless it says otherwise.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{256} << 20;

/// The largest header block of a reply (the status line and every header of one hop).
inline constexpr std::size_t kMaxHeaderBlock = std::size_t{100} << 10;

/// Stops the exchanges that carry it, from any thread, at once: a transfer waiting on the network
/// is woken and ends with a failure; one not yet started fails without sending.
class CancelToken {
 public:
  /// Marks the token cancelled and wakes whatever is attached.
  void Cancel();
  /// Whether Cancel has been called.
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  /// Registers what Cancel calls to wake a waiting exchange (one at a time); runs it at once
  /// when already cancelled. Detach before what `wake` refers to goes away.
  void Attach(std::function<void()> wake);
  void Detach();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::function<void()> wake_;
};

/// Idle HTTP handles kept between exchanges, so a later request to the same server reuses a
/// kept-alive connection (and its TLS session and resolved address). Safe to share between
/// threads: each exchange takes a handle of its own and gives it back when done.
class HandlePool {
 public:
  HandlePool();
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  struct Slot;
  /// A handle to use alone; a new one when none is idle.
  std::unique_ptr<Slot> Take();
  /// Gives a handle back for the next exchange.
  void Give(std::unique_ptr<Slot> slot);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Slot>> idle_;
};

/// One request as the client wants it sent.
struct Request {
  std::string method{};
  std::string url{};
  std::optional<std::string> body{};
  /// Headers sent on every hop, as name and value.
  std::vector<std::pair<std::string, std::string>> headers{};
  /// The "Authorization" value, sent only while the request stays at the scheme, host and port
  /// of `url`; empty sends none.
  std::string authorization{};
  /// Overall limit for the whole exchange, redirects and reading the body included.
  std::chrono::milliseconds time_limit{};
  std::chrono::milliseconds connect_timeout{};
  /// The most body bytes a reply may bring, counted after decoding (gzip, br, zstd), streamed or
  /// not; past it the exchange fails at Stage::kRead with "reply larger than N MiB".
  std::size_t max_body = kDefaultMaxBody;
  /// When set, the body of the final reply, if its status is below 400, goes here piece by piece
  /// as it arrives instead of into Response::body; returning false stops the exchange (a failure
  /// at Stage::kRead).
  std::function<bool(std::string_view)> stream{};
  /// When set, the exchange runs on a handle of this pool, so connections stay open between
  /// requests.
  std::shared_ptr<HandlePool> handles{};
  /// When set and cancelled, the exchange stops at once and fails at Stage::kSend with
  /// kCancelled.
  std::shared_ptr<CancelToken> cancel{};
};

/// The text of a failure caused by a CancelToken.
inline constexpr const char* kCancelled = "request cancelled";

/// A reply that arrived whole (its body empty when it went to Request::stream).
struct Response {
  long status = 0;
  std::string body{};
};

/// Where an exchange failed, so the caller can name the step.
enum class Stage { kCreate, kSend, kRead };

/// Why an exchange failed: the step and the HTTP library's own text.
struct Failure {
  Stage stage = Stage::kSend;
  std::string text{};
};

/// The most redirects one request follows before it fails.
inline constexpr int kMaxRedirects = 10;

/// The HTTP library Send loads, with everything it needs, on the first request.
inline constexpr const char* kLibrary = "libcurl.so.4";

/// Loads `library` and looks up every function Send calls; the reason when that fails.
std::expected<void, std::string> Probe(const char* library);

/// A size for the user: "256 MiB", "4 KiB", "1000 bytes" (the largest unit that divides it).
std::string SizeText(std::size_t bytes);

/// Sends the request, following redirects (301, 302, 303, 307, 308) over HTTP and HTTPS only,
/// and reads the whole reply. A header block over kMaxHeaderBlock fails at Stage::kSend with
/// "reply headers too large". Safe to call from several threads at once. When kLibrary cannot
/// be loaded, every call fails at Stage::kSend with the reason.
std::expected<Response, Failure> Send(const Request& request);

}  // namespace keld::api::transport

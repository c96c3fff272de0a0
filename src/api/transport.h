// The HTTP exchange under the client: one request, its redirects and the whole reply body.
// The only door to libcurl (loaded on the first request), behind plain types.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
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
};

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

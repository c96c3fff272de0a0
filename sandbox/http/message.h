// What the sandbox's HTTP front hands to its routes and takes back: a parsed request, a reply,
// and a long poll that parks a request until it has an answer. Owns the path and query decoding.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace keld::sandbox::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

/// One request as the routes see it.
struct Request {
  std::string method;
  std::string target;                 // as sent: path and query
  std::string path;                   // percent-decoded whole, for messages
  std::vector<std::string> segments;  // the path split on "/", then each segment decoded
  Pairs query;                        // decoded names and values ("+" reads as a space)
  Pairs headers;
  std::string body;

  /// The first header of this name (any case); null when absent.
  const std::string* FindHeader(std::string_view name) const;
  /// The first header of this name (any case); empty when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  /// The first query parameter of this name; empty when absent.
  std::string Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;
};

/// One reply: the front adds Content-Length and Connection.
struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  Pairs headers;  // any others, such as Allow
};

/// Whether a long poll's look is its last (the time is up or the server stops).
enum class Last { kNo, kYes };

/// A request parked until its answer is there: the front holds no thread for it, only a timer
/// and the `wake` it hands to `look`.
struct LongPoll {
  std::chrono::milliseconds timeout{0};
  /// One look: the reply when there is one (always on the last look); otherwise `wake` is kept
  /// and called once, from any thread, when another look is worthwhile. A wake kept by an
  /// earlier look is forgotten on the next one.
  std::function<std::optional<Reply>(Last, std::function<void()> wake)> look;
  /// Forgets a kept wake (the client went away); it is not called after this returns.
  std::function<void()> drop;
};

/// What a route answers: a reply now, or a long poll.
using Answer = std::variant<Reply, LongPoll>;

/// Percent-decodes `s` into `out` (cleared first, its room reused; "+" as a space when `plus` is
/// kPlusIsSpace); false on a bad escape.
enum class Plus { kLiteral, kPlusIsSpace };
bool DecodeInto(std::string_view s, Plus plus, std::string& out);

/// Fills path, segments and query from `target`; false when the path does not decode.
bool SplitTarget(Request& req);

}  // namespace keld::sandbox::http

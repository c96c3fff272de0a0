/*
 * Turns calls on identities, messages and the account into HTTP requests, and their replies into
 * records or errors. An operation builds its path, query and JSON body, hands them to Do, and
 * passes the returned text to Decode; a path error travels through both untouched, so the
 * operations need no check of their own. ListEach differs: it gives Do a callback that feeds an
 * incremental reader, and List is built on top of it. The client's members are only read here, and
 * the state of a request lives in locals.
 */
#include "api/client.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "api/transport.h"
#include "json/list_stream.h"
#include "json/reader.h"
#include "json/writer.h"

namespace keld::api {
namespace {

constexpr std::string_view kUserAgent = "keld-cli/1.0";

// Appends to out rather than returning a string, so EncodeQuery can build the whole query in one
// buffer. The letter ranges are spelled out, which keeps the result independent of the C locale.
void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    // Bytes above 0x7F may be negative as char, and shifting one would index kHex out of range. As
    // unsigned, the UTF-8 bytes of é, C3 and A9, come out as %C3%A9.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// Reads a successful reply into its record; the reader's error goes back unwrapped.
template <class T>
Result<T> Decode(const Result<std::string>& body) {
  if (!body) {
    return std::unexpected(body.error());
  }
  return json::Read<T>(*body);
}

// One path segment from outside input: percent-encoded so that "/", "?", "#" or "%" in an ID
// cannot reach another endpoint, and refused when empty or a dot segment ("." or "..").
Result<std::string> Segment(std::string_view id) {
  // A dot segment consists of characters the escaping below leaves alone, so it would pass through
  // unchanged; that is why it is refused here.
  if (id.empty() || id == "." || id == "..") {
    return Fail("create request: invalid ID \"" + std::string(id) + "\"");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      // A space becomes %20 here, not "+" as in a query, because "+" in a path is a literal plus.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// "/agent/identities/ID" followed by a fixed part of the API such as "/verify".
Result<std::string> IdentityPath(std::string_view id, std::string_view suffix = "") {
  auto seg = Segment(id);
  if (!seg) {
    return seg;
  }
  return "/agent/identities/" + *seg + std::string(suffix);
}

Query TimeoutQuery(std::int64_t timeout_seconds) {
  Query q;
  if (timeout_seconds > 0) {
    q["timeout"].push_back(std::to_string(timeout_seconds));
  }
  return q;
}

}  // namespace

std::string EncodeQuery(const Query& query) {
  std::string out;
  for (const auto& [name, values] : query) {
    // A name with several values is repeated, as in a=1&a=2, and a name whose list is empty adds
    // nothing.
    for (const auto& value : values) {
      if (!out.empty()) {
        out += '&';
      }
      AppendEscaped(out, name);
      out += '=';
      AppendEscaped(out, value);
    }
  }
  return out;
}

std::chrono::milliseconds LongPollLimit(std::chrono::milliseconds base,
                                        std::int64_t timeout_seconds) {
  if (timeout_seconds <= 0) {
    return base;
  }
  // Saturate rather than overflow for absurd timeouts: the limit becomes a deadline on a clock
  // counted in nanoseconds, so it is held to ten years (no service holds a request that long).
  using std::chrono::milliseconds;
  constexpr std::int64_t kMaxSeconds = std::int64_t{10} * 365 * 24 * 3600;
  // The cap comes before the conversion, since the largest int64 times 1000 would not fit in
  // milliseconds. With a base of 150 s, 120 asked gives 150 and 121 gives 151.
  milliseconds asked = std::chrono::seconds(std::min(timeout_seconds, kMaxSeconds));
  return std::max(base, asked + kLongPollGrace);
}

Client Client::New(std::string base_url, std::string api_key, ClientOptions options) {
  return Client(std::move(base_url), std::move(api_key), options);
}

Result<std::string> Client::Do(std::string_view method, const Result<std::string>& path,
                               const std::optional<std::string>& body, const Query& query,
                               std::chrono::milliseconds time_limit,
                               std::function<bool(std::string_view)> stream) const {
  if (!path) {
    return std::unexpected(path.error());
  }
  transport::Request req;
  req.method = std::string(method);
  req.url = base_url_ + *path;
  if (std::string q = EncodeQuery(query); !q.empty()) {
    req.url += '?';
    req.url += q;
  }
  req.body = body;
  req.authorization = "Bearer " + api_key_;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  req.time_limit = time_limit;
  req.connect_timeout = options_.connect_timeout;
  req.max_body = options_.max_reply;
  req.stream = std::move(stream);
  req.handles = options_.handles;
  req.cancel = options_.cancel;

  auto reply = transport::Send(req);
  if (!reply) {
    switch (reply.error().stage) {
      case transport::Stage::kCreate:
        return Fail("create request", Error(reply.error().text));
      case transport::Stage::kSend:
        return Fail("request failed", Error(reply.error().text));
      case transport::Stage::kRead:
        return Fail("read response", Error(reply.error().text));
    }
  }
  if (reply->status < 400) {
    return std::move(reply->body);
  }
  // The HTTP status goes in first because ReadInto fills the record in place: a body without a
  // usable Status member leaves it standing, while {"STATUS":418} on a 500 reply replaces it.
  APIError api{.Status = reply->status};
  // A body that is not the service's error object leaves Code and Message as they are.
  (void)json::ReadInto(api, reply->body);
  // The text is made before api is moved from; within the call below, the order of evaluating the
  // arguments would not be fixed.
  std::string text = api.Text();
  return Fail(Error::With(std::move(text), std::move(api)));
}

Result<AccountResponse> Client::Account() const {
  return Decode<AccountResponse>(Do("GET", "/cli/account", std::nullopt, {}, options_.time_limit));
}

Result<Identity> Client::Create(const CreateParams& params) const {
  std::string body = json::Write(params, json::Layout::kCompact);
  return Decode<Identity>(Do("POST", "/agent/identities", body, {}, options_.time_limit));
}

Result<std::optional<std::vector<Identity>>> Client::List() const {
  // Stays unset unless open runs, which is how an absent or null list differs from an empty one.
  std::optional<std::vector<Identity>> all;
  auto st = ListEach({.open = [&] { all.emplace(); },
                      .items = [&](std::vector<Identity>& batch) -> Status {
                        all->insert(all->end(), std::make_move_iterator(batch.begin()),
                                    std::make_move_iterator(batch.end()));
                        return {};
                      }});
  if (!st) {
    return std::unexpected(st.error());
  }
  return all;
}

Status Client::ListEach(const IdentityBatches& batches) const {
  // The first error of the receiver; later batches are not handed on.
  Status taken;
  json::ListReader<IdentityList, Identity> reader(&IdentityList::Identities, batches.open,
                                                  [&](std::vector<Identity>& batch) {
                                                    // The reader may call again after a failure, with
                                                    // batches from the same piece; without this test a
                                                    // later success would overwrite the error.
                                                    if (taken) {
                                                      taken = batches.items(batch);
                                                    }
                                                  });
  // The first complaint of the receiver or the reader stops the transfer; it is the one reported.
  Status read;
  auto body = Do("GET", "/agent/identities", std::nullopt, {}, options_.time_limit,
                 [&](std::string_view piece) {
                   read = reader.Feed(piece);
                   return read.has_value() && taken.has_value();
                 });
  // The order matters: when the callback stops the transfer, Do may fail too, and that error would
  // hide the cause. A failed reply leaves both taken and read good, so its APIError is the one
  // returned.
  if (!taken) {
    return taken;
  }
  if (!read) {
    return read;
  }
  if (!body) {
    return std::unexpected(body.error());
  }
  // A reply the transport did not stream (a redirect it could not follow) is read here.
  if (!body->empty()) {
    if (auto st = reader.Feed(*body); !st) {
      return st;
    }
  }
  // Only Finish can tell that the document ended too early, since Feed sees pieces and cannot know
  // which is the last.
  if (auto present = reader.Finish(); !present) {
    return std::unexpected(present.error());
  }
  // Not a plain success: the two calls above may hand on a batch too, and its failure is kept in
  // taken.
  return taken;
}

Result<IdentityDetail> Client::Get(std::string_view id) const {
  return Decode<IdentityDetail>(Do("GET", IdentityPath(id), std::nullopt, {}, options_.time_limit));
}

Status Client::Delete(std::string_view id) const {
  auto body = Do("DELETE", IdentityPath(id), std::nullopt, {}, options_.time_limit);
  if (!body) {
    return std::unexpected(body.error());
  }
  return {};
}

Result<ExtendResult> Client::Extend(std::string_view id, std::int64_t minutes,
                                    std::string_view label) const {
  ExtendParams req;
  if (!label.empty()) {
    req.Label = std::string(label);
  }
  if (minutes > 0) {
    req.TTLMinutes = minutes;
  }
  std::string body = json::Write(req, json::Layout::kCompact);
  return Decode<ExtendResult>(Do("PATCH", IdentityPath(id), body, {}, options_.time_limit));
}

Result<VerificationResult> Client::Verify(std::string_view id, std::int64_t timeout_seconds,
                                          std::string_view pattern) const {
  Query q = TimeoutQuery(timeout_seconds);
  if (!pattern.empty()) {
    q["pattern"].emplace_back(pattern);
  }
  // The same seconds go to the service and into the local limit, so the client does not hang up
  // while the service is still holding the request.
  return Decode<VerificationResult>(Do("GET", IdentityPath(id, "/verify"), std::nullopt, q,
                                       LongPollLimit(options_.time_limit, timeout_seconds)));
}

Result<std::optional<std::vector<Message>>> Client::Messages(std::string_view id) const {
  auto list = Decode<MessageList>(
      Do("GET", IdentityPath(id, "/messages"), std::nullopt, {}, options_.time_limit));
  if (!list) {
    return std::unexpected(list.error());
  }
  return std::move(list->Messages);
}

Result<MessageFull> Client::GetMessage(std::string_view id, std::string_view message_id) const {
  Result<std::string> path = IdentityPath(id, "/messages/");
  if (path) {
    auto seg = Segment(message_id);
    // A bad identity ID is reported first, as the message ID is looked at only when the path is
    // good.
    path = seg ? *path + *seg : seg;
  }
  return Decode<MessageFull>(Do("GET", path, std::nullopt, {}, options_.time_limit));
}

Result<WaitResult> Client::Wait(std::string_view id, std::int64_t timeout_seconds) const {
  return Decode<WaitResult>(Do("GET", IdentityPath(id, "/wait"), std::nullopt,
                               TimeoutQuery(timeout_seconds),
                               LongPollLimit(options_.time_limit, timeout_seconds)));
}

}  // namespace keld::api

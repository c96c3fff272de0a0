/*
 * Turns HTTP requests into calls on the sandbox service and its results into JSON or HTML replies.
 * A request first passes the Host check, then the login, device and delivery paths are matched,
 * and what remains under /api needs a bearer key before its route and method are looked at. The
 * wait and verify routes return a long poll instead of a finished reply. Bind opens the HTTP
 * listener and the optional SMTP one, Serve runs them, Start does so on a thread of its own, and
 * Stop ends the polls before the listeners.
 */
#include "sandbox/server.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "json/reader_impl.h"  // Delivery is read only here, so its reader is instantiated here
#include "json/writer.h"
#include "sandbox/smtp_inbox.h"
#include "text/strings.h"
#include "text/width.h"

namespace keld::sandbox {
namespace {

constexpr const char* kJSON = "application/json";
constexpr const char* kHTML = "text/html; charset=utf-8";

using http::Reply;
using namespace std::string_view_literals;  // compared by length first, with no strlen

template <class T>
Reply JSON(int status, const T& record) {
  return Reply{status, kJSON, json::Write(record, json::Layout::kCompact), {}};
}

// DescribeError picks both the status and the body, and the device page uses the same mapping for
// its error page.
Reply ErrorReply(const Error& e) {
  auto [status, body] = DescribeError(e);
  return JSON(status, body);
}

// For refusals decided in this layer, where there is no Error value to describe.
Reply ErrorReply(int status, std::string code, std::string message) {
  return JSON(status, api::ErrorBody{std::move(code), std::move(message)});
}

// A record or the error that stands in its place.
template <class T>
Reply Answer(int status, const Result<T>& got) {
  return got ? JSON(status, *got) : ErrorReply(got.error());
}

// Strips just the four characters that JSON counts as white space.
std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// A request body as a record: empty means {}, anything else must be a JSON object whose
// members have the record's types.
template <class T>
Result<T> DecodeBody(const std::string& body) {
  // A body of nothing but white space counts as empty too, so a POST without a body still yields a
  // record with its defaults.
  if (Trim(body).empty()) {
    return T{};
  }
  // This first parse separates broken JSON, reported as invalid_json, from well-formed JSON of the
  // wrong shape. The true argument lets simdjson copy the body into a padded buffer, since it
  // reads past the end of its input.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto err = parser.parse(body.data(), body.size(), true).get(root)) {
    return std::unexpected(
        Refuse(400, "invalid_json", std::string("invalid JSON: ") + simdjson::error_message(err)));
  }
  // A body such as [1] parses well but stops here with invalid_request.
  if (root.type() != simdjson::dom::element_type::OBJECT) {
    return std::unexpected(
        Refuse(400, "invalid_request", "the request body must be a JSON object"));
  }
  // Reads the text a second time, now against the types of T, so a failure here is about a member
  // and not about syntax.
  auto record = json::Read<T>(body);
  if (!record) {
    return std::unexpected(Refuse(400, "invalid_request", record.error().text()));
  }
  return record;
}

// The `timeout` query parameter in whole seconds, capped; `absent` when missing or 0.
Result<std::chrono::milliseconds> Timeout(const http::Request& req, std::int64_t absent,
                                          std::int64_t cap) {
  std::int64_t seconds = absent;
  if (req.HasParam("timeout")) {
    std::string v = req.Param("timeout");
    std::int64_t n = 0;
    // The whole value must be used up: "10s" stops at the "s", an empty value gives an error code,
    // and "-5" parses but fails the sign test.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < 0) {
      return std::unexpected(
          Refuse(400, "invalid_timeout",
                 "timeout must be a whole number of seconds, not \"" + v.substr(0, 40) + "\""));
    }
    // An explicit 0 leaves the caller's `absent` value in place.
    if (n > 0) {
      seconds = n;
    }
  }
  // The cap holds for the default as well: with a cap of 60, both an absent value of 90 and
  // timeout=300 give 60 seconds. Capping before the conversion to milliseconds also keeps a huge
  // number from overflowing it.
  return std::chrono::seconds(std::min(seconds, cap));
}

// Both kinds of quote are escaped too, so the result fits inside a quoted attribute as well as in
// element text; the device page uses it in both places.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Title and body go in as they are, so a caller must pass text from a request through HTMLEscape
// first.
std::string Page(std::string_view title, std::string_view body) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title><style>body{font-family:system-ui,sans-serif;max-width:32em;margin:4em auto;"
         "color:#e4e4e7;background:#18181b}h1{color:#8b5cf6}code{font-size:1.3em}</style></head>"
         "<body><h1>" +
         std::string(title) + "</h1>\n" + std::string(body) + "\n</body></html>\n";
}

// The API routes, matched on the path alone; the method is checked afterwards.
enum class Route { kNone, kAccount, kIdentities, kIdentity, kMessages, kMessage, kWait, kVerify };

// The id is filled for routes below a single identity, and message_id for kMessage alone;
// elsewhere they stay empty.
struct Match {
  Route route = Route::kNone;
  std::string id, message_id;
};

// `s` are the decoded segments: an ID with an escaped "/" in it is still one segment.
Match MatchAPI(const std::vector<std::string>& s) {
  // An empty segment anywhere matches no route, so a handler is never given an empty ID.
  for (std::string_view part : s) {
    if (part.empty()) {
      return {};
    }
  }
  if (s.size() == 3 && s[0] == "api"sv && s[1] == "cli"sv && s[2] == "account"sv) {
    return {Route::kAccount, {}, {}};
  }
  if (s.size() < 3 || s[0] != "api"sv || s[1] != "agent"sv || s[2] != "identities"sv) {
    return {};
  }
  if (s.size() == 3) {
    return {Route::kIdentities, {}, {}};
  }
  const std::string& id = s[3];
  if (s.size() == 4) {
    return {Route::kIdentity, id, {}};
  }
  if (s.size() == 5 && s[4] == "messages"sv) {
    return {Route::kMessages, id, {}};
  }
  // The segments api, agent, identities, a1, messages, m2 give kMessage with id "a1" and
  // message_id "m2".
  if (s.size() == 6 && s[4] == "messages"sv) {
    return {Route::kMessage, id, s[5]};
  }
  if (s.size() == 5 && s[4] == "wait"sv) {
    return {Route::kWait, id, {}};
  }
  if (s.size() == 5 && s[4] == "verify"sv) {
    return {Route::kVerify, id, {}};
  }
  return {};
}

// Constant lists: checking a method allocates nothing.
std::span<const std::string_view> Allowed(Route r) {
  // The returned spans point into these arrays, so they must be static to outlive the call.
  static constexpr std::string_view kGet[] = {"GET"};
  static constexpr std::string_view kList[] = {"GET", "POST"};
  static constexpr std::string_view kOne[] = {"GET", "DELETE", "PATCH"};
  switch (r) {
    case Route::kIdentities:
      return kList;
    case Route::kIdentity:
      return kOne;
    // The remaining routes only read. A new route that takes another method needs a case of its
    // own, or it is answered with 405.
    default:
      return kGet;
  }
}

// The 405 reply when the method is not among `allowed`.
std::optional<Reply> MethodNotAllowed(const http::Request& req,
                                      std::span<const std::string_view> allowed) {
  if (std::find(allowed.begin(), allowed.end(), req.method) != allowed.end()) {
    return std::nullopt;
  }
  std::string list;
  for (std::string_view m : allowed) {
    // Gives "GET, DELETE, PATCH" for a single identity; the message and the Allow header share
    // this text.
    list += list.empty() ? "" : ", ";
    list += m;
  }
  Reply r = ErrorReply(405, "method_not_allowed",
                       req.method + " is not allowed on " + req.path + " (allowed: " + list + ")");
  r.headers.emplace_back("Allow", list);
  return r;
}

// Lets a caller write the methods in braces. The list behind the braces lives until the end of the
// calling expression, which is long enough because the reply copies the names.
std::optional<Reply> MethodNotAllowed(const http::Request& req,
                                      std::initializer_list<std::string_view> allowed) {
  return MethodNotAllowed(req, std::span<const std::string_view>(allowed.begin(), allowed.size()));
}

// The value of `name` in a form body ("a=1&b=2").
std::string FormValue(const std::string& body, std::string_view name) {
  http::Request form;
  // Puts the body behind a dummy path, so "a=1&b=2" becomes "/?a=1&b=2" and the query parser does
  // the work for forms too.
  form.target = "/?" + body;
  http::SplitTarget(form);
  return form.Param(name);
}

// A long poll on the service: each look asks it again, and a parked wake is dropped before the
// next look, when the poll ends or when the client goes away.
template <class LookFn>
http::LongPoll Poll(Service& service, std::chrono::milliseconds timeout, LookFn look) {
  // Both closures below hold this pointer, so a ticket stored during a look can be dropped by
  // either. Zero means that no wake is parked.
  auto ticket = std::make_shared<Ticket>(0);
  http::LongPoll poll;
  poll.timeout = timeout;
  // The service is captured by reference and must outlive the poll, while the look function is
  // copied in.
  poll.look = [&service, ticket, look](http::Last last,
                                       std::function<void()> wake) -> std::optional<Reply> {
    // The exchange clears the ticket as it hands the old value over, so one ticket is not dropped
    // twice.
    service.Drop(std::exchange(*ticket, 0));
    auto got =
        look(last == http::Last::kYes ? Final::kYes : Final::kNo, std::move(wake), ticket.get());
    // Two layers are told apart here: no result at all keeps the poll open, while a result, be it
    // a record or an error, ends it with a reply.
    if (!got) {
      return std::nullopt;
    }
    return Answer(200, *got);
  };
  poll.drop = [&service, ticket] { service.Drop(std::exchange(*ticket, 0)); };
  return poll;
}

// The host a client reached us by, when it looks like a plain host[:port].
bool SafeHost(std::string_view host) {
  if (host.empty() || host.size() > 255) {
    return false;
  }
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::pair<std::string, int>> ParseListen(std::string_view listen) {
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:8025"
  // gives "::1" and 8025.
  std::size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail("listen address \"" + std::string(listen) + "\" must be HOST:PORT");
  }
  std::string host(listen.substr(0, colon));
  std::string_view port_text = listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // A listen address such as ":8080" therefore stays on the local machine instead of opening every
  // interface.
  if (host.empty()) {
    host = "127.0.0.1";
  }
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // "80x" fails because characters are left over and "70000" because of the range. Port 0 passes,
  // and Bind later learns the real number.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    return Fail("listen address \"" + std::string(listen) + "\" has no valid port (0 to 65535)");
  }
  return std::pair{host, port};
}

// The handler captures this, so the server must stay at the same address while the listener can
// call it.
Server::Server(Service& service, ServerOptions options)
    : service_(service),
      options_(std::move(options)),
      listener_([this](http::Request& req) { return Handle(req); }, options_.limits, options_.log) {
}

Server::~Server() {
  Stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

Status Server::Bind() {
  if (auto st = listener_.Bind(options_.host, options_.port); !st) {
    return st;
  }
  // Read back from the listener, since asking for port 0 lets the system choose; URL and Start
  // depend on the result.
  port_ = listener_.port();
  if (options_.smtp && !smtp_) {
    const std::vector<std::string>& domains = service_.config().domains;
    auto smtp = std::make_unique<smtp::Listener>(listener_.context(),
                                                 domains.empty() ? "localhost" : domains.front(),
                                                 InboxHooks(service_), options_.smtp_limits);
    if (auto st = smtp->Bind(options_.smtp->first, options_.smtp->second); !st) {
      return st;
    }
    // Kept only once its own bind has succeeded, so a non-null smtp_ is one that Serve may start.
    smtp_ = std::move(smtp);
  }
  return {};
}

void Server::Serve() {
  if (smtp_) {
    smtp_->Start();
  }
  listener_.Run(options_.threads);
}

Status Server::Start() {
  // Port 0 means not bound yet, so a caller may call Bind first to learn the port. Binding before
  // the thread starts returns a failure to the caller and gives URL its port by the time Start
  // returns.
  if (port_ == 0) {
    if (auto st = Bind(); !st) {
      return st;
    }
  }
  thread_ = std::thread([this] { Serve(); });
  return {};
}

void Server::Stop() {
  service_.Shutdown();  // long polls answer first
  if (smtp_) {
    smtp_->Stop();
  }
  listener_.Stop();
  // A thread cannot join itself, so a Stop called from the serving thread skips the join. After a
  // join the thread is no longer joinable, which lets the destructor call Stop again.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

std::string Server::URL() const {
  std::string host = options_.host;
  if (host == "0.0.0.0") {
    host = "127.0.0.1";
  } else if (host == "::") {
    host = "::1";
  }
  if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  return "http://" + host + ":" + std::to_string(port_);
}

// The host name in a Host header value: without the port, IPv6 without its brackets.
std::string_view HostName(std::string_view host) {
  if (host.starts_with("[")) {
    // For "[::1]:8080" the bracket is at 4 and the three characters from 1 on are "::1". Cutting
    // at the first colon, as below, would break such an address.
    std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  std::size_t colon = host.find(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// The prefix alone is not enough, since a DNS name such as 127.example.com starts the same way;
// the parts have to be read as numbers.
bool Loopback(std::string_view name) {
  if (name == "::1") {
    return true;
  }
  // 127.0.0.0/8, as four decimal parts.
  if (!name.starts_with("127.")) {
    return false;
  }
  int parts = 0;
  for (std::string_view rest = name; !rest.empty(); ++parts) {
    std::size_t dot = rest.find('.');
    // Without a further dot the count is npos, which takes all that is left as the last part.
    std::string_view part = rest.substr(0, dot);
    int n = -1;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() ||
        n > 255) {
      return false;
    }
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    // Refuses a trailing dot: in "127.0.0.1." the loop would otherwise end with a count of four.
    if (dot != std::string_view::npos && rest.empty()) {
      return false;
    }
  }
  return parts == 4;
}

// A web page whose own name has been pointed at this machine still sends that name as Host, and it
// fails here unless it is configured. The port is ignored, and letter case too, as host names have
// none.
bool Server::KnownHost(std::string_view host) const {
  std::string_view name = HostName(host);
  if (text::EqualFoldASCII(name, "localhost") || text::EqualFoldASCII(name, options_.host) ||
      Loopback(name)) {
    return true;
  }
  return std::any_of(options_.public_hosts.begin(), options_.public_hosts.end(),
                     [&](const std::string& h) { return text::EqualFoldASCII(name, h); });
}

http::Answer Server::Handle(http::Request& req) {
  const std::string& path = req.path;
  const std::string& body = req.body;
  // A request without Host comes from no browser, so it cannot be a rebound page.
  if (const std::string* host = req.FindHeader("Host"); host != nullptr && !KnownHost(*host)) {
    return ErrorReply(421, "misdirected_request",
                      "this sandbox does not answer to the host \"" +
                          std::string(text::CutBytes(*host, 80)) +
                          "\" (start it with --public-host NAME to add a name)");
  }
  // Login paths are matched ahead of the general /api branch, because a client that is logging in
  // has no key to show yet.
  if (path == "/api/cli/device"sv) {
    if (auto refused = MethodNotAllowed(req, {"POST"})) {
      return *refused;
    }
    std::string host(req.Header("Host"));
    // Builds the link from the host the client itself used, so that it also works under a public
    // name or a forwarded port; a host that SafeHost refuses gives way to the bound address.
    std::string root = SafeHost(host) ? "http://" + host : URL();
    return JSON(200, service_.StartDevice(root + "/device"));
  }
  if (path == "/api/cli/token"sv) {
    if (auto refused = MethodNotAllowed(req, {"POST"})) {
      return *refused;
    }
    std::string code;
    // The code may come as JSON, as a form or in the query. The body decides: a leading brace
    // means JSON, other text means a form, and the query is read only when the body is empty.
    if (Trim(body).starts_with("{")) {
      auto token = DecodeBody<api::TokenRequest>(body);
      if (!token) {
        return ErrorReply(token.error());
      }
      code = token->DeviceCode;
    } else if (!Trim(body).empty()) {
      code = FormValue(body, "device_code");
    } else {
      code = req.Param("device_code");
    }
    return Answer(200, service_.Token(code));
  }
  // The slash in the prefix keeps a path like /apix out. Unknown paths below /api go this way too,
  // so without a key they get 401 and not 404.
  if (path == "/api"sv || path.starts_with("/api/"sv)) {
    return HandleAPI(req);
  }
  if (path == "/device"sv) {
    if (auto refused = MethodNotAllowed(req, {"GET", "POST"})) {
      return *refused;
    }
    return HandleDevicePage(req);
  }
  if (path == "/sandbox/deliver"sv) {
    if (auto refused = MethodNotAllowed(req, {"POST"})) {
      return *refused;
    }
    auto mail = DecodeBody<Delivery>(body);
    if (!mail) {
      return ErrorReply(mail.error());
    }
    return Answer(201, service_.Deliver(*mail));
  }
  // Other methods on the root fall through to the 404 below, not to a 405.
  if (path == "/"sv && req.method == "GET"sv) {
    return Reply{200,
                 "text/plain; charset=utf-8",
                 "keld-sandbox: a local stand-in for the KORVANE service.\n"
                 "API base URL: " +
                     APIURL() + "\n",
                 {}};
  }
  return ErrorReply(404, "not_found", "no such endpoint: " + req.method + " " + path);
}

http::Reply Server::AccountReply() {
  // Asked before the lock is taken, so account_mu_ is not held during the call into the service.
  api::AccountResponse now = service_.Account();
  std::lock_guard lock(account_mu_);
  // The JSON text is written again only when the account differs from the last one seen. Body and
  // record change under the same lock, so the body sent matches what this call read.
  if (account_ != now) {
    account_body_ = json::Write(now, json::Layout::kCompact);
    account_ = std::move(now);
  }
  return Reply{200, kJSON, account_body_, {}};
}

http::Answer Server::HandleAPI(http::Request& req) {
  std::string_view auth = req.Header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  bool bearer =
      auth.size() > kBearer.size() && text::EqualFoldASCII(auth.substr(0, kBearer.size()), kBearer);
  if (!bearer || !service_.CheckKey(auth.substr(kBearer.size()))) {
    return ErrorReply(401, "unauthorized", "invalid API key");
  }
  Match m = MatchAPI(req.segments);
  if (m.route == Route::kNone) {
    return ErrorReply(404, "not_found", "no such endpoint: " + req.method + " " + req.path);
  }
  if (auto refused = MethodNotAllowed(req, Allowed(m.route))) {
    return *refused;
  }
  const std::string& method = req.method;
  const std::string& body = req.body;
  const Plan& plan = service_.config().plan;
  switch (m.route) {
    case Route::kAccount:
      return AccountReply();
    case Route::kIdentities: {
      if (method == "GET"sv) {
        return JSON(200, api::IdentityList{service_.List()});
      }
      // Allowed admits only GET and POST here, so what is left is a POST; in the same way the
      // identity case below ends with PATCH.
      auto params = DecodeBody<api::CreateParams>(body);
      if (!params) {
        return ErrorReply(params.error());
      }
      return Answer(201, service_.Create(*params));
    }
    case Route::kIdentity: {
      if (method == "GET"sv) {
        return Answer(200, service_.Get(m.id));
      }
      if (method == "DELETE"sv) {
        auto st = service_.Delete(m.id);
        return st ? JSON(200, Deleted{m.id, true}) : ErrorReply(st.error());
      }
      auto params = DecodeBody<api::ExtendParams>(body);
      if (!params) {
        return ErrorReply(params.error());
      }
      return Answer(200, service_.Extend(m.id, *params));
    }
    case Route::kMessages: {
      auto list = service_.Messages(m.id);
      return list ? JSON(200, api::MessageList{std::move(*list)}) : ErrorReply(list.error());
    }
    case Route::kMessage:
      return Answer(200, service_.GetMessage(m.id, m.message_id));
    case Route::kWait: {
      auto timeout = Timeout(req, plan.default_wait_seconds, plan.wait_timeout_seconds);
      if (!timeout) {
        return ErrorReply(timeout.error());
      }
      // The ID is copied into the closure, because the match is a local that is gone when later
      // looks run.
      return Poll(service_, *timeout, [this, id = m.id](Final last, Wake wake, Ticket* ticket) {
        return service_.LookWait(id, last, std::move(wake), ticket);
      });
    }
    case Route::kVerify: {
      // Unlike the wait route, a missing timeout here means zero and not the plan's default.
      auto timeout = Timeout(req, 0, plan.wait_timeout_seconds);
      if (!timeout) {
        return ErrorReply(timeout.error());
      }
      // Compiled once, ahead of the poll, so a bad pattern is refused at once and later looks do
      // not compile it again.
      auto compiled = Service::CompilePattern(req.Param("pattern"));
      if (!compiled) {
        return ErrorReply(compiled.error());
      }
      // Poll copies the look function, so the pattern sits behind a shared pointer and all copies
      // use the same one. That also keeps the raw pointer passed to LookVerify valid during the
      // call.
      auto pattern = std::make_shared<std::optional<Pattern>>(std::move(*compiled));
      return Poll(service_, *timeout,
                  [this, id = m.id, pattern](Final last, Wake wake, Ticket* ticket) {
                    const Pattern* p = *pattern ? &**pattern : nullptr;
                    return service_.LookVerify(id, p, last, std::move(wake), ticket);
                  });
    }
    // Named instead of using a default, so that a compiler can warn when a new route has no case.
    case Route::kNone:
      break;
  }
  return ErrorReply(404, "not_found", "no such endpoint: " + req.method + " " + req.path);
}

// The approval page. A GET only shows the code and its Approve button; the button posts the code
// back, and only that POST approves, so a link or a prefetch never logs anyone in.
http::Reply Server::HandleDevicePage(const http::Request& req) {
  bool post = req.method == "POST";
  std::string code = post ? FormValue(req.body, "code") : req.Param("code");
  // A form without the field may still have the code in its address, as in /device?code=ABCD-EFGH.
  if (post && code.empty()) {
    code = req.Param("code");
  }
  // The form uses GET, so sending it only leads to the approval page with the code in the query.
  if (code.empty()) {
    return Reply{200,
                 kHTML,
                 Page("Approve a device",
                      "<p>Enter the code that keld shows in your terminal.</p>"
                      "<form method=\"get\" action=\"/device\"><input name=\"code\" "
                      "autofocus placeholder=\"ABCD-EFGH\"> <button>Next</button></form>"),
                 {}};
  }
  // A form posted from another site's page carries that site as its Origin.
  std::string_view origin = req.Header("Origin");
  if (post && !origin.empty() && origin != "null") {
    std::string_view after =
        origin.substr(origin.find("://") == std::string_view::npos ? 0 : origin.find("://") + 3);
    if (!text::EqualFoldASCII(after, req.Header("Host"))) {
      return Reply{403,
                   kHTML,
                   Page("Not approved", "<p>This approval came from another site's page.</p>"),
                   {}};
    }
  }
  // The check on a GET can fail as well, so an unknown code shows the error page instead of a
  // button that could not work.
  auto st = service_.Approve(code, post ? Service::Approval::kApprove : Service::Approval::kCheck);
  if (st && post) {
    return Reply{200,
                 kHTML,
                 Page("Device approved",
                      "<p>The code <code>" + HTMLEscape(code) +
                          "</code> is approved. You can close this page and return to your "
                          "terminal.</p>"),
                 {}};
  }
  // Only a GET gets here, since a successful POST has returned above.
  if (st) {
    return Reply{
        200,
        kHTML,
        Page("Approve a device",
             "<p>Approve the login of keld showing the code <code id=\"code\">" + HTMLEscape(code) +
                 "</code> in your terminal?</p>"
                 "<form method=\"post\" action=\"/device\"><input type=\"hidden\" "
                 "name=\"code\" value=\"" +
                 HTMLEscape(code) + "\"> <button id=\"approve\">Approve</button></form>"),
        {}};
  }
  // Status 410 marks an expired code; any other error is titled as an unknown one.
  auto [status, body] = DescribeError(st.error());
  return Reply{status,
               kHTML,
               Page(status == 410 ? "Code expired" : "Unknown code",
                    "<p>" + HTMLEscape(body.Message) +
                        ". Run <code>keld auth login</code> again for a new code.</p>"),
               {}};
}

}  // namespace keld::sandbox

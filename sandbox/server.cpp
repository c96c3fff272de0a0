#include "sandbox/server.h"

#include <httplib.h>
#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "text/strings.h"

namespace keld::sandbox {
namespace {

constexpr const char* kJSON = "application/json";
constexpr const char* kHTML = "text/html; charset=utf-8";

template <class T>
void Reply(httplib::Response& res, int status, const T& record) {
  res.status = status;
  res.set_content(json::Write(record, json::Layout::kCompact), kJSON);
}

void ReplyError(httplib::Response& res, const Error& e) {
  auto [status, body] = DescribeError(e);
  Reply(res, status, body);
}

void ReplyError(httplib::Response& res, int status, std::string code, std::string message) {
  Reply(res, status, ErrorBody{std::move(code), std::move(message)});
}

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
  if (Trim(body).empty()) {
    return T{};
  }
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto err = parser.parse(body.data(), body.size(), true).get(root)) {
    return std::unexpected(
        Refuse(400, "invalid_json", std::string("invalid JSON: ") + simdjson::error_message(err)));
  }
  if (root.type() != simdjson::dom::element_type::OBJECT) {
    return std::unexpected(
        Refuse(400, "invalid_request", "the request body must be a JSON object"));
  }
  auto record = json::Read<T>(body);
  if (!record) {
    return std::unexpected(Refuse(400, "invalid_request", record.error().text()));
  }
  return record;
}

// The `timeout` query parameter in whole seconds, capped; `absent` when missing or 0.
Result<std::chrono::milliseconds> Timeout(const httplib::Request& req, std::int64_t absent,
                                          std::int64_t cap) {
  std::int64_t seconds = absent;
  if (req.has_param("timeout")) {
    std::string v = req.get_param_value("timeout");
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < 0) {
      return std::unexpected(
          Refuse(400, "invalid_timeout",
                 "timeout must be a whole number of seconds, not \"" + v.substr(0, 40) + "\""));
    }
    if (n > 0) {
      seconds = n;
    }
  }
  return std::chrono::seconds(std::min(seconds, cap));
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') {
    return out;
  }
  path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  return out;
}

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

std::string Page(std::string_view title, std::string_view body) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title><style>body{font-family:system-ui,sans-serif;max-width:32em;margin:4em auto;"
         "color:#e4e4e7;background:#18181b}h1{color:#8b5cf6}code{font-size:1.3em}</style></head>"
         "<body><h1>" +
         std::string(title) + "</h1>\n" + std::string(body) + "\n</body></html>\n";
}

// The API routes, matched on the path alone; the method is checked afterwards.
enum class Route { kNone, kAccount, kIdentities, kIdentity, kMessages, kMessage, kWait, kVerify };

struct Match {
  Route route = Route::kNone;
  std::string id, message_id;
};

Match MatchAPI(const std::vector<std::string_view>& s) {
  for (std::string_view part : s) {
    if (part.empty()) {
      return {};
    }
  }
  if (s.size() == 3 && s[0] == "api" && s[1] == "cli" && s[2] == "account") {
    return {Route::kAccount, {}, {}};
  }
  if (s.size() < 3 || s[0] != "api" || s[1] != "agent" || s[2] != "identities") {
    return {};
  }
  if (s.size() == 3) {
    return {Route::kIdentities, {}, {}};
  }
  std::string id(s[3]);
  if (s.size() == 4) {
    return {Route::kIdentity, id, {}};
  }
  if (s.size() == 5 && s[4] == "messages") {
    return {Route::kMessages, id, {}};
  }
  if (s.size() == 6 && s[4] == "messages") {
    return {Route::kMessage, id, std::string(s[5])};
  }
  if (s.size() == 5 && s[4] == "wait") {
    return {Route::kWait, id, {}};
  }
  if (s.size() == 5 && s[4] == "verify") {
    return {Route::kVerify, id, {}};
  }
  return {};
}

std::vector<std::string> Allowed(Route r) {
  switch (r) {
    case Route::kIdentities:
      return {"GET", "POST"};
    case Route::kIdentity:
      return {"GET", "DELETE", "PATCH"};
    default:
      return {"GET"};
  }
}

bool MethodNotAllowed(const httplib::Request& req, httplib::Response& res,
                      const std::vector<std::string>& allowed) {
  if (std::find(allowed.begin(), allowed.end(), req.method) != allowed.end()) {
    return false;
  }
  std::string list;
  for (const std::string& m : allowed) {
    list += (list.empty() ? "" : ", ") + m;
  }
  res.set_header("Allow", list);
  ReplyError(res, 405, "method_not_allowed",
             req.method + " is not allowed on " + req.path + " (allowed: " + list + ")");
  return true;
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

std::string BodyFor(int status) {
  switch (status) {
    case 400:
      return json::Write(ErrorBody{"bad_request", "malformed HTTP request"},
                         json::Layout::kCompact);
    case 404:
      return json::Write(ErrorBody{"not_found", "no such endpoint"}, json::Layout::kCompact);
    case 413:
      return json::Write(ErrorBody{"payload_too_large", "the request body is too large"},
                         json::Layout::kCompact);
    case 414:
      return json::Write(ErrorBody{"uri_too_long", "the request URI is too long"},
                         json::Layout::kCompact);
    default:
      return json::Write(ErrorBody{"http_error", "HTTP " + std::to_string(status)},
                         json::Layout::kCompact);
  }
}

}  // namespace

Result<std::pair<std::string, int>> ParseListen(std::string_view listen) {
  std::size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail("listen address \"" + std::string(listen) + "\" must be HOST:PORT");
  }
  std::string host(listen.substr(0, colon));
  std::string_view port_text = listen.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) {
    host = "127.0.0.1";
  }
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    return Fail("listen address \"" + std::string(listen) + "\" has no valid port (0 to 65535)");
  }
  return std::pair{host, port};
}

Server::Server(Service& service, ServerOptions options)
    : service_(service), options_(std::move(options)), http_(std::make_unique<httplib::Server>()) {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  // Bodies are read here rather than by httplib, whose size cap misses chunked bodies.
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& read) {
    std::string body;
    bool too_large = false;
    bool ok = read([&](const char* data, std::size_t n) {
      if (body.size() + n > options_.max_body) {
        too_large = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    if (too_large || res.status == 413) {
      return ReplyError(
          res, 413, "payload_too_large",
          "the request body is larger than " + std::to_string(options_.max_body) + " bytes");
    }
    if (!ok) {
      return ReplyError(res, 400, "bad_request", "the request body could not be read");
    }
    Dispatch(req, body, res);
  };
  http_->Get(".*", route);
  http_->Options(".*", route);
  http_->Post(".*", with_body);
  http_->Put(".*", with_body);
  http_->Patch(".*", with_body);
  http_->Delete(".*", with_body);
  // httplib refuses a POST, PUT, PATCH or DELETE that has neither Content-Length nor
  // Transfer-Encoding, yet such a request simply has no body (keld's device request and its
  // deletions are sent so): answer those here, before httplib tries to read a body.
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    Handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  http_->set_payload_max_length(options_.max_body);
  // One request per connection: an idle keep-alive connection would hold a pool thread, and after
  // a refused body the unread rest must not be parsed as further requests. keld opens a
  // connection per request anyway.
  http_->set_keep_alive_max_count(1);
  int threads = options_.threads;
  http_->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<size_t>(threads));
  };
  // Statuses httplib sets itself (malformed requests, 413) get the same JSON body as ours.
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        res.set_content(BodyFor(res.status), kJSON);
        return httplib::Server::HandlerResponse::Handled;
      }));
  http_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        ReplyError(res, 500, "internal", "internal error");
      });
  if (options_.log) {
    http_->set_logger(
        [log = options_.log](const httplib::Request& req, const httplib::Response& res) {
          log(req.method + " " + req.target + " " + std::to_string(res.status));
        });
  }
}

Server::~Server() {
  Stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

Status Server::Bind() {
  errno = 0;
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
  } else {
    port_ = http_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    int err = errno;
    port_ = 0;
    return Fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
  }
  return {};
}

void Server::Serve() {
  serving_ = true;
  if (!stopped_) {
    http_->listen_after_bind();
  }
  served_ = true;
}

Status Server::Start() {
  if (port_ == 0) {
    if (auto st = Bind(); !st) {
      return st;
    }
  }
  thread_ = std::thread([this] { Serve(); });
  return {};
}

void Server::Stop() {
  service_.Shutdown();  // long polls return first, so the worker threads can be joined
  stopped_ = true;
  // httplib's stop() does nothing before the accept loop runs: once Serve has passed its check
  // of stopped_, wait for the loop (or for Serve to have returned) before stopping it.
  if (serving_) {
    while (!served_ && !http_->is_running()) {
      std::this_thread::yield();
    }
  }
  http_->stop();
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

void Server::Handle(const httplib::Request& req, httplib::Response& res) {
  Dispatch(req, req.body, res);
}

void Server::Dispatch(const httplib::Request& req, const std::string& body,
                      httplib::Response& res) {
  const std::string& path = req.path;
  if (path == "/api/cli/device") {
    if (MethodNotAllowed(req, res, {"POST"})) {
      return;
    }
    std::string host = req.get_header_value("Host");
    std::string root = SafeHost(host) ? "http://" + host : URL();
    Reply(res, 200, service_.StartDevice(root + "/device"));
    return;
  }
  if (path == "/api/cli/token") {
    if (MethodNotAllowed(req, res, {"POST"})) {
      return;
    }
    std::string code;
    if (Trim(body).starts_with("{")) {
      auto token = DecodeBody<TokenRequest>(body);
      if (!token) {
        return ReplyError(res, token.error());
      }
      code = token->DeviceCodeValue;
    } else if (!Trim(body).empty()) {
      httplib::Params form;
      httplib::detail::parse_query_text(body, form);
      auto it = form.find("device_code");
      code = it == form.end() ? "" : it->second;
    } else {
      code = req.get_param_value("device_code");
    }
    auto token = service_.Token(code);
    return token ? Reply(res, 200, *token) : ReplyError(res, token.error());
  }
  if (path == "/api" || path.starts_with("/api/")) {
    return HandleAPI(req, body, res);
  }
  if (path == "/device") {
    if (MethodNotAllowed(req, res, {"GET"})) {
      return;
    }
    return HandleDevicePage(req, res);
  }
  if (path == "/sandbox/deliver") {
    if (MethodNotAllowed(req, res, {"POST"})) {
      return;
    }
    auto mail = DecodeBody<Delivery>(body);
    if (!mail) {
      return ReplyError(res, mail.error());
    }
    auto message = service_.Deliver(*mail);
    return message ? Reply(res, 201, *message) : ReplyError(res, message.error());
  }
  if (path == "/" && req.method == "GET") {
    res.set_content(
        "keld-sandbox: a local stand-in for the KORVANE service.\n"
        "API base URL: " +
            APIURL() + "\n",
        "text/plain; charset=utf-8");
    return;
  }
  ReplyError(res, 404, "not_found", "no such endpoint: " + req.method + " " + path);
}

void Server::HandleAPI(const httplib::Request& req, const std::string& body,
                       httplib::Response& res) {
  std::string auth = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  bool bearer =
      auth.size() > kBearer.size() && text::EqualFoldASCII(auth.substr(0, kBearer.size()), kBearer);
  if (!bearer || !service_.CheckKey(std::string_view(auth).substr(kBearer.size()))) {
    return ReplyError(res, 401, "unauthorized", "invalid API key");
  }
  Match m = MatchAPI(Segments(req.path));
  if (m.route == Route::kNone) {
    return ReplyError(res, 404, "not_found", "no such endpoint: " + req.method + " " + req.path);
  }
  if (MethodNotAllowed(req, res, Allowed(m.route))) {
    return;
  }
  const std::string& method = req.method;
  const Plan& plan = service_.config().plan;
  switch (m.route) {
    case Route::kAccount:
      return Reply(res, 200, service_.Account());
    case Route::kIdentities: {
      if (method == "GET") {
        return Reply(res, 200, api::IdentityList{service_.List()});
      }
      auto params = DecodeBody<api::CreateParams>(body);
      if (!params) {
        return ReplyError(res, params.error());
      }
      auto made = service_.Create(*params);
      return made ? Reply(res, 201, *made) : ReplyError(res, made.error());
    }
    case Route::kIdentity: {
      if (method == "GET") {
        auto got = service_.Get(m.id);
        return got ? Reply(res, 200, *got) : ReplyError(res, got.error());
      }
      if (method == "DELETE") {
        auto st = service_.Delete(m.id);
        return st ? Reply(res, 200, Deleted{m.id, true}) : ReplyError(res, st.error());
      }
      auto params = DecodeBody<ExtendParams>(body);
      if (!params) {
        return ReplyError(res, params.error());
      }
      auto extended = service_.Extend(m.id, *params);
      return extended ? Reply(res, 200, *extended) : ReplyError(res, extended.error());
    }
    case Route::kMessages: {
      auto list = service_.Messages(m.id);
      return list ? Reply(res, 200, api::MessageList{std::move(*list)})
                  : ReplyError(res, list.error());
    }
    case Route::kMessage: {
      auto got = service_.GetMessage(m.id, m.message_id);
      return got ? Reply(res, 200, *got) : ReplyError(res, got.error());
    }
    case Route::kWait: {
      auto timeout = Timeout(req, plan.default_wait_seconds, plan.wait_timeout_seconds);
      if (!timeout) {
        return ReplyError(res, timeout.error());
      }
      auto got = service_.Wait(m.id, *timeout);
      return got ? Reply(res, 200, *got) : ReplyError(res, got.error());
    }
    case Route::kVerify: {
      auto timeout = Timeout(req, 0, plan.wait_timeout_seconds);
      if (!timeout) {
        return ReplyError(res, timeout.error());
      }
      auto got = service_.Verify(m.id, *timeout, req.get_param_value("pattern"));
      return got ? Reply(res, 200, *got) : ReplyError(res, got.error());
    }
    case Route::kNone:
      break;
  }
}

void Server::HandleDevicePage(const httplib::Request& req, httplib::Response& res) {
  std::string code = req.get_param_value("code");
  if (code.empty()) {
    res.set_content(Page("Approve a device",
                         "<p>Enter the code that keld shows in your terminal.</p>"
                         "<form method=\"get\" action=\"/device\"><input name=\"code\" "
                         "autofocus placeholder=\"ABCD-EFGH\"> <button>Approve</button></form>"),
                    kHTML);
    return;
  }
  auto st = service_.Approve(code);
  if (st) {
    res.set_content(Page("Device approved",
                         "<p>The code <code>" + HTMLEscape(code) +
                             "</code> is approved. You can close this page and return to your "
                             "terminal.</p>"),
                    kHTML);
    return;
  }
  auto [status, body] = DescribeError(st.error());
  res.status = status;
  res.set_content(Page(status == 410 ? "Code expired" : "Unknown code",
                       "<p>" + HTMLEscape(body.Message) +
                           ". Run <code>keld auth login</code> again for a new code.</p>"),
                  kHTML);
}

}  // namespace keld::sandbox

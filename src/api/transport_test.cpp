/*
 * Runs real HTTP exchanges through Send against servers on the loopback interface and checks where
 * the key goes, which reply the caller sees, and how an exchange fails. Servers with a handler
 * record the requests they get, so a test can look at each hop, while canned servers send raw
 * bytes for broken, oversized or oddly framed replies. Most tests build a Request, send it and
 * compare status, body or failure stage and text; a few go through Client to check the wording it
 * adds. Streaming tests share one helper that records the pieces in order, and the pool and cancel
 * tests watch connections and threads from the server's side.
 */
#include "api/transport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/client.h"
#include "support/loopback_server.h"

namespace keld::api::transport {
namespace {

using std::chrono::milliseconds;
using testing::CannedServer;
using testing::LoopbackServer;
using testing::SeenRequest;

// Two loopback servers on different ports; `origin` redirects by path, both answer "/target".
class RedirectTest : public ::testing::Test {
 protected:
  // Both servers already exist as members when this body runs. The handlers capture `this` and ask
  // for the other server's URL only while answering a request, so the two can point at each other.
  RedirectTest() {
    other_.SetHandler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/bounce") {
        // Second hop of "/round-trip": origin, then this server, then origin again, which brings
        // the request back to where the key was first allowed.
        res.set_redirect(origin_.URL() + "/target", 302);
      } else {
        // The body repeats the path that was served, so a caller can tell from the reply alone
        // that the exchange ended at "/target".
        res.set_content(R"({"at":")" + req.path + R"("})", "application/json");
      }
    });
    origin_.SetHandler([this](const httplib::Request& req, httplib::Response& res) {
      const std::string& p = req.path;
      if (p == "/same") {
        res.set_redirect("/target", 302);
      } else if (p == "/absolute") {
        res.set_redirect(origin_.URL() + "/target", 301);
      } else if (p == "/other-port") {
        res.set_redirect(other_.URL() + "/target", 302);
      } else if (p == "/other-host") {
        // Reaches the same server on the same port under another host name. Only the host part
        // differs, so this case shows that the port alone does not decide whether the key is sent.
        res.set_redirect("http://localhost:" + std::to_string(origin_.port()) + "/target", 302);
      } else if (p == "/round-trip") {
        res.set_redirect(other_.URL() + "/bounce", 302);
      } else if (p == "/see-other") {
        res.set_redirect("/target", 303);
      } else if (p == "/temporary") {
        res.set_redirect("/target", 307);
      } else if (p == "/permanent-away") {
        res.set_redirect(other_.URL() + "/target", 308);
      } else if (p == "/loop") {
        // Redirects to itself, so only the redirect limit can end the exchange.
        res.set_redirect("/loop", 302);
      } else if (p == "/ftp") {
        res.set_redirect("ftp://127.0.0.1/target", 302);
      } else if (p == "/no-location") {
        // A redirect status set by hand, because set_redirect would also add the Location header
        // this case must lack.
        res.status = 302;
        res.set_content(R"({"stayed":true})", "application/json");
      } else {
        res.set_content(R"({"at":")" + p + R"("})", "application/json");
      }
    });
  }

  // Sends to `origin_` with a key and one ordinary header. Content-Type goes along even without a
  // body, so tests can check that ordinary headers survive each hop while the key may not.
  std::expected<Response, Failure> Send(std::string method, const std::string& path,
                                        std::optional<std::string> body = std::nullopt) {
    Request req;
    req.method = std::move(method);
    req.url = origin_.URL() + path;
    req.body = std::move(body);
    req.headers = {{"Content-Type", "application/json"}};
    req.authorization = "Bearer secret";
    req.time_limit = milliseconds(5000);
    req.connect_timeout = milliseconds(5000);
    // Must stay qualified: a plain Send here would find this member function instead of the one
    // under test.
    return transport::Send(req);
  }

  // The fixed answers only get the servers started; the constructor puts its own handlers in their
  // place.
  LoopbackServer origin_{LoopbackServer::Answer(200, "{}")};
  LoopbackServer other_{LoopbackServer::Answer(200, "{}")};
};

TEST_F(RedirectTest, KeyStaysWithTheFirstOrigin) {
  enum Where { kOrigin, kOther };
  struct Case {
    const char* path;
    const char* method;
    std::optional<std::string> body;
    Where where;  // which server saw the final "/target"
    const char* final_method;
    const char* final_body;
    bool key;  // whether the final request carried the key
  };
  // The status decides what the last hop looks like. 302 turns the DELETE into a GET and 303 turns
  // the POST into a GET without its body, while 307 and 308 repeat method and body unchanged. The
  // key column depends on the address instead: "/permanent-away" repeats the POST body at the
  // other port but leaves the key behind.
  const Case cases[] = {
      {"/same", "GET", std::nullopt, kOrigin, "GET", "", true},
      {"/absolute", "GET", std::nullopt, kOrigin, "GET", "", true},
      {"/other-port", "GET", std::nullopt, kOther, "GET", "", false},
      {"/other-host", "GET", std::nullopt, kOrigin, "GET", "", false},
      // Back at the first origin after a detour, the key is still not sent.
      {"/round-trip", "GET", std::nullopt, kOrigin, "GET", "", false},
      {"/see-other", "POST", R"({"a":1})", kOrigin, "GET", "", true},
      {"/same", "DELETE", std::nullopt, kOrigin, "GET", "", true},
      {"/temporary", "PATCH", R"({"a":1})", kOrigin, "PATCH", R"({"a":1})", true},
      {"/permanent-away", "POST", R"({"b":2})", kOther, "POST", R"({"b":2})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The request log grows through the whole table, so the first hop of this case sits at the
    // size seen before sending. "/same" adds two entries, for instance, so the next case starts at
    // index 2.
    std::size_t origin_before = origin_.Requests().size();
    auto r = Send(c.method, c.path, c.body);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"at":"/target"})");

    SeenRequest first = origin_.Requests().at(origin_before);
    EXPECT_EQ(first.path, c.path);
    EXPECT_EQ(first.Header("Authorization"), "Bearer secret");

    // Every case ends with the "/target" request, so the last entry of the server that answered it
    // is the final hop.
    SeenRequest last = c.where == kOrigin ? origin_.Last() : other_.Last();
    EXPECT_EQ(last.path, "/target");
    EXPECT_EQ(last.method, c.final_method);
    EXPECT_EQ(last.body, c.final_body);
    EXPECT_EQ(last.HasHeader("Authorization"), c.key);
    // Ordinary headers are repeated on every hop, even at another origin and even when the
    // redirect dropped the body.
    EXPECT_EQ(last.Header("Content-Type"), "application/json");
  }
  // The detour itself never saw the key either.
  for (const auto& s : other_.Requests()) {
    // Goes through the whole log, since the "/bounce" hop is never the last request of its case
    // and the loop above does not look at it.
    EXPECT_FALSE(s.HasHeader("Authorization")) << s.path;
  }
}

TEST_F(RedirectTest, LoopsAndOtherSchemesFail) {
  auto loop = Send("GET", "/loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().stage, Stage::kSend);
  EXPECT_EQ(loop.error().text, "stopped after 10 redirects");
  // The first request plus ten followed redirects make 11 requests; the redirect in the eleventh
  // reply is the one refused. The log holds nothing else because each test gets a fresh fixture.
  EXPECT_EQ(origin_.Requests().size(), static_cast<std::size_t>(kMaxRedirects + 1));

  auto ftp = Send("GET", "/ftp");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().stage, Stage::kSend);
  EXPECT_EQ(ftp.error().text, "unsupported protocol scheme \"ftp\"");
}

// With no address to go to, the 302 counts as the final reply: the exchange succeeds, and its
// status and body reach the caller.
TEST_F(RedirectTest, RedirectWithoutLocationIsTheReply) {
  auto r = Send("GET", "/no-location");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, R"({"stayed":true})");
}

// Checks the same key rule through Client, which builds the Authorization header from its own key.
// The 307 leads to the other server, which must answer the account call without having seen that
// key.
TEST_F(RedirectTest, ClientDoesNotLeakTheKey) {
  origin_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other_.URL() + "/cli/account", 307);
  });
  other_.Reply(200, R"({"user":{"email":"me@x.io"}})");
  Client client = Client::New(origin_.URL(), "key-123");
  auto r = client.Account();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->User.Email, "me@x.io");
  EXPECT_EQ(origin_.Last().Header("Authorization"), "Bearer key-123");
  EXPECT_FALSE(other_.Last().HasHeader("Authorization"));
  // The User-Agent does arrive at the second server, so the missing key is not just a case of all
  // headers being dropped.
  EXPECT_EQ(other_.Last().Header("User-Agent"), "keld-cli/1.0");
}

// The header promises 100 bytes but only 6 follow. The status and headers arrived in full, so the
// failure belongs to reading, which Client shows as the prefix "read response: ".
TEST(TransportStages, CutOffBodyIsAReadFailure) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":");
  Client client = Client::New(server.URL(), "k");
  auto r = client.Get("i1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("read response: ")) << r.error().text();
}

// When the connection ends before any reply starts, the failure belongs to the send step, and
// Client uses the prefix "request failed: " instead.
TEST(TransportStages, HangUpBeforeAReplyIsASendFailure) {
  CannedServer server("");
  Client client = Client::New(server.URL(), "k");
  auto r = client.Get("i1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("request failed: ")) << r.error().text();
}

// The Content-Length only sizes the room made ahead for the body: a body of another length, or
// a length no buffer could hold, must not change what is read or how a cut-off body fails.
TEST(TransportStages, BodyLengthIsOnlyAHint) {
  struct Case {
    const char* reply;
    bool ok;  // else a failure to read
    const char* body;
  };
  // 9223372036854775807 is the largest signed 64-bit value, so it still counts as a real length,
  // and a body of 2 bytes is then cut short. The last two lengths do not fit that type and are
  // ignored, so the same 2 bytes are a whole body.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\ncontent-length: 7\r\n\r\n{\"a\":1}", true, "{\"a\":1}"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"b\":2}", true, "{\"b\":2}"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n{}", false, ""},
      // Lengths beyond what the library takes: it reads to the end of the connection.
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n{}", true, "{}"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n{}", true, "{}"},
  };
  for (const Case& c : cases) {
    CannedServer server(c.reply);
    Request req{.method = "GET", .url = server.URL() + "/x"};
    req.time_limit = milliseconds(5000);
    auto r = Send(req);
    ASSERT_EQ(r.has_value(), c.ok) << c.reply << (r ? "" : r.error().text);
    if (c.ok) {
      EXPECT_EQ(r->body, c.body);
    } else {
      EXPECT_EQ(r.error().stage, Stage::kRead) << r.error().text;
    }
  }
}

TEST(TransportStages, LargeBodyArrivesWhole) {
  // Several times the size of one read, in a type the server does not compress.
  std::string big(1u << 20, '\0');
  // The pattern repeats every 23 bytes, which does not divide a power of two. A lost block of
  // 16384 bytes would shift the rest by 8 letters and show up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>('a' + i % 23);
  }
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  Request req{.method = "GET", .url = server.URL() + "/big"};
  req.time_limit = milliseconds(10000);
  auto r = Send(req);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  // Compares inside EXPECT_TRUE so that a failure prints the two sizes rather than a megabyte of
  // text.
  EXPECT_TRUE(r->body == big) << "got " << r->body.size() << " bytes of " << big.size();
}

// What a streamed exchange handed to Request::stream, and how it ended.
struct Streamed {
  // Kept apart rather than joined, because tests also check how many pieces came and that none was
  // empty.
  std::vector<std::string> pieces;
  std::expected<Response, Failure> result;

  std::string Joined() const {
    std::string all;
    for (const auto& p : pieces) {
      all += p;
    }
    return all;
  }
};

// Streams one GET and records each piece; `also`, when given, decides whether to go on. The
// callback refers to locals of this function, which is sound because Send returns only once the
// exchange is over.
Streamed SendStreaming(const std::string& url, std::function<bool(std::string_view)> also = {}) {
  Streamed s;
  Request req{.method = "GET", .url = url};
  req.time_limit = milliseconds(10000);
  req.stream = [&](std::string_view piece) {
    // Recorded before `also` is asked, so a refused piece is counted too. The bytes are copied, as
    // the view is only good for the length of the call.
    s.pieces.emplace_back(piece);
    return also ? also(piece) : true;
  };
  s.result = Send(req);
  return s;
}

// Only the body of a final reply below 400 is streamed: error bodies stay whole for the
// APIError, and a redirect's own body belongs to no reply the caller sees.
TEST(TransportStream, OnlyTheFinalSuccessfulBodyIsStreamed) {
  LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (p == "/moved") {
      // The redirect carries a body of its own, which must show up neither in the stream nor in
      // Response::body.
      res.set_redirect("/final", 302);
      res.set_content("the redirect's own body", "text/plain");
    } else if (p == "/moved-to-missing") {
      res.set_redirect("/missing", 302);
      res.set_content("the redirect's own body", "text/plain");
    } else if (p == "/missing") {
      res.status = 404;
      res.set_content(R"({"error":"not_found"})", "application/json");
    } else if (p == "/broken") {
      res.status = 500;
      res.set_content("<html>oops</html>", "text/html");
    } else if (p == "/no-location") {
      res.status = 302;  // not followed: it is the final reply
      res.set_content(R"({"stayed":true})", "application/json");
    } else if (p == "/created") {
      res.status = 201;
      res.set_content(R"({"id":"i1"})", "application/json");
    } else {
      res.set_content(R"({"at":")" + p + R"("})", "application/json");
    }
  });
  struct Case {
    const char* path;
    long status;
    const char* streamed;
    const char* body;
  };
  // Each reply lands in exactly one place: streamed below 400, in Response::body from 400 up. The
  // unfollowed 302 is below 400 and so is streamed, while "/moved-to-missing" is judged by its
  // final 404 and not by the 302 before it.
  const Case cases[] = {
      {"/final", 200, R"({"at":"/final"})", ""},
      {"/created", 201, R"({"id":"i1"})", ""},
      {"/moved", 200, R"({"at":"/final"})", ""},
      {"/no-location", 302, R"({"stayed":true})", ""},
      {"/missing", 404, "", R"({"error":"not_found"})"},
      {"/broken", 500, "", "<html>oops</html>"},
      {"/moved-to-missing", 404, "", R"({"error":"not_found"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Streamed s = SendStreaming(server.URL() + c.path);
    ASSERT_TRUE(s.result) << s.result.error().text;
    EXPECT_EQ(s.result->status, c.status);
    EXPECT_EQ(s.Joined(), c.streamed);
    EXPECT_EQ(s.result->body, c.body);
  }
}

TEST(TransportStream, LargeBodyArrivesInPiecesInOrder) {
  // Several MB in a type the server does not compress, with no period a piece could line up with.
  std::string big(6u << 20, '\0');
  std::uint32_t x = 12345;
  for (char& ch : big) {
    // Unsigned arithmetic wraps at 32 bits, which is well defined, and the fixed start value gives
    // the same bytes on every run. The letter comes from the upper bits because the low bits of
    // such a generator repeat after short periods.
    x = x * 1103515245 + 12345;
    ch = static_cast<char>('a' + (x >> 16) % 26);
  }
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  Streamed s = SendStreaming(server.URL() + "/big");
  ASSERT_TRUE(s.result) << s.result.error().text;
  EXPECT_EQ(s.result->status, 200);
  EXPECT_EQ(s.result->body, "");
  // Proves the body was not collected first and handed over in one go.
  EXPECT_GT(s.pieces.size(), 1u);
  for (const auto& p : s.pieces) {
    EXPECT_FALSE(p.empty());
  }
  std::string joined = s.Joined();
  EXPECT_TRUE(joined == big) << "got " << joined.size() << " bytes of " << big.size();
}

TEST(TransportStream, RefusingAPieceStopsTheExchange) {
  std::string big(4u << 20, 'x');
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  Streamed s = SendStreaming(server.URL() + "/big", [](std::string_view) { return false; });
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().stage, Stage::kRead) << s.result.error().text;
  EXPECT_EQ(s.pieces.size(), 1u);  // nothing more after the refusal

  // Refusing a later piece stops it there too, short of the whole body.
  std::size_t calls = 0;
  // Pieces 1 and 2 are accepted and piece 3 is refused. It was recorded before the refusal, hence
  // three pieces below.
  Streamed later =
      SendStreaming(server.URL() + "/big", [&](std::string_view) { return ++calls < 3; });
  ASSERT_FALSE(later.result);
  EXPECT_EQ(later.result.error().stage, Stage::kRead);
  EXPECT_EQ(later.pieces.size(), 3u);
  EXPECT_LT(later.Joined().size(), big.size());
}

// A body cut short is still a failure to read when it is streamed.
TEST(TransportStream, CutOffStreamedBodyIsAReadFailure) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"identities\":[");
  Streamed s = SendStreaming(server.URL() + "/x");
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error().stage, Stage::kRead) << s.result.error().text;
  // What arrived before the cut has already been handed over, so a stream consumer may treat its
  // data as complete only after Send succeeds.
  EXPECT_EQ(s.Joined(), "{\"identities\":[");
}

// `data` in gzip encoding.
std::string Gzip(std::string_view data) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of its
  // own format.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can write the
  // whole output.
  std::string out(deflateBound(&z, data.size()), '\0');
  // The cast is needed because next_in may be declared without const; zlib only reads the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the string from the worst-case size to the bytes written. The count lives in the stream
  // state, so it is read before that is ended.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Replies measured against a limit of 1000 bytes, counted as decoded, whole or streamed.
TEST(TransportLimits, BodiesPastTheLimitAreRefused) {
  constexpr std::size_t kLimit = 1000;
  auto plain = [](std::size_t size, std::string status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           std::string(size, 'a');
  };
  // Splits the body into chunks of at most 100 bytes, each led by its size in hex: 1001 bytes
  // become ten chunks marked "64" and one marked "1", then the empty chunk that ends the body.
  // With no length announced, the limit can only be noticed while reading.
  auto chunked = [](std::size_t size) {
    std::string piece(100, 'a');
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t left = size; left > 0; left -= std::min(left, piece.size())) {
      std::size_t n = std::min(left, piece.size());
      char hex[16];
      std::snprintf(hex, sizeof hex, "%zx", n);
      out += std::string(hex) + "\r\n" + piece.substr(0, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  // Content-Length counts the compressed bytes here, so it stays far below the limit even when the
  // decoded body is over it.
  auto gzip = [](std::size_t size) {
    std::string gz = Gzip(std::string(size, 'a'));
    return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(gz.size()) + "\r\n\r\n" + gz;
  };
  // Far smaller than the limit on the wire; only decoding shows its size.
  ASSERT_LT(Gzip(std::string(kLimit + 1, 'a')).size(), kLimit / 10);
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
  };
  const Case cases[] = {
      {"plain, at the limit", plain(kLimit), true},
      {"plain, one byte over", plain(kLimit + 1), false},
      {"chunks without a length, at the limit", chunked(kLimit), true},
      {"chunks without a length, over", chunked(kLimit + 1), false},
      {"an error reply", plain(kLimit + 1, "500 Internal Server Error"), false},
      {"gzip, at the limit", gzip(kLimit), true},
      {"gzip, over once decoded", gzip(kLimit + 1), false},
      {"gzip, far over", gzip(kLimit * 1000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    // Both ways of receiving must obey the same limit, so each reply is fetched twice from one
    // server.
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(streamed ? "streamed" : "whole");
      std::string got;
      Request req{.method = "GET", .url = server.URL() + "/x"};
      req.time_limit = milliseconds(10000);
      req.max_body = kLimit;
      if (streamed) {
        req.stream = [&](std::string_view piece) {
          got += piece;
          return true;
        };
      }
      auto r = Send(req);
      if (r) {
        // Streamed success leaves the body empty, so `got` holds the full text in either mode
        // without counting anything twice.
        got += r->body;
      }
      if (c.ok) {
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(got, std::string(kLimit, 'a'));
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().stage, Stage::kRead);
        // 1000 is not a multiple of 1024, so the limit is given in bytes.
        EXPECT_EQ(r.error().text, "reply larger than 1000 bytes");
        // A streamed body may have delivered some pieces before the failure, but never more than
        // the limit allows.
        EXPECT_LE(got.size(), kLimit);
      }
    }
  }
}

TEST(TransportLimits, HugeHeaderBlocksAreRefused) {
  auto with_headers = [](const std::string& headers) {
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 2\r\n\r\n{}";
  };
  std::string many;
  // Each line is 64 to 67 bytes, about 133,000 in total against a limit of 102,400. No single line
  // comes near the limit, so only a sum over the lines can catch this.
  for (int i = 0; i < 2000; ++i) {
    many += "X-Filler-" + std::to_string(i) + ": " + std::string(50, 'f') + "\r\n";
  }
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
  };
  // In the last case the two blocks hold over 120,000 bytes together and would fail if added up;
  // each alone fits, so the count has to start again with the final reply.
  const Case cases[] = {
      {"one line of 50 KB", with_headers("X-Big: " + std::string(50'000, 'h') + "\r\n"), true},
      {"one line of 200 KB", with_headers("X-Big: " + std::string(200'000, 'h') + "\r\n"), false},
      {"2000 lines, 130 KB", with_headers(many), false},
      // The block of a 100 Continue does not count towards the final one.
      {"after a 100 Continue",
       "HTTP/1.1 100 Continue\r\nX-Big: " + std::string(60'000, 'c') + "\r\n\r\n" +
           with_headers("X-Big: " + std::string(60'000, 'h') + "\r\n"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    Request req{.method = "GET", .url = server.URL() + "/x"};
    req.time_limit = milliseconds(10000);
    auto r = Send(req);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->body, "{}");
    } else {
      ASSERT_FALSE(r);
      // The header block is refused before any body is read, so this counts as a send failure,
      // unlike a body that is too large.
      EXPECT_EQ(r.error().stage, Stage::kSend);
      EXPECT_EQ(r.error().text, "reply headers too large");
    }
  }
}

TEST(TransportLimits, SizeText) {
  EXPECT_EQ(SizeText(64 << 10), "64 KiB");
  EXPECT_EQ(SizeText(1000), "1000 bytes");
  // 1,049,600 bytes is not a whole number of MiB but is exactly 1025 times 1024, so the smaller
  // unit is used rather than a rounded figure.
  EXPECT_EQ(SizeText((1 << 20) + 1024), "1025 KiB");
}

TEST(Library, ProbeNamesWhatIsMissing) {
  EXPECT_TRUE(Probe(kLibrary));

  auto absent = Probe("libkeld-no-such-library.so.9");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("cannot load the HTTP library (libcurl): "))
      << absent.error();
  EXPECT_NE(absent.error().find("libkeld-no-such-library.so.9"), std::string::npos)
      << absent.error();

  // A library that loads but is not libcurl.
  auto other = Probe("libc.so.6");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(),
            "the HTTP library libc.so.6 lacks curl_global_init (libcurl 7.80 or newer is needed)");
}
// Requests through one pool reuse the connection the first one opened; a request cancelled on
// a pooled handle leaves the pool usable.
TEST(TransportPool, RequestsShareAKeptAliveConnection) {
  // Declared before the server, whose handler refers to them, so they are destroyed after it. The
  // lock is needed because the handler runs on the server's threads.
  std::mutex mu;
  std::vector<int> ports;
  LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    // The client's port identifies its connection: equal ports across the three requests mean that
    // the first connection was kept and reused.
    ports.push_back(req.remote_port);
    res.set_content("{}", "application/json");
  });
  auto pool = std::make_shared<HandlePool>();
  for (int i = 0; i < 3; ++i) {
    Request req{.method = "GET", .url = server.URL() + "/x"};
    req.time_limit = milliseconds(5000);
    req.handles = pool;
    auto r = Send(req);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, "{}");
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

// Cancelling stops an exchange that waits for a reply, pooled or not, and names the cause; a
// token cancelled before the start sends nothing.
TEST(TransportCancel, StopsAWaitingExchange) {
  enum class Pooled { kYes, kNo };
  enum class When { kBefore, kDuring };
  struct Case {
    Pooled pooled;
    When when;
  };
  const Case cases[] = {
      {Pooled::kNo, When::kDuring}, {Pooled::kYes, When::kDuring}, {Pooled::kYes, When::kBefore}};
  for (const Case& c : cases) {
    // This state is new for each case and declared before the server, so a handler still running
    // can use it until the server is gone.
    std::mutex mu;
    std::condition_variable cv;
    bool arrived = false, release = false;
    LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu);
      if (req.path == "/hold") {
        arrived = true;
        cv.notify_all();
        // Holds the reply back until `release`. Waiting gives up the lock, which lets the test
        // thread see `arrived`.
        cv.wait(lock, [&] { return release; });
      }
      res.set_content("{}", "application/json");
    });
    auto pool = c.pooled == Pooled::kYes ? std::make_shared<HandlePool>() : nullptr;
    auto token = std::make_shared<CancelToken>();
    if (c.when == When::kBefore) {
      token->Cancel();
    }
    Request req{.method = "GET", .url = server.URL() + "/hold"};
    // Far longer than the test should take, so that the cancel ends the exchange and not the time
    // limit.
    req.time_limit = milliseconds(60000);
    req.handles = pool;
    req.cancel = token;
    std::expected<Response, Failure> r;
    std::thread t([&] { r = Send(req); });
    if (c.when == When::kDuring) {
      std::unique_lock lock(mu);
      // Cancels only once the server has the request, so the exchange is surely waiting for its
      // reply and not still starting.
      cv.wait(lock, [&] { return arrived; });
      lock.unlock();
      token->Cancel();
    }
    // Joined while the handler is still held, so Send must have returned without a reply. The join
    // also makes it right to read `r` from this thread.
    t.join();
    {
      std::lock_guard lock(mu);
      // Comes before the assertions: a failed ASSERT leaves the test at once, and the handler
      // would then wait forever while the server shuts down.
      release = true;
      cv.notify_all();
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Stage::kSend);
    EXPECT_EQ(r.error().text, kCancelled);
    EXPECT_EQ(server.Requests().size(), c.when == When::kBefore ? 0u : 1u);
    // The cancelled exchange ran with this pool, so a new request through it must not inherit the
    // cancellation.
    if (pool) {
      Request next{.method = "GET", .url = server.URL() + "/next"};
      next.time_limit = milliseconds(5000);
      next.handles = pool;
      auto ok = Send(next);
      ASSERT_TRUE(ok) << ok.error().text;
      EXPECT_EQ(ok->status, 200);
    }
  }
}

}  // namespace
}  // namespace keld::api::transport

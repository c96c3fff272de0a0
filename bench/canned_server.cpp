// keld-bench-server: a loopback HTTP server that answers the two list endpoints with large
// replies, and one identity's details, all made once at start, so that timings measure the
// client, not the server.
//
//   keld-bench-server KEY [IDENTITIES [MESSAGES]]
//
// Prints the port it listens on (127.0.0.1) as one line on standard output, then serves until
// it is killed. Requests without "Authorization: Bearer KEY" get a 401.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/fixtures.h"

namespace {

// The server library compresses "application/json" for clients that accept it; with the charset
// it leaves the body alone, so keld and curl receive the same bytes.
constexpr const char* kJSON = "application/json; charset=utf-8";

// Serves `body` without copying it for every request.
void Serve(httplib::Response& res, std::shared_ptr<const std::string> body) {
  res.set_content_provider(body->size(), kJSON,
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: keld-bench-server KEY [IDENTITIES [MESSAGES]]\n");
    return 2;
  }
  const std::string auth = std::string("Bearer ") + argv[1];
  const int identities = argc > 2 ? std::atoi(argv[2]) : 10'000;
  const int messages = argc > 3 ? std::atoi(argv[3]) : 10'000;
  auto identities_body =
      std::make_shared<const std::string>(keld::bench::IdentitiesReply(identities));
  auto messages_body = std::make_shared<const std::string>(keld::bench::MessagesReply(messages));
  auto identity_body = std::make_shared<const std::string>(keld::bench::IdentityReply());

  httplib::Server server;
  // The headers and the body go out as separate writes; without this the body of a small reply
  // waits for the client's delayed ACK (tens of ms), which would swamp per-request timings.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != auth) {
      res.status = 401;
      res.set_content(R"({"error":"unauthorized","message":"invalid API key"})", kJSON);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/api/agent/identities",
             [&](const httplib::Request&, httplib::Response& res) { Serve(res, identities_body); });
  server.Get(R"(/api/agent/identities/[^/]+)",
             [&](const httplib::Request&, httplib::Response& res) { Serve(res, identity_body); });
  server.Get(R"(/api/agent/identities/[^/]+/messages)",
             [&](const httplib::Request&, httplib::Response& res) { Serve(res, messages_body); });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "keld-bench-server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  std::fprintf(stderr, "keld-bench-server: identities reply %zu bytes, messages reply %zu bytes\n",
               identities_body->size(), messages_body->size());
  return server.listen_after_bind() ? 0 : 1;
}

// keld mcp: keld's operations as tools for AI agents, over the Model Context Protocol on
// standard input and output.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "api/transport.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "config/config.h"
#include "mcp/server.h"
#include "output/stream.h"

namespace keld::cmd {
namespace {

constexpr const char* kMcpLong =
    "Serve keld's operations as tools to an AI agent over the Model Context Protocol (MCP).\n\n"
    "The agent's MCP client starts \"keld mcp\" and exchanges JSON-RPC messages with it on\n"
    "standard input and output until the input ends; diagnostics go to standard error.\n"
    "The API key and URL are found as for every command (options, environment, file), on\n"
    "each call, so the server starts and lists its tools even before a key is set.\n\n"
    "A client's configuration entry:\n"
    "  {\"command\": \"keld\", \"args\": [\"mcp\"], \"env\": {\"KORVANE_API_KEY\": \"...\"}}\n\n"
    "Tools: create_identity, list_identities, get_identity, extend_identity,\n"
    "delete_identity, list_messages, read_message, wait_for_message, get_verification,\n"
    "get_account.";

std::size_t ReadInput(char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, size);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return 0;  // an unreadable input ends the session like its end
    }
  }
}

// Writes a whole line; once standard output fails (the client went away) the rest is dropped.
void WriteLine(std::string_view line) {
  static bool broken = false;
  while (!broken && !line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      broken = true;
      break;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

Status Serve(const Context& ctx) {
  // A client that closes its end must not kill the server with SIGPIPE mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  // Someone who typed "keld mcp" at a terminal sees why nothing happens; a client never does.
  if (isatty(STDIN_FILENO) != 0) {
    output::Err().Write(
        "keld mcp: serving MCP on standard input and output until the input ends; an agent's "
        "MCP client starts this (see keld mcp --help)\n");
  }
  output::FlushAll();
  const std::string& key_option = ctx.api_key;
  const std::string& url_option = ctx.api_url;
  // One pool for the whole session: calls reuse kept-alive connections.
  auto pool = std::make_shared<api::transport::HandlePool>();
  mcp::ClientSource clients =
      [&](std::shared_ptr<api::transport::CancelToken> cancel) -> Result<api::Client> {
    std::string key = config::ResolveAPIKey(key_option);
    if (key.empty()) {
      return Fail("Not authenticated. Run: keld auth login");
    }
    return api::Client::New(config::ResolveAPIURL(url_option), key,
                            {.handles = pool, .cancel = std::move(cancel)});
  };
  mcp::Serve(ReadInput, WriteLine, clients, {.version = KELD_VERSION});
  return {};
}

}  // namespace

void BuildMcp(cli::Command& cmd) { cmd.SetLong(kMcpLong).SetHandler(WithContext(Serve)); }

}  // namespace keld::cmd

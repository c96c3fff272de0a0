// The MCP server: JSON-RPC 2.0 messages, one per line, over a byte source and a line sink;
// the lifecycle, tools/list and tools/call on a capped pool of workers, progress and cancelling.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/transport.h"
#include "base/error.h"

namespace keld::mcp {

/// Reads up to `size` bytes of input into `buf`; 0 at the end of the input.
using Reader = std::function<std::size_t(char* buf, std::size_t size)>;

/// Writes one whole line, its line break included. Called by one thread at a time.
using LineWriter = std::function<void(std::string_view line)>;

/// The service client for one call, whose requests stop when `cancel` is cancelled; the error's
/// text is what the call reports (for example when no API key is configured).
using ClientSource =
    std::function<Result<api::Client>(std::shared_ptr<api::transport::CancelToken> cancel)>;

/// The protocol versions the server speaks, newest first; a client asking for another gets the
/// newest.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

/// The JSON-RPC error codes the server answers with.
enum class ErrorCode : int {
  kParse = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternal = -32603,
};

struct ServerOptions {
  /// The version in serverInfo.
  std::string version = "1.0.0";
  /// Most tool calls running at once; the rest wait in line.
  std::size_t max_workers = 8;
  /// Most tool calls waiting in line; beyond that a call is refused.
  std::size_t max_queued = 1024;
  /// Longest input line; a longer one is refused and skipped.
  std::size_t max_line = std::size_t{4} << 20;
  /// How often progress is reported during a long poll.
  std::chrono::milliseconds progress_every = std::chrono::seconds(1);
};

/// Serves MCP until `read` reports the end of the input, then cancels every call still running
/// or waiting (no reply is sent for them) and returns. Bad input is answered and never ends it.
void Serve(const Reader& read, const LineWriter& write, const ClientSource& clients,
           const ServerOptions& options = {});

}  // namespace keld::mcp

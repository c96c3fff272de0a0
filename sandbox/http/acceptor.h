// Opening the listening sockets of the sandbox's fronts (HTTP here, SMTP on the same event loop).
// Owns BindAcceptor.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace keld::sandbox::http {

/// Resolves `host` with the numeric `port` (0: any free one), opens `acceptor` there and listens.
/// Returns the port it listens on; on failure the acceptor is left closed and the error reads
/// "<what> on HOST:PORT: reason" (`what` is e.g. "cannot listen").
Result<int> BindAcceptor(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                         int port, std::string_view what);

}  // namespace keld::sandbox::http

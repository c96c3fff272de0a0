/*
 * Turns a host and port into a listening TCP socket in one blocking pass: resolve, open, bind,
 * listen.
 */
#include "sandbox/http/acceptor.h"

namespace keld::sandbox::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

Result<int> BindAcceptor(tcp::acceptor& acceptor, const std::string& host, int port,
                         std::string_view what) {
  auto fail = [&](const error_code& ec) -> Result<int> {
    return Fail(std::string(what) + " on " + host + ":" + std::to_string(port) + ": " +
                ec.message());
  };
  error_code ec;
  tcp::resolver resolver(acceptor.get_executor());
  auto found = resolver.resolve(host, std::to_string(port),
                                tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    return fail(ec);
  }
  // Only the first resolved address is used, even when the host has several.
  tcp::endpoint where = found.begin()->endpoint();
  if (acceptor.open(where.protocol(), ec); ec) {
    return fail(ec);
  }
  // Must come before bind to have effect; it lets a restarted server take its port again while old
  // connections linger.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(where, ec); ec) {
    acceptor.close();
    return fail(ec);
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    acceptor.close();
    return fail(ec);
  }
  // Read back from the socket, because with port 0 the system picks the number.
  return acceptor.local_endpoint().port();
}

}  // namespace keld::sandbox::http

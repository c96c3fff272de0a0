// A raw loopback client for the sandbox's HTTP tests: exact bytes out, whatever comes back in.
// Owns RawConn (connect, send, read one reply, see the server close) and Raw, one exchange.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace keld::sandbox::http {

/// One client connection to 127.0.0.1:port.
class RawConn {
 public:
  explicit RawConn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Close();
    }
  }
  ~RawConn() { Close(); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return fd_ >= 0; }

  /// Sends all of `bytes`; false when the server stopped taking them (it may answer first).
  bool Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
  }

  /// The next reply: its head and Content-Length bytes of body; what it got so far when the
  /// connection ends or `wait` passes first. An interim "100 Continue" counts as a reply.
  std::string Reply(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      std::size_t head = pending_.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::size_t at = pending_.find("Content-Length: ");
        std::size_t length = at < head ? std::stoul(pending_.substr(at + 16)) : 0;
        if (pending_.size() >= head + 4 + length) {
          std::string out = pending_.substr(0, head + 4 + length);
          pending_.erase(0, out.size());
          return out;
        }
      }
      if (!Read(deadline)) {
        return std::exchange(pending_, "");
      }
    }
  }

  /// Everything up to and including the first `marker` (for line protocols such as SMTP); what
  /// it got so far when the connection ends or `wait` passes first.
  std::string Until(std::string_view marker,
                    std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (std::size_t at = pending_.find(marker); at != std::string::npos) {
        std::string out = pending_.substr(0, at + marker.size());
        pending_.erase(0, out.size());
        return out;
      }
      if (!Read(deadline)) {
        return std::exchange(pending_, "");
      }
    }
  }

  /// True when the server closes the connection within `wait`; what it sent before lands in
  /// `rest`.
  bool Closed(std::chrono::milliseconds wait, std::string* rest = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (Read(deadline)) {
    }
    if (rest != nullptr) {
      *rest = pending_;
    }
    return eof_;
  }

  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  // Reads what there is before the deadline; false at its end, on end of stream or on error.
  bool Read(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || eof_) {
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;  // closed or reset
      return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
  std::string pending_;
};

/// Sends raw bytes on a new connection and returns the first reply.
inline std::string Raw(int port, std::string_view request) {
  RawConn c(port);
  c.Send(request);
  return c.Reply();
}

}  // namespace keld::sandbox::http

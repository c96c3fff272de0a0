#include "output/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "text/terminal_filter.h"

namespace keld::output {
namespace {

constexpr std::size_t kBufferLimit = 1 << 16;

Stream* g_out = nullptr;
Stream* g_err = nullptr;
// Set by ClaimStandardDescriptors when the program started without a standard output.
bool g_stdout_closed = false;
std::string g_loss_note;

FdStream& StdOut() {
  // -1 when there was no standard output: every write then fails with EBADF.
  static FdStream s(g_stdout_closed ? -1 : STDOUT_FILENO);
  return s;
}

FdStream& StdErr() {
  static FdStream s(STDERR_FILENO, &StdOut());
  return s;
}

// Writes every byte; the errno of the failure, or 0.
int WriteAll(int fd, std::string_view rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A descriptor left non-blocking by whoever started us is full for now, not broken.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, -1) >= 0 || errno == EINTR) {
          continue;
        }
      }
      return errno;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

FdStream::FdStream(int fd, Stream* flush_first)
    : fd_(fd), terminal_(isatty(fd) == 1), flush_first_(flush_first) {}

FdStream::~FdStream() { Flush(); }

void FdStream::Write(std::string_view s) {
  if (terminal_ && !text::IsTerminalSafe(s)) {
    WriteRaw(text::SanitizeForTerminal(s));
    return;
  }
  WriteRaw(s);
}

void FdStream::WriteRaw(std::string_view s) {
  if (flush_first_ != nullptr) {
    flush_first_->Flush();
  }
  if (error_ != 0) {
    return;
  }
  // A block as large as the buffer goes out at once after what is pending, without a copy.
  if (s.size() >= kBufferLimit) {
    Flush();
    if (error_ == 0) {
      error_ = WriteAll(fd_, s);
    }
    return;
  }
  buf_.append(s);
  // A terminal sees each piece at once (a person is watching), and so does the error stream
  // (it must not wait behind later output); a pipe gets large blocks.
  if (terminal_ || flush_first_ != nullptr || buf_.size() >= kBufferLimit) {
    Flush();
  }
}

void FdStream::Flush() {
  if (error_ == 0 && !buf_.empty()) {
    error_ = WriteAll(fd_, buf_);
  }
  buf_.clear();
}

void StringStream::Write(std::string_view s) {
  text_.append(terminal_ ? text::SanitizeForTerminal(s) : std::string(s));
}

Stream& Out() { return g_out ? *g_out : StdOut(); }
Stream& Err() { return g_err ? *g_err : StdErr(); }

void SetStreams(Stream* out, Stream* err) {
  g_out = out;
  g_err = err;
}

void FlushAll() {
  Out().Flush();
  Err().Flush();
}

void ClaimStandardDescriptors() {
  // In order, so each open takes the lowest free number: the one that is missing.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      (void)::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (fd == STDOUT_FILENO) {
        g_stdout_closed = true;
      }
    }
  }
}

void SetLossNote(std::string note) { g_loss_note = std::move(note); }

Status CheckOut() {
  Out().Flush();
  if (int err = Out().WriteError(); err != 0) {
    std::string text = "write standard output: " + SystemReason(err);
    if (!g_loss_note.empty()) {
      text += " (" + g_loss_note + ")";
    }
    return Fail(std::move(text));
  }
  return {};
}

}  // namespace keld::output

#include "output/stream.h"

#include <unistd.h>

#include <cerrno>

#include "text/terminal_filter.h"

namespace keld::output {
namespace {

constexpr std::size_t kBufferLimit = 1 << 16;

Stream* g_out = nullptr;
Stream* g_err = nullptr;

FdStream& StdOut() {
  static FdStream s(STDOUT_FILENO);
  return s;
}

FdStream& StdErr() {
  static FdStream s(STDERR_FILENO, &StdOut());
  return s;
}

void WriteAll(int fd, std::string_view rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;  // write errors are ignored, as for any output of this program
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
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
  // A block as large as the buffer goes out at once after what is pending, without a copy.
  if (s.size() >= kBufferLimit) {
    Flush();
    WriteAll(fd_, s);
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
  WriteAll(fd_, buf_);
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

}  // namespace keld::output

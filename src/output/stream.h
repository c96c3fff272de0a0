// The program's two output paths, standard output and standard error, swappable for tests.
// Text bound for a terminal passes the terminal filter; a pipe or file gets the exact bytes.
#pragma once

#include <string>
#include <string_view>

namespace keld::output {

/// One destination for text.
class Stream {
 public:
  virtual ~Stream() = default;
  /// Writes text that may hold service data: filtered when the destination is a terminal.
  virtual void Write(std::string_view s) = 0;
  /// Writes bytes exactly as given (JSON output).
  virtual void WriteRaw(std::string_view s) = 0;
  /// Pushes buffered bytes out.
  virtual void Flush() = 0;
  /// Whether the destination is a terminal.
  virtual bool IsTerminal() const = 0;
};

/// A stream over a file descriptor, buffered until Flush or the buffer fills.
class FdStream : public Stream {
 public:
  /// A stream over `fd`. With `flush_first` it is an error stream: that stream is flushed before
  /// anything is written here and nothing is held back, so output sent to one file keeps its order.
  explicit FdStream(int fd, Stream* flush_first = nullptr);
  ~FdStream() override;
  void Write(std::string_view s) override;
  void WriteRaw(std::string_view s) override;
  void Flush() override;
  bool IsTerminal() const override { return terminal_; }

 private:
  int fd_;
  bool terminal_;
  Stream* flush_first_;
  std::string buf_;
};

/// A stream that keeps everything written to it, for tests.
class StringStream : public Stream {
 public:
  explicit StringStream(bool terminal = false) : terminal_(terminal) {}
  void Write(std::string_view s) override;
  void WriteRaw(std::string_view s) override { text_.append(s); }
  void Flush() override {}
  bool IsTerminal() const override { return terminal_; }
  const std::string& text() const { return text_; }

 private:
  bool terminal_;
  std::string text_;
};

/// Standard output (or what a test put in its place).
Stream& Out();
/// Standard error (or what a test put in its place).
Stream& Err();
/// Replaces the two streams (nullptr restores the process's own); returns nothing, for tests.
void SetStreams(Stream* out, Stream* err);
/// Flushes both streams; the program calls it before handing the terminal to a runner and at exit.
void FlushAll();

}  // namespace keld::output

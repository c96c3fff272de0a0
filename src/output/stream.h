// The program's two output paths, standard output and standard error, swappable for tests.
// Text bound for a terminal passes the terminal filter; a pipe or file gets the exact bytes.
// A failed write of standard output is kept and reported: output that was lost is an error.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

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
  /// The errno of the first write that failed, 0 while every byte has gone out. Once a write has
  /// failed, everything later is dropped: what follows would be incomplete anyway.
  virtual int WriteError() const = 0;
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
  int WriteError() const override { return error_; }

 private:
  int fd_;
  bool terminal_;
  Stream* flush_first_;
  std::string buf_;
  int error_ = 0;
};

/// A stream that keeps everything written to it, for tests.
class StringStream : public Stream {
 public:
  explicit StringStream(bool terminal = false) : terminal_(terminal) {}
  void Write(std::string_view s) override;
  void WriteRaw(std::string_view s) override { text_.append(s); }
  void Flush() override {}
  bool IsTerminal() const override { return terminal_; }
  int WriteError() const override { return 0; }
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

/// Run first thing in main: opens /dev/null on each of descriptors 0, 1 and 2 that the program
/// was started without, so that no file or socket opened later takes its number and receives
/// output meant for the user. Standard output then fails every write with EBADF, as the closed
/// descriptor would have.
void ClaimStandardDescriptors();

/// Sets what the user must still be told if standard output turns out to have failed (that an
/// identity was created, with its ID); it comes after the write error, in brackets.
void SetLossNote(std::string note);

/// Flushes standard output; once any write to it has failed, the error
/// "write standard output: REASON", followed by the loss note when there is one.
Status CheckOut();

}  // namespace keld::output

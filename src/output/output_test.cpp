#include "output/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace keld::output {
namespace {

struct Body {
  std::optional<std::string> BodyHTML{};
  double Confidence = 0;
  static constexpr auto Fields() {
    return std::make_tuple(json::F("bodyHtml", &Body::BodyHTML),
                           json::F("confidence", &Body::Confidence));
  }
};

// Captures both streams; colour fixed per test.
class OutputTest : public ::testing::Test {
 protected:
  void Use(bool color, bool terminal = false) {
    out_ = StringStream(terminal);
    err_ = StringStream(terminal);
    SetStreams(&out_, &err_);
    SetColorForTesting(color);
  }
  void TearDown() override { SetStreams(nullptr, nullptr); }
  StringStream out_, err_;
};

TEST_F(OutputTest, LinesWithoutColour) {
  Use(false);
  Success("Identity created");
  Header("  Account");
  KV("Key", "value");
  KV("A long label!!", std::int64_t{42});
  KV("Webhooks", true);
  Separator();
  Error("boom");
  Warn("careful");
  EXPECT_EQ(out_.text(),
            "✓ Identity created\n"
            "  Account\n"
            "  Key           value\n"
            "  A long label!!  42\n"
            "  Webhooks      true\n"
            "────────────────────────────────────────\n");
  EXPECT_EQ(err_.text(), "✗ boom\n! careful\n");
}

TEST_F(OutputTest, LinesWithColour) {
  Use(true);
  Success("ok");
  Header("Title");
  KV("Key", "v");
  Error("bad");
  Warn("hm");
  EXPECT_EQ(out_.text(),
            "\x1b[32m✓\x1b[0m ok\n"
            "\x1b[1mTitle\x1b[22m\n"
            "  \x1b[2mKey         \x1b[22m  v\n");
  EXPECT_EQ(err_.text(), "\x1b[31m✗\x1b[0m bad\n\x1b[33m!\x1b[0m hm\n");
  EXPECT_EQ(Cyan("c"), "\x1b[36mc\x1b[0m");
  DisableColor();
  EXPECT_EQ(Red("x"), "x");
  EXPECT_FALSE(ColorEnabled());
}

TEST(DetectColor, FollowsTheStreamAndTheEnvironment) {
  struct Case {
    const char* name;
    bool terminal;
    std::map<std::string, std::string> env;
    ColorLevel want;
  };
  const Case cases[] = {
      {"terminal", true, {{"TERM", "xterm"}}, ColorLevel::kColor},
      {"pipe", false, {{"TERM", "xterm"}}, ColorLevel::kNone},
      {"NO_COLOR keeps bold and faint", true, {{"NO_COLOR", "1"}}, ColorLevel::kAttributes},
      {"empty NO_COLOR", true, {{"NO_COLOR", ""}}, ColorLevel::kColor},
      {"dumb drops every style", true, {{"TERM", "dumb"}}, ColorLevel::kNone},
      {"forced onto a pipe", false, {{"CLICOLOR_FORCE", "1"}}, ColorLevel::kColor},
      {"forced, empty", false, {{"CLICOLOR_FORCE", ""}}, ColorLevel::kColor},
      {"force of 0", false, {{"CLICOLOR_FORCE", "0"}}, ColorLevel::kNone},
      {"force and NO_COLOR",
       false,
       {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}},
       ColorLevel::kAttributes},
      {"force does not lift dumb",
       false,
       {{"CLICOLOR_FORCE", "1"}, {"TERM", "dumb"}},
       ColorLevel::kNone},
  };
  for (const Case& c : cases) {
    auto env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(DetectColor(c.terminal, env), c.want) << c.name;
  }
}

TEST_F(OutputTest, JSONIsExactEvenOnATerminal) {
  Use(true, /*terminal=*/true);
  JSON(Body{"<a href=\"https://x\">\xE2\x80\xAE</a>", 0.95});
  EXPECT_EQ(
      out_.text(),
      "{\n  \"bodyHtml\": \"\\u003ca href=\\\"https://x\\\"\\u003e\xE2\x80\xAE\\u003c/a\\u003e\",\n"
      "  \"confidence\": 0.95\n}\n");
}

TEST_F(OutputTest, TerminalFilterOnlyOnTerminals) {
  const std::string hostile = "subject \x1b]0;title\x07";
  Use(false, /*terminal=*/true);
  KV("Subject", hostile);
  EXPECT_EQ(out_.text(), "  Subject       subject ^[]0;title^G\n");
  Use(false, /*terminal=*/false);
  KV("Subject", hostile);
  EXPECT_EQ(out_.text(), "  Subject       " + hostile + "\n");
}

// A service value cannot forge a row on a terminal; a pipe gets it byte for byte.
TEST_F(OutputTest, OneLinePlacesShowLineBreaksOnATerminal) {
  const std::string forged = "s\n  Value         999999";
  for (bool terminal : {true, false}) {
    Use(false, terminal);
    Header(forged);
    KV("Subject", forged);
    KV("Tabbed", "a\tb\r\n");
    Success(forged);
    Error("rate limited\r\n\x1b]0;x\x07 (HTTP 429)");
    Warn(forged);
    if (terminal) {
      EXPECT_EQ(out_.text(),
                "s^J  Value         999999\n"
                "  Subject       s^J  Value         999999\n"
                "  Tabbed        a^Ib^M^J\n"
                "✓ s^J  Value         999999\n");
      EXPECT_EQ(err_.text(),
                "✗ rate limited^M^J^[]0;x^G (HTTP 429)\n"
                "! s^J  Value         999999\n");
    } else {
      EXPECT_EQ(out_.text(), forged + "\n  Subject       " + forged +
                                 "\n  Tabbed        a\tb\r\n\n✓ " + forged + "\n");
      EXPECT_EQ(err_.text(), "✗ rate limited\r\n\x1b]0;x\x07 (HTTP 429)\n! " + forged + "\n");
    }
    EXPECT_EQ(OneLine(forged, out_), terminal ? "s^J  Value         999999" : forged);
  }
}

// A block as large as the buffer skips it, but must still come out after what was pending.
TEST(FdStreamTest, LargeBlocksKeepTheirPlace) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string big(200 * 1024, 'b');
  {
    FdStream s(fileno(file));
    s.Write("first ");
    s.WriteRaw(big);
    s.WriteRaw(" last");
    s.WriteRaw(big);
  }  // the destructor flushes
  std::string got(2 * big.size() + 16, '\0');
  ssize_t n = pread(fileno(file), got.data(), got.size(), 0);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  std::fclose(file);
  EXPECT_TRUE(got == "first " + big + " last" + big) << got.size() << " bytes";
}

// Standard output and error sent to one file (2>&1) keep the order the program wrote them in.
TEST(FdStreamTest, ErrorsDoNotOvertakeBufferedOutput) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    FdStream out(fileno(file));
    FdStream err(fileno(file), &out);
    out.Write("data\n");
    err.Write("! warning\n");
    out.Write("more\n");
    out.Flush();  // as the program does at exit: standard output first, then standard error
    err.Flush();
  }
  std::string got(64, '\0');
  ssize_t n = pread(fileno(file), got.data(), got.size(), 0);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  std::fclose(file);
  EXPECT_EQ(got, "data\n! warning\nmore\n");
}

// SIGPIPE ignored for the life of a test, as a parent may leave it for the program.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() { old_ = signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() { signal(SIGPIPE, old_); }

 private:
  sighandler_t old_;
};

// A write end whose reader is gone.
int ClosedPipe() {
  int p[2];
  if (pipe(p) != 0) {
    return -1;
  }
  close(p[0]);
  return p[1];
}

// Every way a write can fail is kept from the first failed flush on, for small pieces and for
// blocks that skip the buffer; nothing counts as failed before a write was tried.
TEST(FdStreamTest, TheFirstWriteErrorIsKept) {
  IgnoreSigpipe ignore;
  struct Case {
    const char* name;
    int fd;
    int err;
  };
  const Case cases[] = {
      {"full device", open("/dev/full", O_WRONLY | O_CLOEXEC), ENOSPC},
      {"pipe without reader", ClosedPipe(), EPIPE},
      {"no descriptor", -1, EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t size : {std::size_t{5}, std::size_t{200} << 10}) {
      FdStream s(c.fd);
      s.WriteRaw(std::string(size, 'x'));
      if (size == 5) {
        EXPECT_EQ(s.WriteError(), 0);  // still in the buffer
        s.Flush();
      }
      EXPECT_EQ(s.WriteError(), c.err);
      s.Write("later\n");
      s.Flush();
      EXPECT_EQ(s.WriteError(), c.err);
    }
    if (c.fd >= 0) {
      close(c.fd);
    }
  }
}

// A descriptor left non-blocking by whoever started the program is slow, not broken: the stream
// waits until the reader takes more instead of dropping the rest.
TEST(FdStreamTest, NonBlockingOutputWaitsForTheReader) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  const std::string big(1 << 20, 'n');
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n == 0) {
        break;
      }
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  {
    FdStream s(p[1]);
    s.WriteRaw(big);
    s.WriteRaw("tail");
    s.Flush();
    EXPECT_EQ(s.WriteError(), 0);
    close(p[1]);
  }
  reader.join();
  close(p[0]);
  EXPECT_TRUE(got == big + "tail") << got.size() << " bytes";
}

TEST(CheckOut, NamesTheFailureAndTheLossNote) {
  StringStream err;
  StringStream healthy;
  SetStreams(&healthy, &err);
  EXPECT_TRUE(CheckOut());

  int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  FdStream full(fd);
  SetStreams(&full, &err);
  full.Write("password\n");
  Status st = CheckOut();  // flushes what was held back
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write standard output: no space left on device");
  SetLossNote("identity i1 was created; delete it with keld delete i1");
  st = CheckOut();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "write standard output: no space left on device (identity i1 was created; delete "
            "it with keld delete i1)");
  SetLossNote("");
  SetStreams(nullptr, nullptr);
  close(fd);
}

// Started without a standard output, the program holds its number so that nothing opened later
// receives the output, and writing to it fails as writing to the closed descriptor would.
TEST(ClaimStandardDescriptors, AClosedStandardOutputStaysClosed) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(STDOUT_FILENO);
    ClaimStandardDescriptors();
    int later = open("/dev/null", O_RDONLY);
    Out().Write("lost\n");
    Status st = CheckOut();
    bool ok = later > STDERR_FILENO && !st &&
              st.error().text() == "write standard output: bad file descriptor";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Text, TruncateAndDeref) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"abcdefghijklm", 12, "abcdefghi..."},
      {"abcdefghijkl", 12, "abcdefghijkl"},
      {"", 5, ""},
      {"ab日本語", 8, "ab日..."},  // 5 bytes end exactly after 日
      {"ab日本語", 7, "ab..."},    // 4 bytes would split 日: the cut moves back
      {"abcd日本語", 8, "abcd..."},
      {"日本語日本語", 10, "日本..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Truncate(c.in, c.limit), c.want) << c.in;
  }
  EXPECT_EQ(Deref(std::nullopt), "");
  EXPECT_EQ(Deref(std::string("x")), "x");
}

}  // namespace
}  // namespace keld::output

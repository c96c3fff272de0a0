/*
 * Runs the program loop end to end against a pseudo-terminal or a pipe, then checks what the model
 * received, which bytes came out and how the terminal was left. A test sets the scene through the
 * model's first command, whose tasks, ticks and signals drive the loop from inside. Run works on
 * its own copy of the model, so the records are read from the state it returns. Signal handlers
 * and the task count belong to the whole process, so tests that start tasks wait for them before
 * the next test begins.
 */
#include "term/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_harness.h"
#include "support/virtual_screen.h"

namespace keld::term {
namespace {

using namespace std::chrono_literals;
using testing::PtyHarness;
using testing::VirtualScreen;

// A message that test commands send; `quit` ends the program once it arrives.
struct Note {
  std::string text;
  bool quit = false;
};

// A model that records what reaches it. "q" and "ctrl+c" end it.
struct Probe {
  std::function<Cmd()> init;
  std::vector<std::string> keys;
  std::vector<std::string> sizes;
  std::vector<std::string> notes;
  int quit_after_notes = 0;  // 0: notes never end the program
  std::string view = "probe";
  std::string final_view = "bye\n";
  bool done = false;

  // Calling an empty std::function would throw, so a Probe without init starts with no command.
  Cmd Init() const { return init ? init() : Cmd(); }

  // Works on a copy, which the adapter then moves over the old model. A message of another type
  // returns the copy unchanged with no command.
  std::pair<Probe, Cmd> Update(const Msg& msg) const {
    Probe m = *this;
    if (const auto* k = std::any_cast<KeyMsg>(&msg)) {
      m.keys.push_back(k->String());
      if (k->String() == "q" || k->String() == "ctrl+c") {
        m.done = true;
        return {m, Cmd::Quit()};
      }
    } else if (const auto* w = std::any_cast<WindowSizeMsg>(&msg)) {
      m.sizes.push_back(std::to_string(w->width) + "x" + std::to_string(w->height));
    } else if (const auto* n = std::any_cast<Note>(&msg)) {
      m.notes.push_back(n->text);
      // The new note is already counted here: with quit_after_notes at 3, the third note itself
      // ends the program.
      if (n->quit ||
          (quit_after_notes > 0 && static_cast<int>(m.notes.size()) >= quit_after_notes)) {
        m.done = true;
        return {m, Cmd::Quit()};
      }
    }
    return {m, {}};
  }

  // Keys come first and the latest size last, as in "probe up esc size=80x24", so a test can wait
  // for " size" straight after a key to know that it was the last one.
  std::string View() const {
    if (done) {
      return final_view;
    }
    std::string out = view;
    for (const auto& k : keys) {
      out += " " + k;
    }
    if (!sizes.empty()) {
      out += " size=" + sizes.back();
    }
    return out + "\n";
  }
};
static_assert(Model<Probe>);

// The text is captured by value because the task runs on another thread, after this call has
// returned.
Cmd NoteTask(std::string text) {
  return Cmd::Task([text] { return Msg(Note{text}); });
}

// Output into a pipe, read back after the run.
class PipeOutput {
 public:
  PipeOutput() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~PipeOutput() {
    for (int fd : fds_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  int fd() const { return fds_[1]; }
  // The write end must be closed first, or read would wait for an end of file that never comes.
  // Nothing reads during the run, so the output has to fit in the pipe's buffer.
  std::string ReadAll() {
    ::close(fds_[1]);
    // Marks the end as closed, so the destructor does not close the number a second time.
    fds_[1] = -1;
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

// With kNoInput the loop leaves the terminal the tests were started from alone; the default would
// look for it and make it raw.
Options PipeOptions(int out) {
  Options o;
  o.output_fd = out;
  o.input_fd = kNoInput;
  return o;
}

void ExpectSameSettings(const struct termios& a, const struct termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.c_cc), sizeof a.c_cc),
            std::string(reinterpret_cast<const char*>(b.c_cc), sizeof b.c_cc));
}

// Gives up silently after 2000 sleeps of at least 1 ms each, so a test that depends on the count
// must check it afterwards.
void WaitForTasks() {
  for (int i = 0; i < 2000 && RunningTasks() > 0; ++i) {
    std::this_thread::sleep_for(1ms);
  }
}

TEST(Program, UnderATerminalReadsKeysAndSizesAndRestoresIt) {
  PtyHarness pty(80, 24);
  ASSERT_TRUE(pty.ok());
  struct termios before = pty.Attributes();
  // The terminal must start in line mode, or the raw mode check and the final comparison would
  // prove nothing.
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  Options opts;
  opts.input_fd = pty.terminal();
  opts.output_fd = pty.terminal();
  // Keeps the lone ESC below quick to resolve. The same wait also limits the gap between the two
  // bytes of "é".
  opts.esc_timeout = 20ms;
  // Run blocks until the program ends, so it gets its own thread while this one types.
  auto run = std::async(std::launch::async, [opts] { return term::Run(Probe{}, opts); });

  ASSERT_TRUE(pty.WaitForText("probe size=80x24"));
  EXPECT_EQ(pty.Attributes().c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while running";
  pty.Type("\x1b[A");
  ASSERT_TRUE(pty.WaitForText("probe up size"));
  pty.Type("\x1b");  // a lone ESC, known for one only after the wait
  ASSERT_TRUE(pty.WaitForText("probe up esc size"));
  pty.Type("\xC3");  // a character in two reads
  pty.Type("\xA9");
  ASSERT_TRUE(pty.WaitForText("probe up esc é size"));
  // The size changes before the signal is sent, because the loop asks for it only when it handles
  // SIGWINCH.
  pty.Resize(100, 30);
  ::kill(::getpid(), SIGWINCH);
  ASSERT_TRUE(pty.WaitForText("size=100x30"));
  pty.Type("q");

  Result<Probe> got = run.get();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->keys, (std::vector<std::string>{"up", "esc", "é", "q"}));
  EXPECT_EQ(got->sizes, (std::vector<std::string>{"80x24", "100x30"}));

  ASSERT_TRUE(pty.WaitForRestore());
  VirtualScreen screen;
  screen.Feed(pty.Output());
  EXPECT_EQ(screen.Text(), "bye") << "the final view replaces the running one";
  EXPECT_TRUE(screen.cursor_visible());
  ExpectSameSettings(pty.Attributes(), before);
}

TEST(Program, SignalsThatEndTheProgramRestoreTheTerminal) {
  struct Case {
    int sig;
    const char* error;
  };
  for (Case c : {Case{SIGTERM, "terminated"}, Case{SIGHUP, "hangup"}}) {
    PtyHarness pty;
    ASSERT_TRUE(pty.ok());
    struct termios before = pty.Attributes();
    Options opts;
    opts.input_fd = pty.terminal();
    opts.output_fd = pty.terminal();
    Probe p;
    int sig = c.sig;
    p.init = [sig] {
      // A task starts only after the handlers are installed, so the signal reaches the loop
      // through the wake pipe. The empty Msg is not posted.
      return Cmd::Task([sig] {
        std::raise(sig);
        return Msg();
      });
    };
    Result<Probe> got = term::Run(p, opts);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.error);
    ExpectSameSettings(pty.Attributes(), before);
    ASSERT_TRUE(pty.WaitForRestore());
    WaitForTasks();
  }
}

TEST(Program, InterruptWithoutAKeyboardArrivesAsCtrlC) {
  PipeOutput out;
  Probe p;
  p.init = [] {
    return Cmd::Task([] {
      std::raise(SIGINT);
      return Msg();
    });
  };
  // SIGINT becomes a key that the model answers with Quit, so the run ends with a value, where
  // SIGTERM would give an error.
  Result<Probe> got = term::Run(p, PipeOptions(out.fd()));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->keys, std::vector<std::string>{"ctrl+c"});
  EXPECT_NE(out.ReadAll().find("bye"), std::string::npos) << "it drew without a keyboard";
  WaitForTasks();
}

TEST(Program, DeliversTasksTicksAndBatches) {
  PipeOutput out;
  Probe p;
  p.quit_after_notes = 3;
  p.init = [] {
    // Three notes come from two threads and a timer, while the empty Cmd does nothing.
    return Cmd::Batch({NoteTask("task one"), NoteTask("task two"),
                       Cmd::Tick(2ms, [](TimePoint) { return Msg(Note{"tick"}); }), Cmd()});
  };
  Result<Probe> got = term::Run(p, PipeOptions(out.fd()));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  std::vector<std::string> notes = got->notes;
  // The tasks race each other and the tick, so the order of arrival is not fixed.
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"task one", "task two", "tick"}));
  // A pipe has no window size, so the loop falls back to COLUMNS and LINES, or to 80 and 24 when
  // they are unset.
  EXPECT_EQ(got->sizes, std::vector<std::string>{"80x24"}) << "a size even without a terminal";
  WaitForTasks();
  EXPECT_EQ(RunningTasks(), 0);
}

// The program's own sequences reach the terminal as they are; the same bytes in a view do not.
TEST(Program, SendWritesItsBytesUnfiltered) {
  PipeOutput out;
  Probe p;
  p.final_view = "view \x1b]52;c;dmlldw==\x07\n";
  // The batch runs in order: the bytes are written at once, before the last draw that follows
  // Quit.
  p.init = [] { return Cmd::Batch({Cmd::Send("\x1b]52;c;b3du\x1b\\"), Cmd::Quit()}); };
  Result<Probe> got = term::Run(p, PipeOptions(out.fd()));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  std::string written = out.ReadAll();
  EXPECT_NE(written.find("\x1b]52;c;b3du\x1b\\"), std::string::npos);
  EXPECT_EQ(written.find("\x1b]52;c;dmlldw=="), std::string::npos) << "a view's OSC 52 is shown";
  EXPECT_FALSE(Cmd::Send("")) << "nothing to send is no command";
}

TEST(Program, ATaskReturningQuitEndsIt) {
  PipeOutput out;
  Probe p;
  p.final_view = "stopped\n";
  p.init = [] { return Cmd::Task([] { return Msg(QuitMsg{}); }); };
  Result<Probe> got = term::Run(p, PipeOptions(out.fd()));
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->done) << "QuitMsg stops the loop without reaching Update";
  WaitForTasks();
}

// Ticks that change nothing on screen must not redraw it.
struct Steady {
  int ticks = 0;
  Cmd Init() const { return Next(); }
  static Cmd Next() {
    return Cmd::Tick(1ms, [](TimePoint) { return Msg(Note{"t"}); });
  }
  std::pair<Steady, Cmd> Update(const Msg& msg) const {
    Steady m = *this;
    // The first WindowSizeMsg fails the cast, so it neither counts nor starts a second chain of
    // ticks. Note 29 asks for another tick; note 30 fails the comparison and quits below.
    if (std::any_cast<Note>(&msg) != nullptr && ++m.ticks < 30) {
      return {m, Next()};
    }
    return {m, m.ticks >= 30 ? Cmd::Quit() : Cmd()};
  }
  std::string View() const { return "steady\n"; }
};

TEST(Program, RedrawsOnlyWhenTheViewChanges) {
  PipeOutput out;
  Result<Steady> got = term::Run(Steady{}, PipeOptions(out.fd()));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ticks, 30);
  std::string bytes = out.ReadAll();
  std::size_t first = bytes.find("steady");
  ASSERT_NE(first, std::string::npos);
  // Every message marks the view dirty, and quitting draws regardless of the frame rate, yet an
  // unchanged view is not written again.
  EXPECT_EQ(bytes.find("steady", first + 1), std::string::npos) << "drawn once only";
}

TEST(Program, FiltersTheViewButNotItsOwnSequences) {
  PipeOutput out;
  Probe p;
  p.init = [] { return Cmd::Quit(); };
  // Init quits before any Update, so done is set in advance to make the last draw use final_view.
  p.done = true;
  p.final_view = "bell\x07 title\x1b]0;x\x07 \x1b[1mbold\x1b[0m\r\n";
  ASSERT_TRUE(term::Run(p, PipeOptions(out.fd())).has_value());
  std::string bytes = out.ReadAll();
  EXPECT_EQ(bytes.find('\x07'), std::string::npos);
  // BEL turns into ^G and the ESC of the title sequence into ^[, while the bold sequences pass.
  // The "\r" is dropped, so the renderer's own erase sequence follows the text directly.
  EXPECT_NE(bytes.find("bell^G title^[]0;x^G \x1b[1mbold\x1b[0m\x1b[K"), std::string::npos)
      << bytes;
  EXPECT_TRUE(bytes.starts_with("\x1b[?25l"));
  EXPECT_TRUE(bytes.ends_with("\x1b[?25h"));
}

TEST(Program, AlternateScreenIsLeftAtTheEnd) {
  PipeOutput out;
  Probe p;
  p.init = [] { return Cmd::Quit(); };
  Options opts = PipeOptions(out.fd());
  opts.screen = Screen::kAlternate;
  ASSERT_TRUE(term::Run(p, opts).has_value());
  VirtualScreen screen;
  // The prompt stands for what was on screen before; leaving the alternate screen must bring it
  // back with nothing added.
  screen.Feed("$ keld tui\r\n");
  screen.Feed(out.ReadAll());
  EXPECT_FALSE(screen.alternate());
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.Text(), "$ keld tui");
}

TEST(Program, AClosedOutputIsAnError) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  Probe p;
  p.init = [] { return Cmd::Quit(); };
  // The first write fails with EPIPE. The loop ignores SIGPIPE while it runs; otherwise the signal
  // would kill the test process.
  Result<Probe> got = term::Run(p, PipeOptions(fds[1]));
  ::close(fds[1]);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text().starts_with("write to terminal: ")) << got.error().text();
}

TEST(Program, OneProgramAtATime) {
  PipeOutput out;
  PipeOutput inner_out;
  int inner_fd = inner_out.fd();
  Probe p;
  p.quit_after_notes = 1;
  p.init = [inner_fd] {
    // The inner run starts from a task of the outer one, so the outer is surely running. It is
    // refused before it touches the signal handlers, and its error text travels back as the single
    // note that ends the outer program.
    return Cmd::Task([inner_fd] {
      Probe inner;
      inner.init = [] { return Cmd::Quit(); };
      Result<Probe> r = term::Run(inner, PipeOptions(inner_fd));
      return Msg(Note{r.has_value() ? "ran" : r.error().text()});
    });
  };
  Result<Probe> got = term::Run(p, PipeOptions(out.fd()));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->notes, std::vector<std::string>{"a terminal program is already running"});
  WaitForTasks();
}

}  // namespace
}  // namespace keld::term

#include "term/program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include "text/terminal_filter.h"

namespace keld::term {
namespace {

std::atomic<int> g_tasks{0};

// Task threads are joined once their work is done, so their thread-exit cleanup (for example a
// TLS library's per-thread state) has finished before the process exits. A task still running
// when its program ends (the user quit or interrupted) is detached instead: nobody waits for it.
struct TaskThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_threads_mu;
std::condition_variable g_threads_cv;
std::vector<TaskThread> g_threads;

// Joins the task threads that are done, waiting up to `grace` for the others to finish.
// With `detach_rest`, the ones still running after that are let go.
void ReapTasks(std::chrono::milliseconds grace, bool detach_rest = false) {
  std::vector<TaskThread> finished;
  {
    std::unique_lock<std::mutex> lock(g_threads_mu);
    auto all_done = [] {
      return std::all_of(g_threads.begin(), g_threads.end(),
                         [](const TaskThread& t) { return t.done->load(); });
    };
    if (grace.count() > 0) {
      g_threads_cv.wait_for(lock, grace, all_done);
    }
    auto split = std::stable_partition(g_threads.begin(), g_threads.end(),
                                       [](const TaskThread& t) { return !t.done->load(); });
    std::move(split, g_threads.end(), std::back_inserter(finished));
    g_threads.erase(split, g_threads.end());
    if (detach_rest) {
      for (TaskThread& t : g_threads) {
        t.thread.detach();
      }
      g_threads.clear();
    }
  }
  for (TaskThread& t : finished) {
    t.thread.join();
  }
}
std::atomic<bool> g_running{false};
// The write end of the running program's wake pipe, for the signal handler.
std::atomic<int> g_signal_fd{-1};

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Messages from task threads, and the pipe that wakes the UI loop. Shared with every task
// thread, so a task that outlives the program still has somewhere safe to post to.
class Mailbox {
 public:
  ~Mailbox() {
    for (int fd : {read_fd, write_fd}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  void Post(Msg msg) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) {
        return;
      }
      queue_.push_back(std::move(msg));
    }
    char b = 0;
    // A full pipe already guarantees a wake-up; nothing else can go wrong worth reporting.
    (void)!::write(write_fd, &b, 1);
  }

  std::deque<Msg> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(queue_, {});
  }

  void Close() {
    std::deque<Msg> dropped;
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }

  int read_fd = -1;
  int write_fd = -1;

 private:
  std::mutex mu_;
  std::deque<Msg> queue_;
  bool closed_ = false;
};

extern "C" void OnSignal(int sig) {
  int saved = errno;
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    auto b = static_cast<unsigned char>(sig);
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

// Installs the handlers for the program's lifetime and puts the old ones back afterwards.
class SignalScope {
 public:
  explicit SignalScope(int fd) {
    g_signal_fd.store(fd);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kCaught.size(); ++i) {
      sigaction(kCaught[i], &sa, &old_[i]);
    }
    // A closed output must come back as a write error, not kill us with the terminal raw.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~SignalScope() {
    for (std::size_t i = 0; i < kCaught.size(); ++i) {
      sigaction(kCaught[i], &old_[i], nullptr);
    }
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    g_signal_fd.store(-1);
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  static constexpr std::array<int, 5> kCaught = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH};
  std::array<struct sigaction, kCaught.size()> old_{};
  struct sigaction old_pipe_ {};
};

struct Timer {
  TimePoint due;
  std::uint64_t seq = 0;
  Cmd cmd;
};

class Loop {
 public:
  Loop(AnyModel& model, const Options& options, std::shared_ptr<Mailbox> mailbox)
      : model_(model),
        options_(options),
        mailbox_(std::move(mailbox)),
        renderer_(options.screen),
        frame_interval_(std::chrono::duration_cast<Duration>(std::chrono::seconds(1)) /
                        std::max(1, options.max_fps)) {}

  ~Loop() { Restore(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  Status Run() {
    OpenInput();
    started_ = true;
    if (Status st = Write(renderer_.Start()); !st) {
      return st;
    }
    Status st = Main();
    if (st && quit_) {
      st = Draw();  // the last view, whatever the frame rate
    }
    Status restored = Restore();
    return st ? restored : st;
  }

 private:
  void OpenInput() {
    input_fd_ = options_.input_fd;
    if (input_fd_ == kAutoInput) {
      input_fd_ = kNoInput;
      if (::isatty(STDIN_FILENO) == 1) {
        input_fd_ = STDIN_FILENO;
      } else if (int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY); fd >= 0) {
        input_fd_ = fd;
        owns_input_ = true;
      }
    }
    if (input_fd_ >= 0 && ::isatty(input_fd_) == 1 && ::tcgetattr(input_fd_, &saved_) == 0) {
      struct termios raw = saved_;
      ::cfmakeraw(&raw);
      raw_ = ::tcsetattr(input_fd_, TCSANOW, &raw) == 0;
    }
  }

  // Hands the terminal back; safe to call more than once.
  Status Restore() {
    if (!started_ || restored_) {
      return {};
    }
    restored_ = true;
    Status st = Write(renderer_.Stop());
    ReleaseInput();
    return st;
  }

  // Leaves raw mode and lets go of the key input; the program then goes on without keys.
  void ReleaseInput() {
    if (raw_) {
      ::tcsetattr(input_fd_, TCSANOW, &saved_);
      raw_ = false;
    }
    if (owns_input_) {
      ::close(input_fd_);
      owns_input_ = false;
    }
    input_fd_ = kNoInput;
  }

  Status Main() {
    QuerySize();
    Execute(model_.Init());
    queue_.emplace_back(WindowSizeMsg{width_, height_});
    for (;;) {
      while (!queue_.empty() && !quit_) {
        Msg msg = std::move(queue_.front());
        queue_.pop_front();
        Deliver(msg);
      }
      if (quit_) {
        return {};
      }
      if (error_) {
        return Fail(*error_);
      }
      TimePoint now = Clock::now();
      if (FireTimers(now)) {
        continue;
      }
      if (dirty_ && now >= next_frame_) {
        if (Status st = Draw(); !st) {
          return st;
        }
      }
      if (Status st = Wait(); !st) {
        return st;
      }
    }
  }

  void Deliver(const Msg& msg) {
    if (msg.type() == typeid(QuitMsg)) {
      quit_ = true;
      return;
    }
    Cmd next = model_.Update(msg);
    dirty_ = true;
    Execute(next);
  }

  void Execute(const Cmd& cmd) {
    switch (cmd.kind()) {
      case Cmd::Kind::kNone:
        return;
      case Cmd::Kind::kQuit:
        quit_ = true;
        return;
      case Cmd::Kind::kBatch:
        for (const Cmd& c : cmd.commands()) {
          Execute(c);
        }
        return;
      case Cmd::Kind::kTick:
        timers_.push_back(Timer{Clock::now() + cmd.delay(), timer_seq_++, cmd});
        return;
      case Cmd::Kind::kTask:
        StartTask(cmd);
        return;
      case Cmd::Kind::kSend:
        if (Status st = Write(cmd.bytes()); !st) {
          error_ = st.error().text();
        }
        return;
    }
  }

  void StartTask(const Cmd& cmd) {
    g_tasks.fetch_add(1);
    ReapTasks(std::chrono::milliseconds(0));
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread t([box = mailbox_, task = cmd, done]() mutable {
        {
          Cmd mine = std::move(task);
          Msg msg = mine.RunNow();
          if (msg.has_value()) {
            box->Post(std::move(msg));
          }
        }
        box.reset();  // the count drops only once this thread holds nothing of the program
        g_tasks.fetch_sub(1);
        std::lock_guard<std::mutex> lock(g_threads_mu);
        done->store(true);
        g_threads_cv.notify_all();
      });
      std::lock_guard<std::mutex> lock(g_threads_mu);
      g_threads.push_back(TaskThread{std::move(t), std::move(done)});
    } catch (const std::system_error&) {
      // No thread to be had: do the work here rather than lose its message.
      g_tasks.fetch_sub(1);
      Msg msg = cmd.RunNow();
      if (msg.has_value()) {
        queue_.push_back(std::move(msg));
      }
    }
  }

  bool FireTimers(TimePoint now) {
    std::vector<Timer> due;
    auto split = std::stable_partition(timers_.begin(), timers_.end(),
                                       [now](const Timer& t) { return t.due > now; });
    std::move(split, timers_.end(), std::back_inserter(due));
    timers_.erase(split, timers_.end());
    std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    for (const Timer& t : due) {
      Msg msg = t.cmd.RunNow(now);
      if (msg.has_value()) {
        queue_.push_back(std::move(msg));
      }
    }
    return !due.empty();
  }

  // Draws the model's view unless it is what the screen already shows.
  Status Draw() {
    std::string view = model_.View();
    dirty_ = false;
    if (drawn_ && view == last_view_) {
      return {};
    }
    last_view_ = view;
    drawn_ = true;
    std::string clean = text::SanitizeForTerminal(view);
    // The filter keeps "\r\n"; our own line handling wants bare "\n".
    std::erase(clean, '\r');
    int w = size_from_terminal_ ? width_ : 0;
    int h = size_from_terminal_ ? height_ : 0;
    TimePoint now = Clock::now();
    next_frame_ = now + frame_interval_;
    return Write(renderer_.Frame(clean, w, h));
  }

  Status Wait() {
    TimePoint now = Clock::now();
    std::optional<TimePoint> deadline;
    auto consider = [&deadline](TimePoint t) {
      if (!deadline || t < *deadline) {
        deadline = t;
      }
    };
    for (const Timer& t : timers_) {
      consider(t.due);
    }
    if (dirty_) {
      consider(next_frame_);
    }
    if (decoder_.Pending()) {
      consider(esc_deadline_);
    }
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    struct pollfd fds[2] = {{mailbox_->read_fd, POLLIN, 0}, {input_fd_, POLLIN, 0}};
    nfds_t n = input_fd_ >= 0 ? 2 : 1;
    int r = ::poll(fds, n, timeout_ms);
    if (r < 0) {
      return errno == EINTR ? Status{} : Fail(ErrnoText("poll"));
    }
    if ((fds[0].revents & POLLIN) != 0) {
      ReadWakePipe();
    }
    if (n == 2 && fds[1].revents != 0) {
      ReadInput();
    }
    if (decoder_.Pending() && Clock::now() >= esc_deadline_) {
      for (KeyMsg& k : decoder_.Timeout()) {
        queue_.emplace_back(std::move(k));
      }
    }
    return {};
  }

  void ReadWakePipe() {
    unsigned char buf[64];
    ssize_t got = 0;
    while ((got = ::read(mailbox_->read_fd, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        if (buf[i] != 0) {
          HandleSignal(buf[i]);
        }
      }
    }
    for (Msg& m : mailbox_->Take()) {
      queue_.push_back(std::move(m));
    }
  }

  void HandleSignal(int sig) {
    switch (sig) {
      case SIGWINCH:
        QuerySize();
        queue_.emplace_back(WindowSizeMsg{width_, height_});
        dirty_ = true;
        break;
      case SIGINT:
        queue_.emplace_back(KeyMsg{"ctrl+c"});
        break;
      case SIGTERM:
        error_ = "terminated";
        break;
      case SIGHUP:
        error_ = "hangup";
        break;
      case SIGQUIT:
        error_ = "quit";
        break;
      default:
        break;
    }
  }

  void ReadInput() {
    char buf[256];
    ssize_t got = ::read(input_fd_, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
    }
    if (got <= 0) {
      // End of input or a dead terminal: carry on without keys (signals still arrive).
      ReleaseInput();
      return;
    }
    for (KeyMsg& k : decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(got)))) {
      queue_.emplace_back(std::move(k));
    }
    if (decoder_.Pending()) {
      esc_deadline_ = Clock::now() + options_.esc_timeout;
    }
  }

  void QuerySize() {
    struct winsize ws {};
    for (int fd : {options_.output_fd, input_fd_}) {
      if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        width_ = ws.ws_col;
        height_ = ws.ws_row;
        size_from_terminal_ = true;
        return;
      }
    }
    auto env_int = [](const char* name, int fallback) {
      const char* v = std::getenv(name);
      int n = v != nullptr ? std::atoi(v) : 0;
      return n > 0 ? n : fallback;
    };
    width_ = env_int("COLUMNS", 80);
    height_ = env_int("LINES", 24);
    size_from_terminal_ = false;
  }

  Status Write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(options_.output_fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (errno == EAGAIN) {
          struct pollfd p = {options_.output_fd, POLLOUT, 0};
          ::poll(&p, 1, 100);
          continue;
        }
        return Fail(ErrnoText("write to terminal"));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  AnyModel& model_;
  Options options_;
  std::shared_ptr<Mailbox> mailbox_;
  Renderer renderer_;
  Duration frame_interval_;

  int input_fd_ = kNoInput;
  bool owns_input_ = false;
  bool raw_ = false;
  struct termios saved_ {};
  bool started_ = false;
  bool restored_ = false;

  std::deque<Msg> queue_;
  std::vector<Timer> timers_;
  std::uint64_t timer_seq_ = 0;
  KeyDecoder decoder_;
  TimePoint esc_deadline_{};

  int width_ = 80;
  int height_ = 24;
  bool size_from_terminal_ = false;

  bool quit_ = false;
  std::optional<std::string> error_;
  bool dirty_ = true;
  bool drawn_ = false;
  std::string last_view_;
  TimePoint next_frame_{};
};

}  // namespace

Status RunAny(AnyModel& model, const Options& options) {
  if (g_running.exchange(true)) {
    return Fail("a terminal program is already running");
  }
  struct Release {
    ~Release() { g_running.store(false); }
  } release;

  auto mailbox = std::make_shared<Mailbox>();
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    return Fail(ErrnoText("create wake pipe"));
  }
  mailbox->read_fd = fds[0];
  mailbox->write_fd = fds[1];

  Status st;
  {
    SignalScope signals(mailbox->write_fd);
    Loop loop(model, options, mailbox);
    st = loop.Run();
  }
  mailbox->Close();
  // A task whose result has just ended the program is finishing now: give it a moment.
  ReapTasks(std::chrono::milliseconds(200), /*detach_rest=*/true);
  return st;
}

int RunningTasks() { return g_tasks.load(); }

}  // namespace keld::term

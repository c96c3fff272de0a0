// keld-sandbox-load: drives a running keld-sandbox the way many agents and a few hostile clients
// would, and prints what it measured: held long polls, latency beside them, wake-up times,
// keep-alive throughput, and how each attack ends. bench/sandbox starts the sandbox and runs it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// main sets both before anything connects; Connect reads the port, and Get and Post read the key.
int g_port = 0;
std::string g_key;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Returns a connected descriptor that the caller must close, or ends the program on failure. The
// callers here connect in blocking mode and switch to O_NONBLOCK afterwards, so no connect is
// still in progress when they send.
int Connect(bool nonblocking) {
  int fd = socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) {
    std::perror("socket");
    std::exit(1);
  }
  // Without this a short request could wait in the kernel for an earlier ACK and spoil the
  // timings.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(g_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Repeats after partial sends. An error ends it silently, so callers notice a failure by the
// missing reply; MSG_NOSIGNAL turns a closed peer into such an error instead of a fatal SIGPIPE.
// On a non-blocking socket a full buffer ends it too, so only short requests suit it there.
void SendAll(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

// One reply from a blocking socket: head and Content-Length body ("" on close or time-out).
std::string ReadReply(int fd, std::string& pending, int timeout_ms = 60'000) {
  // `pending` outlives the call: bytes beyond the first whole reply stay there for the next one.
  // With the blank line at 40 and a length of 10, the reply is 40 + 4 + 10 = 54 bytes.
  for (;;) {
    std::size_t head = pending.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::size_t at = pending.find("Content-Length: ");
      // A missing header gives npos, which is not below `head`, so the body counts as empty. The
      // 16 skips the header's name, colon and space.
      std::size_t len = at < head ? std::stoul(pending.substr(at + 16)) : 0;
      if (pending.size() >= head + 4 + len) {
        std::string out = pending.substr(0, head + 4 + len);
        pending.erase(0, out.size());
        return out;
      }
    }
    pollfd p{fd, POLLIN, 0};
    // The time-out applies to each wait for more bytes, not to the whole reply.
    if (poll(&p, 1, timeout_ms) <= 0) {
      return "";
    }
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      return "";
    }
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// `extra` must be complete header lines, each with its own CRLF, because the CRLF after it closes
// the head.
std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + g_key +
         "\r\n" + extra + "\r\n";
}

std::string Post(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + g_key +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Finds the first string member of that name at any depth and returns "" if there is none. It
// relies on compact JSON without a space after the colon, and it doesn't decode escapes. The 4
// covers three quotes and the colon: for "id" it skips 6 characters.
std::string Field(const std::string& json, const std::string& name) {
  std::size_t at = json.find("\"" + name + "\":\"");
  if (at == std::string::npos) {
    return "";
  }
  at += name.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

// A client connection on a keep-alive socket, timed per request.
struct Control {
  // Connects as soon as a Control is made, so the port must be set by then. The struct doesn't
  // close the descriptor; its users do.
  int fd = Connect(false);
  std::string pending;
  // Sends one request and waits for one reply, so the time runs until the last body byte is in. An
  // empty request sends nothing and just collects the reply to something sent earlier, which
  // HeldWaits uses.
  std::string Ask(const std::string& req, double* ms = nullptr) {
    auto t0 = Clock::now();
    SendAll(fd, req);
    std::string r = ReadReply(fd, pending);
    if (ms != nullptr) {
      *ms = Ms(Clock::now() - t0);
    }
    return r;
  }
};

// Sorts its own copy, so the caller's samples keep their order. For 2,000 samples p50 takes index
// 1000, and p100 would be index 2000, which the clamp brings back to 1999, the maximum.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * v.size()))];
}

// VmHWM is the highest resident memory since the process started and VmRSS the current one. The
// kernel gives both in kB, hence the division by 1024. An unreadable status file gives an empty
// text.
std::string Peak(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:") || line.starts_with("VmRSS:")) {
      out +=
          line.substr(0, 6) + " " + std::to_string(std::atol(line.c_str() + 6) / 1024) + " MiB  ";
    }
  }
  return out;
}

// CPU time used so far, in seconds: this process's, or the process `pid`'s (0 when unknown).
double CpuSeconds(int pid) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (pid <= 0) {
    tms t{};
    times(&t);
    return static_cast<double>(t.tms_utime + t.tms_stime) / tick;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = stat.rfind(')');  // the fields after the command name, from the third
  if (at == std::string::npos) {
    return 0;
  }
  // The command name may itself hold spaces and brackets, so counting starts after the last ")".
  // Skipping ") " lands on field 3, the state; fields 14 and 15 are user and system time in clock
  // ticks.
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) {
      utime = std::atof(field.c_str());
    } else if (n == 15) {
      stime = std::atof(field.c_str());
    }
  }
  return (utime + stime) / tick;
}

// Held long polls, latency beside them, then one delivery per identity and its wake-up time.
void HeldWaits(int waits, int identities, int gets, int pid) {
  Control c;
  std::vector<std::pair<std::string, std::string>> ids;  // id, email
  for (int i = 0; i < identities; ++i) {
    std::string r = c.Ask(Post("/api/agent/identities", "{\"ttlMinutes\":60}"));
    ids.emplace_back(Field(r, "id"), Field(r, "email"));
    // Everything after this addresses identities by ID, so the run can't go on without one.
    if (ids.back().first.empty()) {
      std::fprintf(stderr, "create failed: %s\n", r.c_str());
      std::exit(1);
    }
  }
  int ep = epoll_create1(0);
  std::map<int, int> owner;  // fd → identity index
  for (int i = 0; i < waits; ++i) {
    int fd = Connect(false);
    // Waits are dealt out in turn: 9,999 over 100 identities gives 100 each to indexes 0 to 98 and
    // 99 to the last. The request goes out before the socket becomes non-blocking, so SendAll
    // can't stop at a full buffer.
    SendAll(fd, Get("/api/agent/identities/" + ids[i % identities].first + "/wait?timeout=60"));
    fcntl(fd, F_SETFL, O_NONBLOCK);
    epoll_event ev{EPOLLIN | EPOLLRDHUP, {}};
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    owner[fd] = i % identities;
  }
  // Gives the server a second to take in the waits before the GETs are timed.
  usleep(1'000'000);
  std::vector<double> lat;
  for (int i = 0; i < gets; ++i) {
    double ms = 0;
    std::string r = c.Ask(Get("/api/cli/account"), &ms);
    if (!r.starts_with("HTTP/1.1 200")) {
      std::fprintf(stderr, "GET failed during held waits\n");
    }
    lat.push_back(ms);
  }
  epoll_event events[256];
  // A zero time-out only looks at what is ready. Nothing is read, so the same events show up again
  // in the loop below, and the count can't exceed the 256 slots.
  int early = epoll_wait(ep, events, 256, 0);
  std::printf(
      "held waits                 %d open on %d identities; answered or dropped early: %d\n", waits,
      identities, std::max(early, 0));
  std::printf("GET /api/cli/account       %d beside them: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
              gets, Percentile(lat, 50), Percentile(lat, 99), Percentile(lat, 100));

  std::vector<double> wake;
  for (int k = 0; k < identities; ++k) {
    auto t0 = Clock::now();
    // The 30 is the body without the address: 7 bytes before it and 23 after. It must change with
    // the text. The reply is left unread here so that the waits can be watched at once.
    SendAll(c.fd, "POST /sandbox/deliver HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                      std::to_string(ids[k].second.size() + 30) + "\r\n\r\n{\"to\":\"" +
                      ids[k].second + "\",\"text\":\"code 123456\"}");
    bool woke = false;
    while (!woke && Ms(Clock::now() - t0) < 5000) {
      int n = epoll_wait(ep, events, 256, 100);
      for (int e = 0; e < n; ++e) {
        int fd = events[e].data.fd;
        char buf[4096];
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        // Only a wait on identity `k` that reports a message counts. Other ready sockets, such as
        // those of an earlier delivery, are just closed and forgotten.
        if (got > 0 &&
            std::string(buf, static_cast<std::size_t>(got)).find("\"timedOut\":false") !=
                std::string::npos &&
            owner[fd] == k) {
          woke = true;
          wake.push_back(Ms(Clock::now() - t0));
        }
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        // Forgetting the descriptor keeps the clean-up at the end from closing it twice.
        owner.erase(fd);
      }
    }
    // Collects the delivery's own reply. Left in the socket, it would be taken for the answer to
    // the next delivery.
    if (!c.Ask("").starts_with("HTTP/1.1 201")) {
      std::fprintf(stderr, "delivery %d refused\n", k);
    }
  }
  std::printf("wake-up after delivery     %zu of %d woken: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
              wake.size(), identities, Percentile(wake, 50), Percentile(wake, 99),
              Percentile(wake, 100));
  if (pid > 0) {
    std::printf("sandbox memory             %s(%d waits held)\n", Peak(pid).c_str(), waits);
  }
  for (auto& [fd, k] : owner) {
    close(fd);
  }
  close(ep);
  close(c.fd);
}

// Requests answered per second from `conns` connections over `seconds`, each connection sending
// its next request when the last reply is in; with kFresh, a new connection per request.
// Also prints what each side spent: on two cores shared by both, a client that costs more than
// the server measures itself.
enum class Reuse { kKeepAlive, kFresh };
// One thread drives all connections through epoll, and a reply counts only when its whole body is
// in. The rate goes back to the caller, while the CPU figures go to stderr, apart from the
// results.
double Throughput(int conns, double seconds, Reuse reuse, int pid) {
  const std::string req =
      Get("/api/cli/account", reuse == Reuse::kFresh ? "Connection: close\r\n" : "");
  int ep = epoll_create1(0);
  std::map<int, std::string> pending;
  auto open_one = [&] {
    int fd = Connect(false);
    SendAll(fd, req);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    epoll_event ev{EPOLLIN, {}};
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    // Creates the empty buffer, which also lists the descriptor for closing at the end.
    pending[fd];
  };
  for (int i = 0; i < conns; ++i) {
    open_one();
  }
  long done = 0;
  auto t0 = Clock::now();
  // Only differences from these readings are reported, so CPU time spent earlier is left out.
  const double client0 = CpuSeconds(0), server0 = CpuSeconds(pid);
  epoll_event events[64];
  while (Ms(Clock::now() - t0) < seconds * 1000) {
    // The 100 ms limit lets the loop notice the end of the run even when no reply comes.
    int n = epoll_wait(ep, events, 64, 100);
    for (int e = 0; e < n; ++e) {
      int fd = events[e].data.fd;
      char buf[65536];
      ssize_t got = recv(fd, buf, sizeof buf, 0);
      // A lost connection is replaced to keep the number constant, and its unfinished request
      // isn't counted.
      if (got <= 0) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        pending.erase(fd);
        open_one();
        continue;
      }
      std::string& p = pending[fd];
      p.append(buf, static_cast<std::size_t>(got));
      std::size_t head = p.find("\r\n\r\n");
      std::size_t at = p.find("Content-Length: ");
      // A missing length is npos and so also above `head`: the connection then just waits for more
      // bytes.
      if (head == std::string::npos || at > head) {
        continue;
      }
      std::size_t len = std::stoul(p.substr(at + 16));
      if (p.size() < head + 4 + len) {
        continue;
      }
      ++done;
      p.erase(0, head + 4 + len);
      if (reuse == Reuse::kKeepAlive) {
        SendAll(fd, req);
      } else {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        // The erase must come before open_one, which may be given the same descriptor number and
        // needs an empty buffer.
        pending.erase(fd);
        open_one();
      }
    }
  }
  const double wall = Ms(Clock::now() - t0) / 1000;
  // Divides by the time really taken, as the last wait can run past `seconds`.
  const double rate = static_cast<double>(done) / wall;
  const double client = CpuSeconds(0) - client0, server = CpuSeconds(pid) - server0;
  // For example, 1.5 s of CPU in a 5 s run with 100,000 requests prints 30% and 15.0 us/request.
  std::fprintf(stderr, "  %ld requests in %.2f s; cpu: client %.0f%%, %.1f us/request", done, wall,
               100 * client / wall, 1e6 * client / static_cast<double>(done));
  // Without a pid, CpuSeconds measured this process again, so there is no server figure to print.
  if (pid > 0) {
    std::fprintf(stderr, "; server %.0f%%, %.1f us/request", 100 * server / wall,
                 1e6 * server / static_cast<double>(done));
  }
  std::fprintf(stderr, "\n");
  for (auto& [fd, p] : pending) {
    close(fd);
  }
  close(ep);
  return rate;
}

// An attack from `n` connections: `start` is sent at once, then `drip` every `every` until the
// server answers or closes. Meanwhile a plain GET is timed every 100 ms.
void Attack(const char* name, int n, const std::string& start, const std::string& drip,
            std::chrono::milliseconds every, double give_up_s) {
  struct Attacker {
    int fd;
    std::string got;
    // Stays at -1 while the connection is open, which is how the loop and the summary tell open
    // from ended.
    double ended_ms = -1;
  };
  std::vector<Attacker> as;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    int fd = Connect(false);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    as.push_back({fd, "", -1});
  }
  std::vector<std::size_t> sent(n, 0);
  // The probe has a blocking connection of its own, so a slow answer also holds up the sending
  // below.
  Control probe;
  std::vector<double> lat;
  // The first pass already counts as dripping, but the opening bytes are unsent then, so the first
  // drip follows one interval later.
  auto next_drip = Clock::now();
  auto next_probe = Clock::now();
  int open = n;
  while (open > 0 && Ms(Clock::now() - t0) < give_up_s * 1000) {
    bool dripping = Clock::now() >= next_drip;
    for (int i = 0; i < n; ++i) {
      Attacker& a = as[i];
      if (a.ended_ms >= 0) {
        continue;
      }
      // Push the opening bytes as far as the socket takes them, then the drip.
      if (sent[i] < start.size()) {
        ssize_t w = send(a.fd, start.data() + sent[i],
                         std::min<std::size_t>(start.size() - sent[i], 1 << 20), MSG_NOSIGNAL);
        // A full buffer and a closed peer both leave the position unchanged; the recv below tells
        // them apart.
        if (w > 0) {
          sent[i] += static_cast<std::size_t>(w);
        }
      } else if (dripping && !drip.empty()) {
        send(a.fd, drip.data(), drip.size(), MSG_NOSIGNAL);
      }
      char buf[4096];
      // Reads in every pass, even with bytes left to send, because the server may answer before it
      // has taken the whole request. An answer alone doesn't end the connection: that takes a
      // close or an error.
      ssize_t r = recv(a.fd, buf, sizeof buf, 0);
      if (r > 0) {
        a.got.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        a.ended_ms = Ms(Clock::now() - t0);
        --open;
      }
    }
    if (dripping) {
      // Counts from now, so a late pass delays the drips instead of sending a burst to catch up.
      next_drip = Clock::now() + every;
    }
    if (Clock::now() >= next_probe) {
      double ms = 0;
      probe.Ask(Get("/api/cli/account"), &ms);
      lat.push_back(ms);
      next_probe = Clock::now() + 100ms;
    }
    // A short pause keeps this loop from taking a whole core away from the server being timed.
    usleep(2000);
  }
  std::map<std::string, int> outcomes;
  double last = 0;
  for (Attacker& a : as) {
    // "HTTP/1.1 " is 9 characters, so the status code is characters 9 to 11 and needs 12 bytes. A
    // reply wins over "closed", even if the connection ended later.
    std::string status =
        a.got.size() >= 12 ? a.got.substr(9, 3) : (a.ended_ms >= 0 ? "closed" : "still open");
    ++outcomes[status];
    // Connections still open hold -1 and don't raise this, so it is the time of the last one that
    // did end.
    last = std::max(last, a.ended_ms);
    close(a.fd);
  }
  std::string summary;
  for (auto& [s, c] : outcomes) {
    summary += std::to_string(c) + "× " + s + "  ";
  }
  std::printf("%-26s %sall ended by %.1f s; GET beside it: p50 %.2f ms  max %.2f ms (%zu)\n", name,
              summary.c_str(), last / 1000, Percentile(lat, 50), Percentile(lat, 100), lat.size());
  close(probe.fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: keld-sandbox-load PORT KEY [PID [--throughput | --keep-alive]]\n");
    return 2;
  }
  g_port = std::atoi(argv[1]);
  g_key = argv[2];
  // A pid of 0 leaves out the memory and server CPU lines.
  int pid = argc > 3 ? std::atoi(argv[3]) : 0;
  // Raises the soft limit on open files to the hard one, because the held waits need about 10,000
  // descriptors at once. If the hard limit is lower, Connect ends the program when sockets run
  // out.
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);

  const std::string mode = argc > 4 ? argv[4] : "";
  // Both modes skip the held waits and the hostile clients; --keep-alive also stops before the run
  // with fresh connections.
  const bool only_throughput = mode == "--throughput" || mode == "--keep-alive";

  // The sandbox holds 10,000 connections at most: the waits and the one the GETs use.
  if (!only_throughput) {
    HeldWaits(9'999, 100, 2'000, pid);
  }
  std::printf("keep-alive, 8 connections %.0f requests/s\n",
              Throughput(8, 5, Reuse::kKeepAlive, pid));
  if (mode == "--keep-alive") {
    return 0;
  }
  std::printf("a connection per request  %.0f requests/s (8 at a time)\n",
              Throughput(8, 5, Reuse::kFresh, pid));
  if (only_throughput) {
    return 0;
  }

  std::string huge_headers = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // 25,000 values of 8,000 bytes make 200 MB. No blank line follows, so the head never ends.
  for (int i = 0; i < 25'000; ++i) {
    huge_headers += "X-" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
  }
  // The opening stops inside a header value, and each drip makes that value one byte longer.
  Attack("slow head (1 byte/s)", 40, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ", "a", 1000ms, 15);
  Attack("huge head (200 MB)", 40, huge_headers, "", 1000ms, 15);
  // Chunk sizes are hexadecimal: 100000 is 1,048,576 bytes, the length of the data after it. No
  // zero-size chunk is ever added, so the body has no end.
  std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
  std::string chunked = "PRI /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 400; ++i) {
    chunked += chunk;
  }
  Attack("huge chunked body (400 MB)", 4, chunked, "", 1000ms, 15);
  if (pid > 0) {
    // The peak covers the sandbox's whole life, including the held waits if they ran, not just the
    // last load.
    std::printf("sandbox memory at the end  %s\n", Peak(pid).c_str());
  }
  return 0;
}

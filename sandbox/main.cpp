// keld-sandbox: a local stand-in for the KORVANE service, for trying keld and testing it whole.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "cli/command.h"
#include "cli/manpage.h"
#include "sandbox/deliver.h"
#include "sandbox/manual.h"
#include "sandbox/seed.h"
#include "sandbox/server.h"
#include "sandbox/service.h"

namespace {

using keld::Fail;
using keld::Status;
namespace sandbox = keld::sandbox;

constexpr const char* kDefaultListen = "127.0.0.1:7878";

constexpr const char* kLong =
    "A local stand-in for the KORVANE service: identities, inboxes, long polls,\n"
    "verification codes and the device login, all in memory, on one machine.\n"
    "\n"
    "On start it prints, on standard output, one item per line:\n"
    "  api key: KEY            the bearer key keld must send (generated unless --api-key)\n"
    "  api url: URL/api        the base URL for keld (KORVANE_API_URL)\n"
    "  seeded: ID EMAIL        one line per identity made by --seed\n"
    "  smtp: HOST:PORT         where mail is taken over SMTP, with --smtp\n"
    "  listening on URL        last, once requests are accepted\n"
    "\n"
    "Examples:\n"
    "  keld-sandbox --listen 127.0.0.1:0 --seed --auto-approve\n"
    "  keld-sandbox deliver --to demo@keld-sandbox.test --subject Hi --text 'code: 123456'";

// Reads all of standard input for an option given as "-".
std::string ValueOrStdin(const std::string& v) {
  if (v != "-") {
    return v;
  }
  // Reads raw bytes up to the end of the stream; whitespace is not skipped, so a final newline
  // stays in the value.
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Where the parsed options will be. main collects these pointers before the command line is read,
// so they are followed only once the handler runs. main also fills the struct by position: the
// fields must keep the order of the flag calls there, since two swapped string options would still
// compile.
struct ServeFlags {
  const std::string* listen;
  const std::string* api_key;
  const bool* seed;
  const bool* auto_approve;
  const std::int64_t* max_inboxes;
  const std::int64_t* inbox_minutes;
  const std::int64_t* max_mail_bytes;
  const std::string* public_host;
  const bool* log;
  const std::string* smtp;
};

// Runs the server until a signal or its own end. The order matters: check the options, block the
// signals, bind, print the addresses, start the watcher, serve. Every error return comes before
// the watcher exists, because destroying a std::thread that has not been joined ends the process.
Status Serve(const ServeFlags& f) {
  auto where = sandbox::ParseListen(*f.listen);
  if (!where) {
    return std::unexpected(where.error());
  }
  sandbox::SystemClock clock;
  sandbox::SystemRandom random;
  sandbox::Config config;
  config.api_key = f.api_key->empty() ? sandbox::NewAPIKey(random) : *f.api_key;
  config.auto_approve = *f.auto_approve;
  config.plan.max_inboxes = *f.max_inboxes;
  config.plan.inbox_duration_minutes = *f.inbox_minutes;
  if (*f.max_inboxes < 1) {
    return Fail("--max-inboxes must be at least 1");
  }
  if (*f.inbox_minutes < 1 || *f.inbox_minutes > config.plan.max_ttl_minutes) {
    return Fail("--inbox-minutes must be between 1 and " +
                std::to_string(config.plan.max_ttl_minutes));
  }
  if (*f.max_mail_bytes < 1) {
    return Fail("--max-mail-bytes must be at least 1");
  }
  // The check above keeps this cast from wrapping: -1 would become the largest size_t and in
  // effect lift the limit.
  config.max_mail_bytes = static_cast<std::size_t>(*f.max_mail_bytes);
  sandbox::Service service(config, clock, random);

  sandbox::ServerOptions options;
  options.host = where->first;
  options.port = where->second;
  // Walks the list in place: "a,,b" gives "a", skips the empty name between the commas, then gives
  // "b". When no comma is left, substr takes the whole rest and the loop ends.
  for (std::string_view rest = *f.public_host; !rest.empty();) {
    std::size_t comma = rest.find(',');
    if (std::string_view name = rest.substr(0, comma); !name.empty()) {
      options.public_hosts.emplace_back(name);
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (!f.smtp->empty()) {
    auto smtp = sandbox::ParseListen(*f.smtp);
    if (!smtp) {
      return Fail("--smtp", smtp.error());
    }
    options.smtp = *smtp;
  }
  if (*f.log) {
    options.log = [](std::string_view line) {
      std::string out = "keld-sandbox: " + std::string(line) + "\n";
      // One fwrite for the whole line, newline included: stdio locks the stream for each call, so
      // lines logged from different threads do not mix.
      std::fwrite(out.data(), 1, out.size(), stderr);
    };
  }

  // The stop signals are taken by one thread that stops the server; every other thread,
  // the server's included, inherits the block.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // Has to stay ahead of the Server and the watcher, whose threads get the mask only if it is set
  // before they start. sigwait needs the signals blocked too; otherwise a SIGTERM could end the
  // process by its default action.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a connection the client has closed then fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  sandbox::Server server(service, options);
  if (auto st = server.Bind(); !st) {
    return st;
  }
  std::printf("api key: %s\n", config.api_key.c_str());
  std::printf("api url: %s\n", server.APIURL().c_str());
  if (*f.seed) {
    auto seeded = sandbox::Seed(service);
    if (!seeded) {
      return std::unexpected(seeded.error());
    }
    for (const keld::api::Identity& id : *seeded) {
      std::printf("seeded: %s %s\n", id.ID.c_str(), id.Email.c_str());
    }
  }
  if (options.smtp) {
    std::string host = options.smtp->first;
    // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart
    // from the port's: ::1 with port 2525 prints as [::1]:2525. The port is asked of the server,
    // since the option may have said 0.
    if (host.find(':') != std::string::npos) {
      host = "[" + host + "]";
    }
    std::printf("smtp: %s:%d\n", host.c_str(), server.smtp_port());
  }
  std::printf("listening on %s\n", server.URL().c_str());
  // Standard output is fully buffered when it goes to a pipe or a file; without the flush, a
  // script waiting for the last line could see nothing while the server runs.
  std::fflush(stdout);

  // Tells apart the two ways Serve can end. It is set before Stop is called, so it is already true
  // when the signal is what makes server.Serve return.
  std::atomic<bool> signalled{false};
  std::thread watcher([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    signalled = true;
    server.Stop();
  });
  server.Serve();
  // The watcher may still sit in sigwait, and join would then wait for ever. A SIGTERM sent to
  // that thread alone wakes it; being blocked, the signal stays pending if the thread has not
  // reached sigwait yet. Stop then runs after Serve has returned.
  if (!signalled) {
    pthread_kill(watcher.native_handle(), SIGTERM);  // the server ended on its own
  }
  watcher.join();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  keld::cli::Command root("keld-sandbox", "A local stand-in for the KORVANE service");
  root.SetLong(kLong);
  root.SetVersion(std::string(keld::kVersion));
  keld::cli::FlagSet& flags = root.Flags();
  ServeFlags serve{
      flags.Text("listen", 0, kDefaultListen,
                 "Address to listen on, HOST:PORT (port 0 picks a free one)"),
      flags.Text("api-key", 0, "", "The API key to accept (default: a new random key)"),
      flags.Switch("seed", 0, false, "Start with a few identities and messages"),
      flags.Switch("auto-approve", 0, false, "Approve every device login at once"),
      flags.Int("max-inboxes", 0, 10, "Most identities alive at once (the plan's limit)"),
      flags.Int("inbox-minutes", 0, 60, "Default time to live of an identity, in minutes"),
      flags.Int("max-mail-bytes", 0, 256 * 1024 * 1024,
                "Most bytes of mail kept in all inboxes; the oldest goes first"),
      flags.Text("public-host", 0, "",
                 "Host names the sandbox answers to besides its address, localhost and loopback "
                 "(comma-separated)"),
      flags.Switch("log", 0, false, "Log every request on standard error"),
      flags.Text("smtp", 0, "",
                 "Also take mail over SMTP on HOST:PORT (port 0 picks a free one; no AUTH, no "
                 "TLS: keep it on loopback)"),
  };
  root.SetExactArgs(0);
  root.SetHandler(
      [&](keld::cli::Command&, const std::vector<std::string>&) { return Serve(serve); });

  keld::cli::Command& deliver = root.AddCommand("deliver", "Send a mail to an identity's inbox");
  deliver.SetLong(
      "Send a mail to an identity's inbox in a running keld-sandbox.\n"
      "\n"
      "--text and --html read standard input when given as \"-\".\n"
      "\n"
      "Examples:\n"
      "  keld-sandbox deliver --to demo@keld-sandbox.test --subject 'Your code' --text 'Your "
      "code is 123456'\n"
      "  echo 'Confirm: https://example.com/verify?token=abc' | keld-sandbox deliver --url "
      "http://127.0.0.1:7878 --to demo@keld-sandbox.test --text -");
  deliver.SetExactArgs(0);
  keld::cli::FlagSet& df = deliver.Flags();
  const std::string* url = df.Text("url", 0, "http://127.0.0.1:7878", "The sandbox's URL");
  const std::string* to = df.Text("to", 0, "", "Recipient address (required)");
  const std::string* from = df.Text("from", 0, "", "Sender address (default: sender@example.com)");
  const std::string* from_name = df.Text("from-name", 0, "", "Sender name");
  const std::string* subject = df.Text("subject", 0, "", "Subject");
  const std::string* text = df.Text("text", 0, "", "Text body");
  const std::string* html = df.Text("html", 0, "", "HTML body");
  deliver.SetHandler([&](keld::cli::Command& cmd, const std::vector<std::string>&) -> Status {
    if (to->empty()) {
      return Fail("--to is required");
    }
    sandbox::Delivery mail;
    mail.To = *to;
    mail.From = *from;
    // Changed tells an option given as empty from one left out: --subject '' sets an empty
    // subject, while without the option the field is not touched.
    if (cmd.Changed("from-name")) {
      mail.FromName = *from_name;
    }
    if (cmd.Changed("subject")) {
      mail.Subject = *subject;
    }
    if (cmd.Changed("text")) {
      mail.Text = ValueOrStdin(*text);
    }
    if (cmd.Changed("html")) {
      mail.HTML = ValueOrStdin(*html);
    }
    auto sent = sandbox::SendMail(*url, mail);
    if (!sent) {
      return Fail("deliver", sent.error());
    }
    cmd.WriteOut("delivered " + sent->ID + " to " + *to + "\n");
    return {};
  });

  std::vector<std::string> args(argv + 1, argv + argc);
  // "--manual-page" is the build's way to the installed page, made from the tree above so that
  // every option appears on it; users are not offered it.
  if (args == std::vector<std::string>{"--manual-page"}) {
    // Comes after both commands have all their flags; an option added below this point would be
    // left off the page.
    std::string page = keld::cli::ManPage(root, sandbox::Manual());
    std::fwrite(page.data(), 1, page.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  Status st = root.Execute(args);
  std::cout.flush();
  // A failed Status, whether from the command line or from a handler, ends here with exit status
  // 1, as the manual's EXIT STATUS section says.
  if (!st) {
    std::fprintf(stderr, "keld-sandbox: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}

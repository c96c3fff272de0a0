// keld wait: long-polls the service until a message arrives in an identity's inbox.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
#include "term/cmd.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kWaitLong =
    "Long-poll until an email arrives in the identity's inbox.\n\n"
    "Examples:\n"
    "  keld wait abc123\n"
    "  keld wait abc123 --timeout 60\n"
    "  keld wait abc123 --json";

constexpr const char* kTimedOut = "Timed out — no email received";
constexpr const char* kNoMessage = "No message returned";

const std::int64_t* g_timeout = nullptr;

// The progress display counts in clock ticks; a timeout beyond what they can hold would overflow.
std::int64_t ProgressSeconds(std::int64_t timeout) {
  constexpr std::int64_t kMax =
      std::chrono::duration_cast<std::chrono::seconds>(term::Duration::max()).count();
  return std::min(timeout, kMax);
}

// The message's label/value pairs, shared by both forms; the snippet is cut to 60 bytes.
std::vector<tui::KV> MessagePairs(const api::Message& m) {
  std::vector<tui::KV> pairs = {{"ID", m.ID}, {"From", m.From}};
  if (m.Subject) {
    pairs.emplace_back("Subject", *m.Subject);
  }
  if (m.Snippet) {
    pairs.emplace_back("Snippet", output::Truncate(*m.Snippet, 60));
  }
  pairs.emplace_back("Received", m.ReceivedAt);
  return pairs;
}

void PrintStyled(const api::WaitResult& r) {
  output::Stream& out = output::Out();
  if (r.TimedOut) {
    out.Write(tui::RenderWarn(kTimedOut) + "\n");
  } else if (r.Message) {
    out.Write(tui::RenderSuccess("Email received") + "\n\n" +
              tui::RenderCard("Received Message", tui::RenderKVBlock(MessagePairs(*r.Message))) +
              "\n");
  } else {
    out.Write(tui::RenderWarn(kNoMessage) + "\n");
  }
}

void PrintPlain(const api::WaitResult& r, bool quiet) {
  if (r.TimedOut) {
    output::Warn(kTimedOut);
  } else if (!r.Message) {
    output::Warn(kNoMessage);
  } else if (quiet) {
    output::Out().Write(r.Message->ID + "\n");
  } else {
    output::Success("Email received");
    output::Out().Write("\n");
    for (const auto& [label, value] : MessagePairs(*r.Message)) {
      output::KV(label, value);
    }
  }
}

Status Wait(cli::Command& cmd, const std::vector<std::string>& args) {
  api::Client client = requireClient(cmd);
  const Globals& g = globals();
  const std::int64_t timeout = *g_timeout;
  const bool interactive = UseTUI();
  api::WaitResult result;
  if (interactive) {
    // The task may outlive an interrupted run, so it owns the client and the result slot.
    auto slot = std::make_shared<api::WaitResult>();
    auto shared = std::make_shared<api::Client>(std::move(client));
    Status st = Progress("Waiting for email", ProgressSeconds(timeout),
                         [slot, shared, id = args[0], timeout]() -> Status {
                           auto got = shared->Wait(id, timeout);
                           if (!got) {
                             return std::unexpected(got.error());
                           }
                           *slot = std::move(*got);
                           return {};
                         });
    if (!st) {
      return Fail("wait", st.error());
    }
    result = std::move(*slot);
  } else {
    if (!*g.quiet && !*g.json) {
      output::Out().Write(output::Dim("⏳") +
                          " Waiting for email (timeout: " + std::to_string(timeout) + "s)...\n");
      output::Out().Flush();
    }
    auto got = client.Wait(args[0], timeout);
    if (!got) {
      return Fail("wait", got.error());
    }
    result = std::move(*got);
  }
  if (*g.json) {
    output::JSON(result);
  } else if (interactive) {
    PrintStyled(result);
  } else {
    PrintPlain(result, *g.quiet);
  }
  return {};
}

}  // namespace

void AddWaitCommand(cli::Command& root) {
  cli::Command& cmd = root.AddCommand("wait <identity-id>", "Wait for an incoming email")
                          .SetLong(kWaitLong)
                          .SetExactArgs(1)
                          .SetArgCompletion({IdentityIDs})
                          .SetHandler(Wait);
  g_timeout = cmd.Flags().Int("timeout", 't', 30, "Timeout in seconds");
}

}  // namespace keld::cmd

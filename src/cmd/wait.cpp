// keld wait: long-polls the service until a message arrives in an identity's inbox.
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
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

// Points at the flag's value, which is settled only when the command line is parsed; Wait reads
// it, not BuildWait.
struct WaitOptions {
  const std::int64_t* timeout;
};

// The message's label/value pairs, shared by both forms; the snippet is cut to 60 bytes.
std::vector<tui::KV> MessagePairs(const api::Message& m) {
  // ID, sender and time of receipt are present for every message; subject and snippet get a row
  // only when the message has them.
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
  // The timeout is tested first, so it wins whatever else the result holds. The last branch covers
  // a result with neither a timeout nor a message, which keeps the dereference above it valid.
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
    // Ruling out a missing message here lets both branches below dereference it. Both warnings
    // come before the quiet test, so --quiet does not suppress them.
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

// A wait that times out still returns success; only a failed call becomes an error, wrapped under
// "wait".
Status Wait(const Context& ctx, const WaitOptions& o) {
  api::Client client = requireClient(ctx.command);
  const std::int64_t timeout = *o.timeout;
  // Only the plain form gets this line, which keeps JSON and quiet output down to the result
  // itself.
  if (ctx.form == Form::kPlain) {
    output::Out().Write(output::Dim("⏳") +
                        " Waiting for email (timeout: " + std::to_string(timeout) + "s)...\n");
    // The call below can block for the whole timeout, and without this flush the notice could sit
    // in the buffer until the wait is over.
    output::Out().Flush();
  }
  auto result = Call<api::WaitResult>(
      ctx.form, {"Waiting for email", timeout},
      [client, id = ctx.args[0], timeout] { return client.Wait(id, timeout); });
  if (!result) {
    return Fail("wait", result.error());
  }
  switch (ctx.form) {
    case Form::kJSON:
      output::JSON(*result);
      break;
    case Form::kStyled:
      PrintStyled(*result);
      break;
    case Form::kQuiet:
    case Form::kPlain:
      PrintPlain(*result, ctx.form == Form::kQuiet);
      break;
  }
  return {};
}

}  // namespace

void BuildWait(cli::Command& cmd) {
  cmd.SetLong(kWaitLong).SetExactArgs(1).SetArgCompletion({IdentityIDs});
  // Without the option the command waits up to 30 seconds, and the plain notice then reads
  // "(timeout: 30s)".
  WaitOptions o{.timeout = cmd.Flags().Int("timeout", 't', 30, "Timeout in seconds")};
  // Copying `o` keeps the pointer usable after this function returns.
  cmd.SetHandler(WithContext([o](const Context& ctx) { return Wait(ctx, o); }));
}

}  // namespace keld::cmd

// keld verify: asks the service for a verification code or link found in an identity's inbox.
#include <algorithm>
#include <chrono>
#include <cstdio>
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

constexpr const char* kVerifyLong =
    "Scan inbox for verification codes or links.\n\n"
    "Supports long-polling with --timeout to wait for an email to arrive.\n"
    "Use --pattern to provide a custom regex (first capture group = value).\n\n"
    "Examples:\n"
    "  keld verify abc123\n"
    "  keld verify abc123 --timeout 30\n"
    "  keld verify abc123 --pattern \"code:\\s*(\\d{6})\"\n"
    "  keld verify abc123 --json";

constexpr const char* kNotFound = "No verification found";
constexpr const char* kHint = "  Try with --timeout 30 to wait for an email\n";

const std::int64_t* g_timeout = nullptr;
const std::string* g_pattern = nullptr;

// The progress display counts in clock ticks; a timeout beyond what they can hold would overflow.
std::int64_t ProgressSeconds(std::int64_t timeout) {
  constexpr std::int64_t kMax =
      std::chrono::duration_cast<std::chrono::seconds>(term::Duration::max()).count();
  return std::min(timeout, kMax);
}

std::string Percent(double fraction) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f%%", fraction * 100);
  return buf;
}

void PrintStyled(const api::VerificationResult& r, std::int64_t timeout) {
  output::Stream& out = output::Out();
  if (!r.Found) {
    out.Write(tui::RenderWarn(kNotFound) + "\n");
    if (timeout == 0) {
      out.Write(kHint);
    }
    return;
  }
  std::vector<tui::KV> pairs;
  if (r.Type) {
    pairs.emplace_back("Type", *r.Type);
  }
  if (r.Value) {
    pairs.emplace_back("Value", tui::AccentStyle.Render(*r.Value));
  }
  pairs.emplace_back("Confidence", Percent(r.Confidence));
  if (r.Source) {
    pairs.emplace_back("From", r.Source->From);
    if (r.Source->Subject) {
      pairs.emplace_back("Subject", *r.Source->Subject);
    }
  }
  out.Write(tui::RenderSuccess("Verification found") + "\n\n" +
            tui::RenderCard("Verification Code", tui::RenderKVBlock(pairs)) + "\n");
}

void PrintPlain(const api::VerificationResult& r, std::int64_t timeout, bool quiet) {
  if (!r.Found) {
    output::Warn(kNotFound);
    // Only for exactly 0: a negative timeout also waits for nothing, but was asked for.
    if (timeout == 0) {
      output::Out().Write(kHint);
    }
    return;
  }
  if (quiet) {
    if (r.Value) {
      output::Out().Write(*r.Value + "\n");
    }
    return;
  }
  output::Success("Verification found");
  output::Out().Write("\n");
  if (r.Type) {
    output::KV("Type", *r.Type);
  }
  if (r.Value) {
    output::KV("Value", output::Bold(*r.Value));
  }
  output::KV("Confidence", Percent(r.Confidence));
  if (r.Source) {
    output::Out().Write("\n");
    output::KV("From", r.Source->From);
    if (r.Source->Subject) {
      output::KV("Subject", *r.Source->Subject);
    }
  }
}

Status Verify(cli::Command& cmd, const std::vector<std::string>& args) {
  api::Client client = requireClient(cmd);
  const Globals& g = globals();
  const std::int64_t timeout = *g_timeout;
  const bool interactive = UseTUI();
  api::VerificationResult result;
  if (interactive) {
    // The task may outlive an interrupted run, so it owns the client and the result slot.
    auto slot = std::make_shared<api::VerificationResult>();
    auto shared = std::make_shared<api::Client>(std::move(client));
    Status st = Progress("Scanning for verification code", ProgressSeconds(timeout),
                         [slot, shared, id = args[0], timeout, pattern = *g_pattern]() -> Status {
                           auto got = shared->Verify(id, timeout, pattern);
                           if (!got) {
                             return std::unexpected(got.error());
                           }
                           *slot = std::move(*got);
                           return {};
                         });
    if (!st) {
      return Fail("verify", st.error());
    }
    result = std::move(*slot);
  } else {
    auto got = client.Verify(args[0], timeout, *g_pattern);
    if (!got) {
      return Fail("verify", got.error());
    }
    result = std::move(*got);
  }
  if (*g.json) {
    output::JSON(result);
  } else if (interactive) {
    PrintStyled(result, timeout);
  } else {
    PrintPlain(result, timeout, *g.quiet);
  }
  return {};
}

}  // namespace

void AddVerifyCommand(cli::Command& root) {
  cli::Command& cmd =
      root.AddCommand("verify <identity-id>", "Extract verification code from emails")
          .SetLong(kVerifyLong)
          .SetExactArgs(1)
          .SetArgCompletion({IdentityIDs})
          .SetHandler(Verify);
  g_timeout = cmd.Flags().Int("timeout", 't', 0, "Wait up to N seconds for email");
  g_pattern = cmd.Flags().Text("pattern", 'p', "", "Custom regex pattern");
}

}  // namespace keld::cmd

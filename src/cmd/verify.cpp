// keld verify: asks the service for a verification code or link found in an identity's inbox.
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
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

// Both pointers come from the flag registrations in BuildVerify, before the command line is
// parsed, so they are dereferenced only once the handler runs.
struct VerifyOptions {
  const std::int64_t* timeout;
  const std::string* pattern;
};

// Scales a fraction to a percentage and rounds it to a whole number: 0.956 becomes 95.6 and prints
// as "96%". The doubled percent sign in the format yields the literal one.
std::string Percent(double fraction) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f%%", fraction * 100);
  return buf;
}

void PrintStyled(const api::VerificationResult& r, std::int64_t timeout) {
  output::Stream& out = output::Out();
  if (!r.Found) {
    out.Write(tui::RenderWarn(kNotFound) + "\n");
    // A run that already waited, say with --timeout 30, is not told to wait.
    if (timeout == 0) {
      out.Write(kHint);
    }
    return;
  }
  // Rows appear in the order they are added. Type, value and source may each be absent and then
  // leave no row, while the confidence is shown for every hit.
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
  // Quiet output is the bare value on one line, so a script can capture it without parsing labels.
  // A hit that carries no value prints nothing.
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

// Finding nothing is not an error here: the printers report it and the status stays a success.
// Only a failed call returns one, wrapped under "verify".
Status Verify(const Context& ctx, const VerifyOptions& o) {
  api::Client client = requireClient(ctx.command);
  const std::int64_t timeout = *o.timeout;
  // The request holds its own copies of the id, timeout and pattern, so it does not depend on ctx
  // or the flag storage. Reading args[0] relies on BuildVerify demanding exactly one argument.
  auto result =
      Call<api::VerificationResult>(ctx.form, {"Scanning for verification code", timeout},
                                    [client, id = ctx.args[0], timeout, pattern = *o.pattern] {
                                      return client.Verify(id, timeout, pattern);
                                    });
  if (!result) {
    return Fail("verify", result.error());
  }
  switch (ctx.form) {
    case Form::kJSON:
      output::JSON(*result);
      break;
    case Form::kStyled:
      PrintStyled(*result, timeout);
      break;
    case Form::kQuiet:
    case Form::kPlain:
      PrintPlain(*result, timeout, ctx.form == Form::kQuiet);
      break;
  }
  return {};
}

}  // namespace

void BuildVerify(cli::Command& cmd) {
  cmd.SetLong(kVerifyLong).SetExactArgs(1).SetArgCompletion({IdentityIDs});
  VerifyOptions o{
      .timeout = cmd.Flags().Int("timeout", 't', 0, "Wait up to N seconds for email"),
      .pattern = cmd.Flags().Text("pattern", 'p', "", "Custom regex pattern"),
  };
  // The handler outlives this function, so it copies `o`; a reference to the local would dangle by
  // the time the command runs.
  cmd.SetHandler(WithContext([o](const Context& ctx) { return Verify(ctx, o); }));
}

}  // namespace keld::cmd

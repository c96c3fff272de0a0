// keld completion: shell completion scripts, the candidates they ask keld for, and the manual
// page the build installs.
#include "cli/completion.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/manpage.h"
#include "cli/quote.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/stream.h"

namespace keld::cmd {
namespace {

// BuildCompletion sets this as the command's long help. The escaped quotes and ${fpath[1]} are
// meant for the user's shell, so they must reach the reader exactly as typed here.
constexpr const char* kCompletionLong =
    "Generate the autocompletion script for keld for the specified shell: bash, zsh or fish.\n"
    "Identity IDs are completed by running \"keld list --quiet\" with the API key that\n"
    "keld would use.\n\n"
    "Installed packages put the scripts where each shell finds them. To load them by hand:\n\n"
    "Bash (the second way needs the bash-completion package):\n"
    "  source <(keld completion bash)             # this shell only\n"
    "  keld completion bash > ~/.local/share/bash-completion/completions/keld\n\n"
    "Zsh (after compinit):\n"
    "  source <(keld completion zsh)              # this shell only\n"
    "  keld completion zsh > \"${fpath[1]}/_keld\"\n\n"
    "Fish:\n"
    "  keld completion fish | source              # this shell only\n"
    "  keld completion fish > ~/.config/fish/completions/keld.fish";

// Candidates are asked for while the user types: a request gives up after this long.
constexpr std::chrono::seconds kCompletionTimeLimit{5};

// The client of the key and URL keld would use (the command line's own included), or none.
std::optional<api::Client> CompletionClient(const cli::Command& cmd) {
  // This client serves only to settle which URL and key apply. Its error is dropped: the callers
  // turn an empty result into an empty candidate list, so a missing key does not put a message in
  // the middle of the user's typing.
  auto client = newClient(cmd);
  if (!client) {
    return std::nullopt;
  }
  // A second client is built because the time limit goes in through the options given to New. Only
  // the base URL and the key are carried over; every other option keeps its ClientOptions default.
  api::ClientOptions options;
  options.time_limit = kCompletionTimeLimit;
  return api::Client::New(client->BaseURL(), client->APIKey(), options);
}

// The hand-written sections of the manual page, which Generate passes to cli::ManPage together
// with the root command. They describe behaviour implemented elsewhere, so a change to an exit
// status, an environment variable or a configuration path has to be repeated here.
cli::ManPageOptions Manual() {
  cli::ManPageOptions options;
  options.sections.push_back({
      .title = "EXIT STATUS",
      .text = "",
      .entries = {{"0",
                   "Success, also after a help page and after a negative answer from the "
                   "service (nothing found, timed out, an empty list)."},
                  {"1",
                   "Any error: an unknown command or option, a wrong number of arguments, "
                   "no API key, a failed request."}},
  });
  // Entries for variables that stand in for an option name that option and say they count only
  // when it is absent, in keeping with the order of precedence stated in the text.
  options.sections.push_back({
      .title = "ENVIRONMENT",
      .text = "An option given on the command line wins over the environment, which wins over "
              "the configuration file.",
      .entries =
          {{"KORVANE_API_KEY", "The API key, when --api-key is not given."},
           {"KORVANE_API_URL",
            "The API base URL, when --api-url is not given (default https://korvane.ai/api)."},
           {"KORVANE_DEFAULT_PERSONA",
            "Whether create generates a persona when neither --persona nor --no-persona is "
            "given: \"true\" or \"1\" for yes, any other non-empty value for no."},
           {"KORVANE_DEFAULT_COUNTRY", "The persona's country when create gets no --country."},
           {"KORVANE_DEFAULT_GENDER", "The persona's gender when create gets no --gender."},
           {"KELD_TUI", "\"1\" selects the interactive form, as --interactive does."},
           {"NO_COLOR",
            "Any non-empty value turns colour off (bold and underline stay) and the interactive "
            "form off (--interactive still selects it)."},
           {"CLICOLOR_FORCE",
            "Any value but \"0\" keeps colour on when the output is not a terminal."},
           {"TERM", "\"dumb\" turns every colour and text style off."},
           {"CURL_CA_BUNDLE",
            "A file of certificate authorities to trust instead of the system's, for HTTPS "
            "behind a TLS-inspecting proxy; when set, SSL_CERT_FILE and SSL_CERT_DIR are "
            "ignored. Certificates are always verified."},
           {"SSL_CERT_FILE", "Like CURL_CA_BUNDLE, when that is not set."},
           {"SSL_CERT_DIR",
            "A directory of certificate authorities (named by subject hash, as c_rehash "
            "names them) trusted besides the bundle, when CURL_CA_BUNDLE is not set."},
           {"HOME", "Where the configuration file lives."}},
  });
  options.sections.push_back({
      .title = "FILES",
      .text = "",
      .entries = {{"~/.config/keld/config.json",
                   "The configuration, as JSON readable by its owner only: api_key, api_url, "
                   "and under defaults: persona, country and gender. keld auth login writes "
                   "the key there; keld config shows and changes every value. A symbolic "
                   "link there is saved through to its target."},
                  {"~/.config/keld/config.json.bak",
                   "The last configuration file keld could not parse, kept when a change "
                   "wrote a new one."}},
  });
  return options;
}

}  // namespace

// Each failure, whether no client, a failed request or a result without a list, falls through to
// the empty vector, so the caller cannot tell an error from an account with no identities. The
// words already typed play no part and are left unnamed.
std::vector<std::string> IdentityIDs(const cli::Command& cmd, const std::vector<std::string>&) {
  std::vector<std::string> ids;
  if (auto client = CompletionClient(cmd)) {
    // Two tests are needed before the double dereference: the first that the call succeeded, the
    // second that its result holds a list.
    if (auto list = client->List(); list && *list) {
      for (const api::Identity& id : **list) {
        ids.push_back(id.ID);
      }
    }
  }
  return ids;
}

std::vector<std::string> MessageIDs(const cli::Command& cmd, const std::vector<std::string>& args) {
  std::vector<std::string> ids;
  // Without an identity there is no inbox to ask about, so this returns before a client is built
  // or a request sent.
  if (args.empty() || args[0].empty()) {
    return ids;
  }
  if (auto client = CompletionClient(cmd)) {
    // args[0] is the identity typed before the message ID: for "keld message abc" followed by a
    // completion request, the messages of abc are fetched.
    if (auto list = client->Messages(args[0]); list && *list) {
      for (const api::Message& m : **list) {
        ids.push_back(m.ID);
      }
    }
  }
  return ids;
}

namespace {

// Handles no argument, too many, "man" and a shell name, in that order. The first two tests leave
// exactly one argument, which makes reading args[0] below valid.
Status Generate(cli::Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) {
    cmd.WriteOut(cmd.HelpPage());
    return {};
  }
  // The count is checked here because no argument at all is accepted too, as a request for help.
  // For example, "keld completion bash zsh" fails with "received 2".
  if (args.size() > 1) {
    return Fail("accepts 1 arg(s), received " + std::to_string(args.size()));
  }
  // "man" is for the build, which installs the page; it is not offered to users.
  if (args[0] == "man") {
    // This branch comes before ParseShell because "man" is not among the shells the error below
    // offers. The page is built from the whole command tree, hence Root() and not cmd.
    output::Out().WriteRaw(cli::ManPage(cmd.Root(), Manual()));
    return {};
  }
  // An unknown name gives an empty result, which must be ruled out before the shell is
  // dereferenced for the script.
  std::optional<cli::Shell> shell = cli::ParseShell(args[0]);
  if (!shell) {
    return Fail("unsupported shell " + cli::Quote(args[0]) + ": choose bash, zsh or fish");
  }
  // A script is code for the shell: its bytes must arrive unchanged even on a terminal.
  output::Out().WriteRaw(cli::CompletionScript(cmd.Root(), *shell));
  return {};
}

}  // namespace

// Sets no argument count, leaving that check to Generate.
void BuildCompletion(cli::Command& cmd) {
  cmd.SetLong(kCompletionLong)
      .SetArgCompletion({[](const cli::Command&, const std::vector<std::string>&) {
        // A fixed list, so completing the shell name needs no client and no request. A shell added
        // to ParseShell has to be added here and to the error text in Generate as well.
        return std::vector<std::string>{"bash", "zsh", "fish"};
      }})
      .SetHandler(Generate);
}

}  // namespace keld::cmd

/*
 * Computes shell completions and produces the scripts that ask for them. A script calls the
 * program back with __complete and the words up to the cursor, the last being the unfinished one.
 * Complete parses the words before it as a run would, and from where that parse ended decides
 * whether the cursor is on an option's value, an option, a command name or an argument. Offer
 * keeps the candidates that fit the typed text, and CompletionScript fills the root's name into
 * the template for the chosen shell.
 */
#include "cli/completion.h"

#include <algorithm>

namespace keld::cli {
namespace {

// Descriptions live on one line.
std::string OneLine(std::string_view s) {
  std::string out(s);
  // A line break left in a description would start a new candidate for the scripts, which read one
  // a line.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
  return out;
}

std::string FlagDescription(const Flag& f) {
  std::string desc = OneLine(f.help());
  if (!f.TypeName().empty()) {
    desc += " [" + std::string(f.TypeName()) + "]";
  }
  return desc;
}

// The candidates that start with `prefix`: a word is printed on a line of its own, so one that
// holds a line break or a tab cannot be offered.
class Offer {
 public:
  explicit Offer(std::string_view prefix) : prefix_(prefix) {}

  void Add(std::string word, std::string_view description = {}) {
    if (word.starts_with(prefix_) && word.find_first_of("\n\t") == std::string::npos) {
      out_.push_back({std::move(word), OneLine(description)});
    }
  }
  // `spelling` goes before each value, so the whole word is matched: for "--label=a", the value
  // "abc" is tested and offered as "--label=abc".
  void AddAll(const std::vector<std::string>& words, std::string_view spelling = {}) {
    for (const std::string& w : words) {
      Add(std::string(spelling) + w);
    }
  }
  bool empty() const { return out_.empty(); }
  std::vector<Candidate> Take() { return std::move(out_); }

 private:
  // Only a view: the prefix must outlive the object, as `words` does in Complete.
  std::string_view prefix_;
  std::vector<Candidate> out_;
};

std::string Identifier(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Tested byte by byte: "my-box" gives "my_box", and a UTF-8 letter of two bytes gives two
    // underscores.
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += word ? c : '_';
  }
  return out.empty() ? "cmd" : out;
}

// Replaces every "%P%" (the root's name as a shell identifier) and "%N%" (the root's name).
std::string Fill(std::string_view text, const Command& root) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both look-ahead reads inside the text. Any other "%" is copied, which the
    // "%%" in the shell code relies on.
    if (text[i] == '%' && i + 2 < text.size() && text[i + 2] == '%' &&
        (text[i + 1] == 'P' || text[i + 1] == 'N')) {
      out += text[i + 1] == 'P' ? Identifier(root.Name()) : root.Name();
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Candidates are whole words, but bash replaces only the part after its own word break. For
// "--label=a", split by bash into "--label", "=" and "a", the loop rebuilds the word and keeps
// "--label=" as glue; the candidate "--label=abc" is then returned as "abc".
constexpr std::string_view kBash =
    R"(# bash completion for %N%                                  -*- shell-script -*-
# Load it into the running shell with
#   source <(%N% completion bash)
# or install it as bash-completion/completions/%N%.
# %N% works the candidates out itself: "%N% __complete WORDS..." prints one a line.

# __%P%_split: the words up to the cursor, joined again where bash split one word at "=" or
# ":" (so "--url=http://host" stays whole); __%P%_glue is what the last word got from before.
__%P%_split() {
    __%P%_words=() __%P%_glue=
    if [[ -z ${COMP_LINE-} ]]; then
        __%P%_words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
        return
    fi
    local line=${COMP_LINE:0:COMP_POINT} rest w i n=-1
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        rest=${line#"${line%%[![:space:]]*}"}
        if ((i == COMP_CWORD)); then
            w=$rest
        elif [[ $rest != "$w"* ]]; then
            __%P%_words=("${COMP_WORDS[@]:0:COMP_CWORD+1}") __%P%_glue=
            return
        fi
        if ((n >= 0)) && [[ $rest == "$line" ]]; then
            ((i == COMP_CWORD)) && __%P%_glue=${__%P%_words[n]}
            __%P%_words[n]+=$w
        else
            __%P%_words[++n]=$w
        fi
        line=${rest:${#w}}
    done
}

_%P%() {
    local -a __%P%_words=()
    local __%P%_glue= prog cand
    __%P%_split
    prog=${__%P%_words[0]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
    COMPREPLY=()
    while IFS= read -r cand; do
        cand=${cand%%$'\t'*}
        COMPREPLY+=("${cand#"$__%P%_glue"}")
    done < <("$prog" __complete "${__%P%_words[@]:1}" 2>/dev/null </dev/null)
    return 0
}

complete -F _%P% %N%
)";

// The quotes around PREFIX pass on an empty last word when the cursor follows a space; without it
// Complete would take the previous word for the unfinished one. `descs` gets an empty entry where
// there is no description, to keep its indexes in step with `cands`.
constexpr std::string_view kZsh = R"(#compdef %N%
# zsh completion for %N%. Load it into the running shell with `source <(%N% completion zsh)`
# (after compinit), or install it as _%N% in $fpath.
# %N% works the candidates out itself: "%N% __complete WORDS..." prints one a line, a tab
# before its description.

_%P%() {
    emulate -L zsh
    local prog=${(Q)words[1]} line
    local -a cands descs disp
    local i width=0 described=0
    [[ $prog == '~/'* ]] && prog=$HOME/${prog#'~/'}
    for line in "${(@f)$("$prog" __complete "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" \
        2>/dev/null </dev/null)}"; do
        [[ -n $line ]] || continue
        cands+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then
            descs+=("${line#*$'\t'}") described=1
        else
            descs+=('')
        fi
        ((${#cands[-1]} > width)) && width=${#cands[-1]}
    done
    (($#cands)) || return 1
    if ((described)); then
        for ((i = 1; i <= $#cands; i++)); do
            disp[i]="${(r:width:)cands[i]}  -- ${descs[i]}"
        done
        compadd -l -d disp -- "${cands[@]}"
    else
        compadd -- "${cands[@]}"
    fi
}

# Autoloaded from $fpath the file is the body of _%P%; sourced, it registers the function.
if [[ ${funcstack[1]-} == _%P% ]]; then
    _%P% "$@"
else
    compdef _%P% %N%
fi
)";

// The quotes around $cur keep an empty last word here too. words[1] is the program itself, so it
// is removed before the rest is passed on.
constexpr std::string_view kFish =
    R"(# fish completion for %N%. Load it into the running shell with `%N% completion fish | source`,
# or install it as completions/%N%.fish.
# %N% works the candidates out itself: "%N% __complete WORDS..." prints one a line, a tab
# before its description.

function __%P%_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l prog (string replace -r '^~/' "$HOME/" -- $words[1])
    set -e words[1]
    $prog __complete $words "$cur" 2>/dev/null </dev/null
    return 0
end

complete -c %N% -e
complete -c %N% -f -a '(__%P%_complete)'
)";

}  // namespace

std::optional<Shell> ParseShell(std::string_view name) {
  if (name == "bash") {
    return Shell::kBash;
  }
  if (name == "zsh") {
    return Shell::kZsh;
  }
  if (name == "fish") {
    return Shell::kFish;
  }
  return std::nullopt;
}

std::vector<Candidate> Complete(Command& root, const std::vector<std::string>& words) {
  // words.back() and words.end() - 1 below need at least one word.
  if (words.empty()) {
    return {};
  }
  const std::string& cur = words.back();
  const std::vector<std::string> before(words.begin(), words.end() - 1);
  // The words before the cursor, read as a run would read them: first the command, then its
  // options and arguments, passing over what is wrong or unfinished.
  root.ResetFlags();
  Command::Found found = root.Find(before);
  Command& cmd = *found.cmd;
  std::vector<std::string> args;
  // The result of the parse is ignored, since a half-typed line may well be in error; `end`
  // carries what the steps below need.
  Command::ParseEnd end;
  (void)cmd.ParseFlags(found.rest, args, &end);

  Offer offer(cur);
  // Comes before the dash test: after "--label", even a word beginning with "-" is the value.
  if (end.value_pending) {
    if (end.pending != nullptr) {
      offer.AddAll(end.pending->CompletionValues());
    }
    return offer.Take();
  }
  if (!end.only_args && cur.starts_with('-')) {
    // For "--label=a", eq is 7: the name is the 5 characters from index 2, and the first 8,
    // "--label=", go back in front of each value.
    if (auto eq = cur.find('='); cur.starts_with("--") && eq != std::string::npos) {
      if (const Flag* f = cmd.FindFlag(std::string_view(cur).substr(2, eq - 2))) {
        offer.AddAll(f->CompletionValues(), cur.substr(0, eq + 1));
      }
      return offer.Take();
    }
    for (const Flag* f : cmd.ListFlags(FlagScope::kAll)) {
      offer.Add("--" + f->name(), FlagDescription(*f));
      if (f->short_name() != '\0') {
        offer.Add(std::string("-") + f->short_name(), FlagDescription(*f));
      }
    }
    return offer.Take();
  }
  const std::vector<Command*> children = cmd.ListedChildren();
  // Once an argument has been read or "--" passed, a word can no longer name a subcommand.
  if (!end.only_args && args.empty() && !children.empty()) {
    // Names first; an alias only when no name fits.
    for (const Command* child : children) {
      offer.Add(child->Name(), child->short_help());
    }
    if (offer.empty()) {
      for (const Command* child : children) {
        for (const std::string& alias : child->aliases()) {
          offer.Add(alias, child->short_help());
        }
      }
    }
    return offer.Take();
  }
  // The index of the argument being typed. With one argument before the cursor it is 1, which an
  // exact count of 1 already rules out, so nothing is offered.
  const std::size_t position = args.size();
  const bool past_last =
      cmd.exact_args() && position >= static_cast<std::size_t>(*cmd.exact_args());
  if (!past_last && position < cmd.arg_completion().size() && cmd.arg_completion()[position]) {
    offer.AddAll(cmd.arg_completion()[position](cmd, args));
  }
  return offer.Take();
}

std::string CompletionScript(const Command& root, Shell shell) {
  switch (shell) {
    case Shell::kBash:
      return Fill(kBash, root);
    case Shell::kZsh:
      return Fill(kZsh, root);
    case Shell::kFish:
      return Fill(kFish, root);
  }
  return {};
}

}  // namespace keld::cli

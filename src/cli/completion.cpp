#include "cli/completion.h"

#include <algorithm>
#include <map>
#include <utility>

namespace keld::cli {
namespace {

// One command of the tree as the scripts see it. Commands are numbered in pre-order; the
// scripts walk the typed words from node 0 (the root) through these numbers.
struct Node {
  const Command* cmd = nullptr;
  std::vector<std::string> names, name_descs;      // subcommands
  std::vector<std::string> aliases, alias_descs;   // their other names
  std::vector<std::pair<std::string, int>> words;  // every name and alias -> node
  std::vector<std::string> flags, flag_descs;      // every spelling the command accepts
  std::vector<std::string> valued;                 // the spellings that take a value
  int nargs = -1;                                  // exact argument count, -1 for any
};

// A positional-argument source, keyed by command node and position.
struct ArgSource {
  int node = 0;
  int position = 0;
  const ArgCompletion* source = nullptr;
};

// A forwarded option: its spellings and the long form it is passed on as.
struct Forward {
  std::vector<std::string> spellings;
  std::string name;
};

struct Model {
  std::string name;   // the program's name, which the scripts register for
  std::string ident;  // the same as a shell identifier, the prefix of every function
  std::vector<Node> nodes;
  std::vector<ArgSource> args;
  std::vector<Forward> forwards;
  int timeout = 5;
};

// Descriptions live on one line.
std::string OneLine(std::string_view s) {
  std::string out(s);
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

int AddNode(Model& model, const Command& cmd) {
  int id = static_cast<int>(model.nodes.size());
  model.nodes.emplace_back();
  model.nodes[id].cmd = &cmd;
  model.nodes[id].nargs = cmd.exact_args().value_or(-1);
  for (const Flag* f : cmd.ListFlags(FlagScope::kAll)) {
    std::vector<std::string> spellings = {"--" + f->name()};
    if (f->short_name() != '\0') {
      spellings.push_back(std::string("-") + f->short_name());
    }
    for (const auto& s : spellings) {
      model.nodes[id].flags.push_back(s);
      model.nodes[id].flag_descs.push_back(FlagDescription(*f));
      if (f->kind() != FlagKind::kSwitch) {
        model.nodes[id].valued.push_back(s);
      }
    }
  }
  // Children in the order help pages list them; only commands that run something appear.
  for (const Command* child : cmd.ListedChildren()) {
    int child_id = AddNode(model, *child);
    Node& node = model.nodes[id];  // AddNode may have moved the vector
    std::string desc = OneLine(child->short_help());
    node.names.push_back(child->Name());
    node.name_descs.push_back(desc);
    node.words.emplace_back(child->Name(), child_id);
    for (const auto& alias : child->aliases()) {
      node.aliases.push_back(alias);
      node.alias_descs.push_back(desc);
      node.words.emplace_back(alias, child_id);
    }
  }
  return id;
}

std::string Identifier(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += word ? c : '_';
  }
  return out.empty() ? "cmd" : out;
}

Model BuildModel(const Command& root, const CompletionOptions& options) {
  Model model;
  model.name = root.Name();
  model.ident = Identifier(root.Name());
  model.timeout = options.run_timeout_seconds;
  AddNode(model, root);
  std::map<std::string, int> by_path;
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    by_path[model.nodes[i].cmd->CommandPath()] = static_cast<int>(i);
  }
  for (const ArgCompletion& a : options.args) {
    auto it = by_path.find(a.command_path);
    if (it != by_path.end() && a.position >= 0) {
      model.args.push_back({it->second, a.position, &a});
    }
  }
  for (const std::string& name : options.forwarded_flags) {
    const Flag* f = root.FindFlag(name);
    Forward fw{{"--" + name}, "--" + name};
    if (f != nullptr && f->short_name() != '\0') {
      fw.spellings.push_back(std::string("-") + f->short_name());
    }
    model.forwards.push_back(std::move(fw));
  }
  return model;
}

// Replaces every "%P%" (function prefix), "%N%" (program name) and "%T%" (run timeout).
std::string Fill(std::string_view text, const Model& model) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text[i + 2] == '%') {
      char key = text[i + 1];
      if (key == 'P' || key == 'N' || key == 'T') {
        out += key == 'P' ? model.ident : key == 'N' ? model.name : std::to_string(model.timeout);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// bash and zsh share the syntax of the data functions: case arms and array assignments.

std::string PosixQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string PosixArray(const std::vector<std::string>& items) {
  std::string out = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    out += PosixQuote(items[i]);
  }
  return out + ")";
}

enum class Descriptions { kWith, kWithout };

std::string PosixData(const Model& m, Descriptions descs) {
  const std::string p = "__" + m.ident;
  std::string out;
  out += "# " + p + "_node NODE: the subcommands, options and argument count of one command.\n";
  out += p + "_node() {\n";
  out += "    " + p + "_names=() " + p + "_aliases=() " + p + "_flags=() " + p + "_valued=()\n";
  if (descs == Descriptions::kWith) {
    out += "    " + p + "_name_descs=() " + p + "_alias_descs=() " + p + "_flag_descs=()\n";
  }
  out += "    " + p + "_nargs=-1\n";
  out += "    case $1 in\n";
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const Node& n = m.nodes[i];
    out += "    " + std::to_string(i) + ")\n";
    auto assign = [&](std::string_view var, const std::vector<std::string>& items) {
      if (!items.empty()) {
        out += "        " + p + "_" + std::string(var) + "=" + PosixArray(items) + "\n";
      }
    };
    assign("names", n.names);
    assign("aliases", n.aliases);
    assign("flags", n.flags);
    assign("valued", n.valued);
    if (descs == Descriptions::kWith) {
      assign("name_descs", n.name_descs);
      assign("alias_descs", n.alias_descs);
      assign("flag_descs", n.flag_descs);
    }
    if (n.nargs >= 0) {
      out += "        " + p + "_nargs=" + std::to_string(n.nargs) + "\n";
    }
    out += "        ;;\n";
  }
  out += "    esac\n}\n\n";

  out += "# " + p + "_child NODE WORD: sets " + p +
         "_next to the command WORD names below NODE; fails when none.\n";
  out += p + "_child() {\n    case \"$1 $2\" in\n";
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    for (const auto& [word, id] : m.nodes[i].words) {
      out += "    " + PosixQuote(std::to_string(i) + " " + word) + ") " + p +
             "_next=" + std::to_string(id) + " ;;\n";
    }
  }
  out += "    *) return 1 ;;\n    esac\n}\n\n";

  out += "# " + p + "_args NODE POSITION: sets " + p +
         "_cands to the candidates for a positional argument.\n";
  out += p + "_args() {\n    " + p + "_cands=()";
  if (descs == Descriptions::kWith) {
    out += " " + p + "_descs=()";
  }
  out += "\n    case \"$1 $2\" in\n";
  for (const ArgSource& a : m.args) {
    out += "    " + PosixQuote(std::to_string(a.node) + " " + std::to_string(a.position)) + ")";
    if (!a.source->program_args.empty()) {
      out += " " + p + "_run";
      for (const auto& arg : a.source->program_args) {
        out += ' ';
        out += PosixQuote(arg);
      }
    } else {
      out += " " + p + "_cands=" + PosixArray(a.source->words);
    }
    out += " ;;\n";
  }
  out += "    esac\n}\n\n";

  out += "# " + p + "_forward SPELLING VALUE: passes an option's value on to program runs.\n";
  out += p + "_forward() {\n    [[ -n $2 ]] || return 0\n    case $1 in\n";
  for (const Forward& f : m.forwards) {
    std::string pattern;
    for (const auto& s : f.spellings) {
      pattern += (pattern.empty() ? "" : " | ") + PosixQuote(s);
    }
    out += "    " + pattern + ") " + p + "_fwd+=(" + PosixQuote(f.name + "=") + "\"$2\") ;;\n";
  }
  out += "    esac\n}\n";
  return out;
}

constexpr std::string_view kBashHead =
    R"(# bash completion for %N%                                  -*- shell-script -*-
# Generated by %N% from its command tree. Load it into the running shell with
#   source <(%N% completion bash)
# or install it as bash-completion/completions/%N%.

)";

// What bash and zsh share: taking the words before the cursor one at a time. Both shells scope
// `local` dynamically, so __%P%_step works on the caller's node, expect, dd and argument list.
constexpr std::string_view kPosixWalk = R"(
# __%P%_has WORD LIST...: whether WORD is one of LIST.
__%P%_has() {
    local word=$1 x
    shift
    for x; do
        [[ $x == "$word" ]] && return 0
    done
    return 1
}

# __%P%_step WORD: one word before the cursor. A command word moves to that command (until the
# first argument), an option's value is passed on to program runs, anything else is an argument.
__%P%_step() {
    local w=$1 j c
    if [[ -n $expect ]]; then
        __%P%_forward "$expect" "$w"
        expect=
    elif ((dd)) || [[ $w != -?* ]]; then
        # Command words come first; the first other word starts the arguments.
        if ((!dd && ${#__%P%_pos[@]} == 0)) && __%P%_child "$node" "$w"; then
            node=$__%P%_next
        else
            __%P%_pos+=("$w")
        fi
    elif [[ $w == -- ]]; then
        dd=1
    elif [[ $w == --*=* ]]; then
        __%P%_forward "${w%%=*}" "${w#*=}"
    elif [[ $w == --* ]]; then
        # As the parser does: a long option that is not a known switch takes the next word.
        __%P%_node "$node"
        if __%P%_has "$w" "${__%P%_valued[@]}" || ! __%P%_has "$w" "${__%P%_flags[@]}"; then
            expect=$w
        fi
    else
        # Short options "-qt 30": the first one that takes a value ends the group.
        __%P%_node "$node"
        for ((j = 1; j < ${#w}; j++)); do
            c=-${w:$j:1}
            [[ $c == -= ]] && break
            if ! __%P%_has "$c" "${__%P%_flags[@]}"; then
                ((${#w} == 2)) && expect=$c
                break
            fi
            if __%P%_has "$c" "${__%P%_valued[@]}"; then
                ((j == ${#w} - 1)) && expect=$c
                break
            fi
        done
    fi
}
)";

constexpr std::string_view kBashEngine = R"(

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

# __%P%_run ARGS...: runs the program with ARGS and the forwarded options, and takes each line
# it prints as a candidate. No input, no error output, nothing from a failed or slow run.
__%P%_run() {
    local prog=${__%P%_words[0]} arg out
    local -a cmd=()
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
    for arg; do
        case $arg in
        "{"[0-9]"}")
            arg=${__%P%_pos[${arg:1:1}]-}
            [[ -n $arg ]] || return 0
            ;;
        esac
        cmd+=("$arg")
    done
    cmd=("$prog" "${cmd[@]}" "${__%P%_fwd[@]}")
    if type -P timeout >/dev/null 2>&1; then
        cmd=(timeout %T% "${cmd[@]}")
    fi
    out=$("${cmd[@]}" 2>/dev/null </dev/null) || return 0
    [[ -n $out ]] && mapfile -t __%P%_cands <<<"$out"
    return 0
}

# __%P%_match PREFIX: the candidates that start with PREFIX, as bash will insert them.
__%P%_match() {
    local cand
    COMPREPLY=()
    for cand in "${__%P%_cands[@]}"; do
        [[ $cand == "$1"* ]] && COMPREPLY+=("${cand#"$__%P%_glue"}")
    done
}

_%P%() {
    local -a __%P%_words=() __%P%_pos=() __%P%_fwd=() __%P%_cands=()
    local -a __%P%_names=() __%P%_aliases=() __%P%_flags=() __%P%_valued=()
    local __%P%_nargs=-1 __%P%_next=0 __%P%_glue=
    local cur node=0 expect= dd=0 i
    __%P%_split
    cur=${__%P%_words[${#__%P%_words[@]}-1]}
    for ((i = 1; i < ${#__%P%_words[@]} - 1; i++)); do
        __%P%_step "${__%P%_words[i]}"
    done
    COMPREPLY=()
    [[ -n $expect ]] && return 0
    __%P%_node "$node"
    if ((!dd)) && [[ $cur == -* ]]; then
        __%P%_cands=("${__%P%_flags[@]}")
    elif ((!dd && ${#__%P%_pos[@]} == 0 && ${#__%P%_names[@]} > 0)); then
        __%P%_cands=("${__%P%_names[@]}")
        __%P%_match "$cur"
        ((${#COMPREPLY[@]})) && return 0
        __%P%_cands=("${__%P%_aliases[@]}")
    elif ((__%P%_nargs < 0 || ${#__%P%_pos[@]} < __%P%_nargs)); then
        __%P%_args "$node" "${#__%P%_pos[@]}"
    fi
    __%P%_match "$cur"
    return 0
}

complete -F _%P% %N%
)";

constexpr std::string_view kZshHead = R"(#compdef %N%
# zsh completion for %N%, generated by %N% from its command tree. Load it into the running
# shell with `source <(%N% completion zsh)` (after compinit), or install it as _%N% in $fpath.

)";

constexpr std::string_view kZshEngine = R"(

# __%P%_run ARGS...: runs the program with ARGS and the forwarded options, and takes each line
# it prints as a candidate. No input, no error output, nothing from a failed or slow run.
__%P%_run() {
    local prog=${(Q)__%P%_words[1]} arg out
    local -a cmd
    [[ $prog == '~/'* ]] && prog=$HOME/${prog#'~/'}
    for arg; do
        if [[ $arg == '{'[0-9]'}' ]]; then
            arg=${__%P%_pos[${arg[2]}+1]}
            [[ -n $arg ]] || return 0
        fi
        cmd+=("$arg")
    done
    cmd=("$prog" "${cmd[@]}" "${__%P%_fwd[@]}")
    if whence -p timeout >/dev/null 2>&1; then
        cmd=(timeout %T% "${cmd[@]}")
    fi
    out=$("${cmd[@]}" 2>/dev/null </dev/null) || return 0
    __%P%_cands=(${(f)out})
    return 0
}

# __%P%_add PREFIX: offers the candidates that start with PREFIX, with their descriptions.
__%P%_add() {
    local -a cands disp
    local i width=0 described=0
    for ((i = 1; i <= $#__%P%_cands; i++)); do
        [[ ${__%P%_cands[i]} == "$1"* ]] || continue
        cands+=("${__%P%_cands[i]}")
        disp+=("${__%P%_descs[i]-}")
        [[ -n ${__%P%_descs[i]-} ]] && described=1
        ((${#__%P%_cands[i]} > width)) && width=${#__%P%_cands[i]}
    done
    (($#cands)) || return 1
    if ((described)); then
        for ((i = 1; i <= $#cands; i++)); do
            disp[i]="${(r:width:)cands[i]}  -- ${disp[i]}"
        done
        compadd -l -d disp -- "${cands[@]}"
    else
        compadd -- "${cands[@]}"
    fi
}

_%P%() {
    emulate -L zsh
    local -a __%P%_words __%P%_pos __%P%_fwd __%P%_cands __%P%_descs
    local -a __%P%_names __%P%_aliases __%P%_flags __%P%_valued
    local -a __%P%_name_descs __%P%_alias_descs __%P%_flag_descs
    local __%P%_nargs=-1 __%P%_next=0
    local cur=${(Q)PREFIX} node=0 expect= dd=0 i
    __%P%_words=("${(@)words[1,CURRENT-1]}")
    for ((i = 2; i <= $#__%P%_words; i++)); do
        __%P%_step "${(Q)__%P%_words[i]}"
    done
    [[ -n $expect ]] && return 1
    __%P%_node "$node"
    if ((!dd)) && [[ $cur == -* ]]; then
        __%P%_cands=("${__%P%_flags[@]}") __%P%_descs=("${__%P%_flag_descs[@]}")
    elif ((!dd && $#__%P%_pos == 0 && $#__%P%_names > 0)); then
        __%P%_cands=("${__%P%_names[@]}") __%P%_descs=("${__%P%_name_descs[@]}")
        __%P%_add "$cur" && return 0
        __%P%_cands=("${__%P%_aliases[@]}") __%P%_descs=("${__%P%_alias_descs[@]}")
    elif ((__%P%_nargs < 0 || $#__%P%_pos < __%P%_nargs)); then
        __%P%_args "$node" "$#__%P%_pos"
    fi
    __%P%_add "$cur"
}

# Autoloaded from $fpath the file is the body of _%P%; sourced, it registers the function.
if [[ ${funcstack[1]-} == _%P% ]]; then
    _%P% "$@"
else
    compdef _%P% %N%
fi
)";

// ---------------------------------------------------------------------------------------------
// fish

std::string FishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "'";
}

std::string FishList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    out += ' ';
    out += FishQuote(item);
  }
  return out;
}

std::string FishData(const Model& m) {
  const std::string p = "__" + m.ident;
  const char* kVars[] = {"names",  "name_descs", "aliases",    "alias_descs", "subwords",
                         "subids", "flags",      "flag_descs", "valued"};
  std::string out;
  out += "# " + p +
         "_node NODE: the subcommands, options and argument count of one command;\n"
         "# _subwords holds every name and alias, _subids the command each one names.\n";
  out += "function " + p + "_node -a node\n";
  for (const char* v : kVars) {
    out += "    set -g " + p + "_" + v + "\n";
  }
  out += "    set -g " + p + "_nargs -1\n";
  out += "    switch $node\n";
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const Node& n = m.nodes[i];
    std::vector<std::string> subwords, subids;
    for (const auto& [word, id] : n.words) {
      subwords.push_back(word);
      subids.push_back(std::to_string(id));
    }
    out += "        case " + std::to_string(i) + "\n";
    const std::vector<std::string>* lists[] = {&n.names,       &n.name_descs, &n.aliases,
                                               &n.alias_descs, &subwords,     &subids,
                                               &n.flags,       &n.flag_descs, &n.valued};
    for (std::size_t k = 0; k < std::size(kVars); ++k) {
      if (!lists[k]->empty()) {
        out += "            set -g " + p + "_" + kVars[k] + FishList(*lists[k]) + "\n";
      }
    }
    if (n.nargs >= 0) {
      out += "            set -g " + p + "_nargs " + std::to_string(n.nargs) + "\n";
    }
  }
  out += "    end\nend\n\n";

  out += "# " + p + "_args NODE POSITION: sets " + p +
         "_cands to the candidates for a positional argument.\n";
  out += "function " + p + "_args -a node pos\n";
  out += "    set -g " + p + "_cands\n    set -g " + p + "_descs\n";
  if (!m.args.empty()) {
    out += "    switch \"$node $pos\"\n";
    for (const ArgSource& a : m.args) {
      out += "        case " +
             FishQuote(std::to_string(a.node) + " " + std::to_string(a.position)) + "\n";
      if (!a.source->program_args.empty()) {
        out += "            " + p + "_run" + FishList(a.source->program_args) + "\n";
      } else {
        out += "            set -g " + p + "_cands" + FishList(a.source->words) + "\n";
      }
    }
    out += "    end\n";
  }
  out += "end\n\n";

  out += "# " + p + "_forward SPELLING VALUE: passes an option's value on to program runs.\n";
  out += "function " + p + "_forward -a spelling value\n";
  out += "    test -n \"$value\"; or return 0\n";
  if (!m.forwards.empty()) {
    out += "    switch $spelling\n";
    for (const Forward& f : m.forwards) {
      out += "        case" + FishList(f.spellings) + "\n";
      out += "            set -ga " + p + "_fwd " + FishQuote(f.name + "=") + "$value\n";
    }
    out += "    end\n";
  }
  out += "end\n";
  return out;
}

constexpr std::string_view kFishHead =
    R"(# fish completion for %N%, generated by %N% from its command tree. Load it into the running
# shell with `%N% completion fish | source`, or install it as completions/%N%.fish.

)";

constexpr std::string_view kFishEngine = R"(
# __%P%_run ARGS...: runs the program with ARGS and the forwarded options, and takes each line
# it prints as a candidate. No input, no error output, nothing from a failed or slow run.
function __%P%_run
    set -l prog (string replace -r '^~/' "$HOME/" -- $__%P%_words[1])
    set -l args
    for arg in $argv
        if string match -qr '^\{[0-9]\}$' -- $arg
            set arg $__%P%_pos[(math (string sub -s 2 -l 1 -- $arg) + 1)]
            test -n "$arg"; or return 0
        end
        set -a args $arg
    end
    set -l cmd $prog $args $__%P%_fwd
    if command -q timeout
        set cmd timeout %T% $cmd
    end
    set -l out ($cmd 2>/dev/null </dev/null)
    or return 0
    set -g __%P%_cands $out
end

# __%P%_print PREFIX: prints the candidates that start with PREFIX, each with its description.
function __%P%_print -a prefix
    set -l found 1
    for i in (seq (count $__%P%_cands))
        set -l cand $__%P%_cands[$i]
        string match -qr -- '^'(string escape --style=regex -- "$prefix") "$cand"; or continue
        if test -n "$__%P%_descs[$i]"
            printf '%s\t%s\n' $cand $__%P%_descs[$i]
        else
            printf '%s\n' $cand
        end
        set found 0
    end
    return $found
end

function __%P%_complete
    set -g __%P%_words (commandline -opc)
    set -g __%P%_pos
    set -g __%P%_fwd
    set -g __%P%_cands
    set -g __%P%_descs
    set -l cur (commandline -ct)
    set -l node 0
    set -l expect
    set -l dd 0
    for i in (seq 2 (count $__%P%_words))
        set -l w $__%P%_words[$i]
        if test -n "$expect"
            __%P%_forward $expect $w
            set expect
        else if test $dd = 1; or not string match -qr -- '^-.' $w
            # Command words come first; the first other word starts the arguments.
            __%P%_node $node
            set -l k (contains -i -- $w $__%P%_subwords)
            if test $dd = 0; and test (count $__%P%_pos) = 0; and test -n "$k"
                set node $__%P%_subids[$k]
            else
                set -a __%P%_pos $w
            end
        else if test "$w" = --
            set dd 1
        else if string match -q -- '--*=*' $w
            __%P%_forward (string split -m1 = -- $w)
        else if string match -q -- '--*' $w
            # As the parser does: a long option that is not a known switch takes the next word.
            __%P%_node $node
            if contains -- $w $__%P%_valued; or not contains -- $w $__%P%_flags
                set expect $w
            end
        else
            # Short options "-qt 30": the first one that takes a value ends the group.
            __%P%_node $node
            set -l n (string length -- $w)
            for j in (seq 2 $n)
                set -l c -(string sub -s $j -l 1 -- $w)
                test "$c" = -=; and break
                if not contains -- $c $__%P%_flags
                    test $n = 2; and set expect $c
                    break
                end
                if contains -- $c $__%P%_valued
                    test $j = $n; and set expect $c
                    break
                end
            end
        end
    end
    test -n "$expect"; and return 0
    __%P%_node $node
    if test $dd = 0; and string match -q -- '-*' "$cur"
        set -g __%P%_cands $__%P%_flags
        set -g __%P%_descs $__%P%_flag_descs
    else if test $dd = 0; and test (count $__%P%_pos) = 0; and test (count $__%P%_names) -gt 0
        set -g __%P%_cands $__%P%_names
        set -g __%P%_descs $__%P%_name_descs
        __%P%_print "$cur"; and return 0
        set -g __%P%_cands $__%P%_aliases
        set -g __%P%_descs $__%P%_alias_descs
    else if test $__%P%_nargs -lt 0; or test (count $__%P%_pos) -lt $__%P%_nargs
        __%P%_args $node (count $__%P%_pos)
    end
    __%P%_print "$cur"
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

std::string CompletionScript(const Command& root, Shell shell, const CompletionOptions& options) {
  Model m = BuildModel(root, options);
  switch (shell) {
    case Shell::kBash:
      return Fill(kBashHead, m) + PosixData(m, Descriptions::kWithout) + Fill(kPosixWalk, m) +
             Fill(kBashEngine, m);
    case Shell::kZsh:
      return Fill(kZshHead, m) + PosixData(m, Descriptions::kWith) + Fill(kPosixWalk, m) +
             Fill(kZshEngine, m);
    case Shell::kFish:
      return Fill(kFishHead, m) + FishData(m) + Fill(kFishEngine, m);
  }
  return {};
}

}  // namespace keld::cli

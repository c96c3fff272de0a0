// Test support for the completion scripts: drivers that call a script's completion function the
// way bash and zsh do and print what it offers, and the helpers that read their output.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace keld::cli {

// Calls the bash completion function $COMPLETE of the script $SCRIPT the way readline does for
// the command line $LINE: blanks separate the words, and "=" and ":" are words of their own;
// the current word ends at the end of the line.
inline constexpr const char* kBashDriver = R"(source "$SCRIPT"
line=$LINE
COMP_WORDS=()
w=
for ((i = 0; i < ${#line}; i++)); do
    ch=${line:i:1}
    case $ch in
    ' ') [[ -n $w ]] && COMP_WORDS+=("$w"); w= ;;
    '=' | ':') [[ -n $w ]] && COMP_WORDS+=("$w"); COMP_WORDS+=("$ch"); w= ;;
    *) w+=$ch ;;
    esac
done
if [[ -n $w || $line == *' ' ]]; then COMP_WORDS+=("$w"); fi
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
"$COMPLETE"
for c in "${COMPREPLY[@]}"; do printf '%s\n' "$c"; done
)";

// Calls the zsh completion function $COMPLETE of $SCRIPT for $LINE with compadd replaced by one
// that prints the words it is given; "-d NAME" displays are printed after "|".
inline constexpr const char* kZshDriver = R"(compadd() {
    local seen=0 a d=
    while (($#)); do
        if ((seen)); then print -r -- "$1"
        elif [[ $1 == -d ]]; then d=$2; shift
        elif [[ $1 == -- ]]; then seen=1
        fi
        shift
    done
    [[ -n $d ]] && print -rl -- "|${(@P)^d}"
    return 0
}
compdef() { : }
source "$SCRIPT"
words=(${(z)LINE})
[[ $LINE == *' ' ]] && words+=('')
CURRENT=$#words
PREFIX=${words[CURRENT]}
"$COMPLETE" || true  # no matches is status 1
)";

/// s in single quotes for sh, with its own single quotes escaped.
inline std::string SingleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

/// The words a driver printed, sorted; lines starting with "|" (displays) and fish's
/// descriptions (after a tab) dropped.
inline std::vector<std::string> OfferedWords(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("|")) {
      continue;
    }
    out.push_back(line.substr(0, line.find('\t')));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace keld::cli

#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, then builds the Debian package and unpacks it
# into a temporary root, and checks that each puts keld, keld-sandbox, the manual page and the
# completion scripts where the shells and man look, and that the installed keld runs.
#   tests/packaging/install_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/keld-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check_tree ROOT: ROOT is an installation prefix (/usr/local or /usr inside a package).
check_tree() {
  local root=$1 f
  local files=(
    bin/keld
    share/man/man1/keld.1.gz
    share/bash-completion/completions/keld
    share/zsh/vendor-completions/_keld
    share/fish/vendor_completions.d/keld.fish
    share/doc/keld/copyright
    share/doc/keld/changelog.Debian.gz
  )
  if [ -e "$build/sandbox/keld-sandbox" ]; then
    files+=(bin/keld-sandbox share/man/man1/keld-sandbox.1.gz)
  fi
  for f in "${files[@]}"; do
    [ -s "$root/$f" ] || fail "$root/$f is missing or empty"
  done
  for f in bin/keld bin/keld-sandbox; do
    if [ -e "$root/$f" ] && [ ! -x "$root/$f" ]; then
      fail "$root/$f is not executable"
    fi
  done
  [ -x "$root/bin/keld" ] || return 0

  "$root/bin/keld" --help >/dev/null || fail "installed keld --help failed"
  # The installed scripts are the ones the installed program writes.
  local shell file
  for shell in bash zsh fish; do
    case $shell in
      bash) file=share/bash-completion/completions/keld ;;
      zsh) file=share/zsh/vendor-completions/_keld ;;
      fish) file=share/fish/vendor_completions.d/keld.fish ;;
    esac
    if ! "$root/bin/keld" completion "$shell" | cmp -s - "$root/$file"; then
      fail "$root/$file differs from keld completion $shell"
    fi
  done
  if ! gzip -dc "$root/share/man/man1/keld.1.gz" | cmp -s - <("$root/bin/keld" completion man); then
    fail "the installed manual page differs from the program's"
  fi
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/keld.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about the installed page: $warnings"
  MANWIDTH=80 man -l "$root/share/man/man1/keld.1.gz" 2>/dev/null | grep -q '^ *keld get' ||
    fail "the installed manual page does not show keld get"

  local page=$root/share/man/man1/keld-sandbox.1.gz
  if [ -x "$root/bin/keld-sandbox" ]; then
    if ! gzip -dc "$page" | cmp -s - <("$root/bin/keld-sandbox" --manual-page); then
      fail "the installed keld-sandbox page differs from the program's"
    fi
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about the keld-sandbox page: $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q -- '--listen' ||
      fail "the keld-sandbox page does not show --listen"
  fi
}

if ! cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install (is the whole tree built, including keld_docs?)" >&2
  exit 1
fi
check_tree "$tmp/prefix"

if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$tmp"/package/keld_*.deb)
if [ ! -f "${debs[0]}" ]; then
  echo "FAIL: cpack made no keld_*.deb" >&2
  exit 1
fi
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = keld ] || fail "package name is not keld"
depends=$(dpkg-deb -f "$deb" Depends)
# keld loads libcurl and simdjson itself, so the package declares them by hand.
for lib in libcurl libsimdjson; do
  case $depends in
    *"$lib"*) ;;
    *) fail "Depends lacks $lib: $depends" ;;
  esac
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
dpkg-deb -x "$deb" "$tmp/root"
check_tree "$tmp/root/usr"

# Every shared library the packaged programs need comes from a package that Depends names
# (dpkg-shlibdeps works them out; a C++ runtime linked in needs none).
packages=$(sed 's/([^)]*)//g; s/[|,]/ /g' <<<"$depends")
for program in "$tmp"/root/usr/bin/*; do
  for soname in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    owners=$(dpkg -S "*/$soname" 2>/dev/null | cut -d: -f1 | tr ',' ' ' | xargs -n1 | sort -u)
    found=no
    for owner in $owners; do
      if grep -qw -- "$owner" <<<"$packages"; then found=yes; fi
    done
    [ "$found" = yes ] || fail "$(basename "$program") needs $soname (from: ${owners:-?}), Depends: $depends"
  done
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "ok: cmake --install and $(basename "$deb")"

#!/usr/bin/env bash
# Builds the Debian package of a built tree and runs lintian on it: no error and no warning.
# Exits 77 (skipped) where lintian is not installed.
#   tests/packaging/lintian_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: lintian_test.sh BUILD_DIR}" && pwd)
if ! command -v lintian >/dev/null; then
  echo "skipped: lintian is not installed (scripts/bootstrap installs it)" >&2
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/keld-lintian-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$tmp"/keld_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: cpack made no keld_*.deb" >&2; exit 1; }

# Errors and warnings only (lintian's default); informational tags do not fail the package.
# The AddressSanitizer build links its programs without PIE, so that the many keld runs of the
# tests start fast: there, and only there, that one tag is expected.
suppress=()
if grep -qx 'KELD_SANITIZE:STRING=address' "$build/CMakeCache.txt"; then
  suppress=(--suppress-tags hardening-no-pie)
fi
status=0
lintian --no-cfg --fail-on error,warning "${suppress[@]}" "${debs[0]}" >"$tmp/lintian.log" 2>&1 \
  || status=$?
if [ "$status" -ne 0 ] || grep -q '^[EW]: ' "$tmp/lintian.log"; then
  cat "$tmp/lintian.log" >&2
  echo "FAIL: lintian $(basename "${debs[0]}")" >&2
  exit 1
fi
echo "ok: lintian $(basename "${debs[0]}")"

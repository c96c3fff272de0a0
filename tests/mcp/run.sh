#!/bin/sh
# Runs the MCP SDK tests: installs the SDK pinned by package-lock.json into WORK (npm ci, again
# only when the lockfile changes, so later runs need no network), then runs them with node.
# Usage: run.sh WORK KELD KELD_SANDBOX
set -eu
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "run.sh: node and npm are needed (scripts/bootstrap installs them)" >&2
  exit 1
fi
src=$(cd "$(dirname "$0")" && pwd)
work=$1
mkdir -p "$work"
if ! cmp -s "$src/package-lock.json" "$work/package-lock.json" ||
   [ ! -d "$work/node_modules/@modelcontextprotocol/sdk" ]; then
  cp "$src/package.json" "$src/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
# The tests must sit beside node_modules for Node to resolve the SDK.
cp "$src/sdk_test.mjs" "$work/"
KELD=$2 KELD_SANDBOX=$3 exec node --test "$work/sdk_test.mjs"

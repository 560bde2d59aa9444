#!/usr/bin/env bash
# The server program holds none of the client's own code: no symbol that a client
# library (core/, protocol/, jobs/) defines is defined in brisko-server, and in any
# case neither the client's g() nor its status log.
#   client_symbols_test.sh <brisko-server> <client library.a>...
set -euo pipefail
server=$1
shift
work=$(mktemp -d /tmp/brisko-symbols-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Only strong definitions: inline and template code (weak) is shared by design.
for library in "$@"; do
  nm --defined-only "$library" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }'
done | sort -u > "$work/client"
nm --defined-only "$server" | awk 'NF == 3 { print $3 }' | sort -u > "$work/server"
[ -s "$work/client" ] && [ -s "$work/server" ] || { echo "FAIL: no symbols read" >&2; exit 1; }

comm -12 "$work/client" "$work/server" | c++filt > "$work/found"
c++filt < "$work/server" | grep -E '^brisko::(g\(\)|status_log)' >> "$work/found" || true
if [ -s "$work/found" ]; then
  echo "FAIL: brisko-server holds $(sort -u "$work/found" | wc -l) client symbols:" >&2
  sort -u "$work/found" >&2
  exit 1
fi
echo "brisko-server holds no client symbols ($(wc -l < "$work/client") checked)"

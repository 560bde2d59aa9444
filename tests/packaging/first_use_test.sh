#!/usr/bin/env bash
# The installed client started by an ordinary user who has set nothing up: it makes
# its program folder in the user's data folder, with the links to the installed
# tree, names the account's files it lacks and where they go, and ends with exit
# code 1. Once the account's files are there it starts in that folder. Nothing is
# ever written under the prefix, also when the prefix is writable.
#   first_use_test.sh <build folder> <cmake>
set -euo pipefail
build=$1
cmake=$2
root=$(mktemp -d /tmp/brisko-first-use-XXXXXX)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$root/prefix
"$cmake" --install "$build" --prefix "$prefix" > /dev/null
listing() { (cd "$prefix" && find . -printf '%p %s %T@\n' | LC_ALL=C sort); }
before=$(listing)

# An account as add-user writes it, for the runs that have their files.
"$prefix/bin/brisko-server" add-user --data "$root/server" --group 1 --number 7 --password clave1234 \
  --quota 1048576 --client "$(mkdir -p "$root/alta" && echo "$root/alta")" --server-port 7950 > /dev/null
lock=BriskoKVT-088FA840-B10D-11D3-BC36-006067709674

# Starts the installed client as `who` ("self", or a user id with no name) with the
# given environment, its output in $root/out and $root/err; sets pid.
start_client() {
  local who=$1 how=$2
  shift 2
  local as=()
  [ "$who" = self ] || as=(setpriv --reuid="$who" --regid="$who" --clear-groups)
  local program=$prefix/bin/brisko
  [ "$how" = path ] && program=brisko
  env -i PATH="$prefix/bin:/usr/bin:/bin" QT_QPA_PLATFORM=offscreen BRISKO_SHUTDOWN_DRY_RUN=1 "$@" \
    "${as[@]}" "$program" > "$root/out" 2> "$root/err" &
  pid=$!
}

# Waits at most 20 seconds for the client to end; sets status, out and err.
wait_client() {
  for _ in $(seq 200); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
  out=$(cat "$root/out")
  err=$(cat "$root/err")
}

# Waits at most 20 seconds for the client's banner, then ends the client.
wait_banner_and_stop() {
  for _ in $(seq 200); do
    grep -q -- '-----' "$root/out" 2> /dev/null && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2> /dev/null || true
  wait_client
}

# The folder holds the links to the installed tree.
check_links() {
  local d=$1 what=$2
  for pair in "brisko:bin/brisko" "help:share/brisko/help" "QuelvoUpdater:libexec/brisko/QuelvoUpdater" \
              "tools/fake-scanner:libexec/brisko/fake-scanner"; do
    local link=${pair%%:*} target=$prefix/${pair#*:}
    [ "$(readlink "$d/$link")" = "$target" ] || fail "$what: $d/$link is not a link to $target"
  done
}

cases=0
# who: the test's own user, or a user id with no name (as root only); how: started
# by its full path or found on PATH; variable: HOME alone, or XDG_DATA_HOME too.
while read -r who how variable folder; do
  if [ "$who" != self ] && [ "$(id -u)" -ne 0 ]; then
    echo "not root: the run as user $who is left out"
    continue
  fi
  cases=$((cases + 1))
  home=$root/home$cases
  mkdir -p "$home"
  [ "$who" = self ] || chown "$who:$who" "$home"
  what="case $cases ($who, $how, $variable)"
  envs=(HOME="$home")
  [ "$variable" = xdg ] && envs+=(XDG_DATA_HOME="$home/datos")
  d=$home/$folder

  start_client "$who" "$how" "${envs[@]}"
  wait_client
  [ "$status" -eq 1 ] || fail "$what: exit $status without the account's files; $err"
  [ -d "$d" ] || fail "$what: $d was not made; $err"
  check_links "$d" "$what"
  for file in QuelvoCLI.cfg license1.dat license2.dat license3.dat; do
    grep -qF "$d/etc/$file" <<< "$err" || fail "$what: standard error does not name $d/etc/$file: $err"
  done
  grep -qF -- "--client" <<< "$err" || fail "$what: standard error does not say where the files come from: $err"
  [ ! -e "$d/etc" ] || fail "$what: etc/ was made, so copying the account's etc/ would nest it"
  [ "$(listing)" = "$before" ] || fail "$what: something was written under the prefix:
$(diff <(echo "$before") <(listing) || true)"

  # With the account's files it starts in that folder and holds its lock there.
  cp -r "$root/alta/etc" "$d/"
  [ "$who" = self ] || chown -R "$who:$who" "$d/etc"
  start_client "$who" "$how" "${envs[@]}"
  wait_banner_and_stop
  grep -q -- '-----' <<< "$out" || fail "$what: the client did not start with the account's files: $err"
  [ -e "$d/$lock" ] || fail "$what: the lock is not in $d"
  [ "$(listing)" = "$before" ] || fail "$what: something was written under the prefix:
$(diff <(echo "$before") <(listing) || true)"
done <<'CASES'
self   full-path  home  .local/share/brisko
self   path       xdg   datos/brisko
64123  full-path  home  .local/share/brisko
64123  path       xdg   datos/brisko
CASES
echo "the installed client made its folder in the user's data folder in $cases cases and wrote nothing under the prefix"

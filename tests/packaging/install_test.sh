#!/usr/bin/env bash
# cmake --install into a temporary prefix: exactly the expected files, each where a
# Linux user looks for it; the installed programs answer --version; the service unit
# names the installed server and passes systemd-analyze verify, and the desktop entry
# desktop-file-validate, where those tools are there.
set -euo pipefail
build=$1
cmake=$2
prefix=$(mktemp -d /tmp/brisko-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > /dev/null

expected="bin/brisko
bin/brisko-bdef
bin/brisko-server
lib/systemd/system/brisko-server.service
lib/sysusers.d/brisko-server.conf
libexec/brisko/QuelvoUpdater
libexec/brisko/fake-scanner
share/applications/brisko.desktop
share/brisko/help/KVT.HLP
share/doc/brisko/README.md
share/icons/hicolor/scalable/apps/brisko.svg"
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$installed") || true)"

version=$(sed -n 's/^project(brisko VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[ -n "$version" ] || fail "no project version found"
for program in bin/brisko-server bin/brisko-bdef bin/brisko libexec/brisko/QuelvoUpdater; do
  out=$(cd "$prefix" && "$prefix/$program" --version) || fail "$program --version failed"
  case $out in *"$version"*) ;; *) fail "$program --version said: $out" ;; esac
done
[ -x "$prefix/libexec/brisko/fake-scanner" ] || fail "fake-scanner is not executable"

unit=$prefix/lib/systemd/system/brisko-server.service
grep -qx "ExecStart=$prefix/bin/brisko-server serve --data /var/lib/brisko-server --host 127.0.0.1 --port 7950" "$unit" \
  || fail "the unit does not start the installed server: $(grep ExecStart "$unit")"
for setting in User=brisko-server ReadWritePaths=/var/lib/brisko-server ProtectSystem=strict NoNewPrivileges=yes \
               PrivateTmp=yes; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
if command -v systemd-analyze > /dev/null; then
  # Warnings about the unit (an unknown key, a missing program) fail it too.
  said=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $said"
  ! grep -q brisko-server <<< "$said" || fail "systemd-analyze verify: $said"
else
  echo "systemd-analyze is not installed: the unit is not verified"
fi
# The menu entry starts the installed client, which makes the user's folder itself.
grep -qx "Exec=$prefix/bin/brisko" "$prefix/share/applications/brisko.desktop" \
  || fail "the menu entry does not start the installed client: $(grep Exec "$prefix/share/applications/brisko.desktop")"
if command -v desktop-file-validate > /dev/null; then
  said=$(desktop-file-validate "$prefix/share/applications/brisko.desktop" 2>&1) || fail "desktop-file-validate: $said"
  [ -z "$said" ] || fail "desktop-file-validate: $said"
else
  echo "desktop-file-validate is not installed: the desktop entry is not validated"
fi

#!/usr/bin/env bash
# The layer guard on a small tree with one fault of each kind planted among
# includes and links that are allowed: it names exactly the faults and fails, and
# passes the same tree once they are gone.
#   layers_guard_test.sh <scripts/include_graph>
set -euo pipefail
guard=$1
root=$(mktemp -d /tmp/brisko-layers-XXXXXX)
trap 'rm -rf "$root"' EXIT
put() { mkdir -p "$root/$(dirname "$1")"; printf '%s\n' "${@:2}" > "$root/$1"; }

put platform/f.cpp '#include "platform/g.h"' '#include <sys/stat.h>' '#include "tests/support/x.h"'
put codec/b.cpp '#include "codec/b.h"' '#include <vector>' '#include <QString>' '#include "core/globals.h"'
put core/a.h '#include "codec/x.h"' '#include "ui/main_window.h"'
put protocol/e.h '#include "core/x.h"' '#include <QtCore/QObject>'
put jobs/d.cpp '#include "protocol/x.h"' '#include "server/session.h"'
put jobs/CMakeLists.txt 'brisko_folder_library(brisko_jobs LINK brisko_protocol Qt6::Core)  # Qt6:: in a comment'
put server/c.cpp '#include "codec/wire.h"' '#include "platform/x.h"' '#include "core/log.h"' '#include "jobs/x.h"'
put server/CMakeLists.txt 'brisko_folder_library(brisko_server_lib LINK brisko_codec brisko_core)'
put ui/g.cpp '#include <QWidget>' '#include "jobs/x.h"' '#include "app/compose.h"'
put app/h.cpp '#include "ui/x.h"' '#include <QApplication>'
put tools/t.cpp '#include "ui/x.h"' '#include <QString>'
put tests/support/x.h '#include "app/compose.h"'

expected="platform/f.cpp:3: includes tests/support/x.h; platform/ may use only platform
codec/b.cpp:3: includes Qt's <QString> below ui/
codec/b.cpp:4: includes core/globals.h; codec/ may use only platform, codec
core/a.h:2: includes ui/main_window.h; core/ may use only platform, codec, core
protocol/e.h:2: includes Qt's <QtCore/QObject> below ui/
jobs/CMakeLists.txt:1: links Qt below ui/
jobs/d.cpp:2: includes server/session.h; jobs/ may use only platform, codec, core, protocol, jobs
server/CMakeLists.txt:1: links brisko_core; server/ may use only platform, codec, server
server/c.cpp:3: includes core/log.h; server/ may use only platform, codec, server
server/c.cpp:4: includes jobs/x.h; server/ may use only platform, codec, server
ui/g.cpp:3: includes app/compose.h; ui/ may use only platform, codec, core, protocol, jobs, ui
11 faults"

status=0
found=$("$guard" layers "$root") || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: the guard exited $status on a tree with faults" >&2; exit 1; }
diff <(sort <<< "$expected") <(sort <<< "$found") || { echo "FAIL: the guard named other faults" >&2; exit 1; }

sed -i '3d' "$root/platform/f.cpp" "$root/ui/g.cpp"
sed -i '3,4d' "$root/codec/b.cpp" "$root/server/c.cpp"
sed -i '2d' "$root/core/a.h" "$root/protocol/e.h" "$root/jobs/d.cpp"
printf '%s\n' 'brisko_folder_library(brisko_jobs LINK brisko_protocol)' > "$root/jobs/CMakeLists.txt"
printf '%s\n' 'brisko_folder_library(brisko_server_lib LINK brisko_codec)' > "$root/server/CMakeLists.txt"
"$guard" layers "$root" > /dev/null || { echo "FAIL: the guard refused a tree without faults" >&2; "$guard" layers "$root" >&2; exit 1; }
echo "the guard names each planted fault and passes the tree without them"

#!/usr/bin/env bash
# The test command on a small project whose one test passes, fails or is not there,
# in a folder made afresh or configured before with the tests off: it succeeds only
# when it built and ran a test that passed.
#   test_command_test.sh <source folder>
set -euo pipefail
source_dir=$1
root=$(mktemp -d /tmp/brisko-test-command-XXXXXX)
trap 'rm -rf "$root"' EXIT
failures=0

# A project laid out like this one: scripts/test and scripts/build as they are,
# nothing to install, and a test (when there is one) that exits with the number in
# the file "result".
make_project() {
  local tree=$1 test_kind=$2
  mkdir -p "$tree/scripts"
  cp "$source_dir/scripts/test" "$source_dir/scripts/build" "$tree/scripts/"
  printf '#!/bin/sh\n' > "$tree/scripts/deps"
  chmod +x "$tree/scripts/deps"
  {
    echo 'cmake_minimum_required(VERSION 3.16)'
    echo 'project(tiny NONE)'
    echo 'include(CTest)'
    if [ "$test_kind" != none ]; then
      echo 'if(BUILD_TESTING)'
      echo '  add_test(NAME Tiny.Result COMMAND sh -c "exit $(cat ${CMAKE_SOURCE_DIR}/result)")'
      echo 'endif()'
    fi
  } > "$tree/CMakeLists.txt"
  case $test_kind in
    passes) echo 0 > "$tree/result" ;;
    fails) echo 1 > "$tree/result" ;;
  esac
}

# mode: the test command's argument ("" for the plain run); folder: where that mode
# builds; before: "fresh" or "off" (configured earlier with BUILD_TESTING=OFF).
check() {
  local mode=$1 folder=$2 before=$3 test_kind=$4 want=$5
  local tree=$root/case$((++case_number))
  make_project "$tree" "$test_kind"
  if [ "$before" = off ]; then
    cmake -S "$tree" -B "$tree/$folder" -G Ninja -DBUILD_TESTING=OFF > /dev/null
  fi
  local status=0 out
  out=$("$tree/scripts/test" $mode 2>&1) || status=$?
  local got=passed
  [ "$status" -eq 0 ] || got=failed
  if [ "$got" != "$want" ]; then
    echo "FAIL: test command ${mode:-(plain)}, $folder $before, test $test_kind: $got (exit $status), wanted $want" >&2
    echo "$out" | tail -n 15 >&2
    failures=$((failures + 1))
    return
  fi
  if [ "$want" = passed ] && ! grep -q 'tests passed, 0 tests failed out of 1' <<< "$out"; then
    echo "FAIL: test command ${mode:-(plain)}, $folder $before: passed without running the test" >&2
    failures=$((failures + 1))
  fi
}

case_number=0
#     mode        folder      before  test    result
check ""          build       fresh   passes  passed
check ""          build       off     passes  passed
check ""          build       fresh   fails   failed
check ""          build       off     fails   failed
check ""          build       fresh   none    failed
check ""          build       off     none    failed
check --sanitize  build-asan  off     passes  passed
check --sanitize  build-asan  off     fails   failed
check --sanitize  build-asan  fresh   none    failed
check --tsan      build-tsan  off     fails   failed

[ "$failures" -eq 0 ] || { echo "$failures of $case_number cases failed" >&2; exit 1; }
echo "the test command passed only the $case_number cases where a test ran and passed"

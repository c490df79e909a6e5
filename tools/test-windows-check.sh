#!/usr/bin/env bash
# zendral-check.exe under Wine against the Windows server: --probe, a
# Fluster suite run with JUnit output and --save, the same run again with
# --compare-run (no change), then against a server that draws other
# pictures (each change named, exit 1). Run by tools/test-windows.sh inside
# its Wine prefix:
#   bash tools/test-windows-check.sh BUILD-DIR OUT-DIR
# where BUILD-DIR holds the cross-built check/zendral-check.exe and
# server/zendral-server.exe. Uses an object session of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$1
out=$2
check="$build/check/zendral-check.exe"
server="$build/server/zendral-server.exe"
for exe in "$check" "$server"; do
    [ -f "$exe" ] || { echo "check e2e: missing $exe" >&2; exit 1; }
done
export KOBJ_SESSION="w32c$$"
rm -rf "$out"
mkdir -p "$out/res/mini"
server_pid=""
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}
trap stop_server EXIT
fail() {
    echo "check e2e: FAILED: $*" >&2
    exit 1
}
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
start_server() {
    wine "$server" --backend synth "$@" >"$out/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 300); do
        grep -q ready "$out/server.log" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "the Windows server did not become ready"
}
# Runs zendral-check.exe; its exit code in $rc, its output in $out/$1.out.
run_check() {
    local tag=$1
    shift
    set +e
    timeout 120 wine "$check" "$@" >"$out/$tag.out" 2>"$out/$tag.err"
    rc=$?
    set -e
}

# A suite as Fluster lays it out: two MPEG-2 vectors and one in a format
# that cannot be checked here (skipped with its reason, never passed).
for v in progressive interlaced; do mkdir -p "$out/res/mini/$v"; done
cp samples/testsrc2-320x240.m2v "$out/res/mini/progressive/"
cp samples/testsrc2-352x288-tff.m2v "$out/res/mini/interlaced/"
cat >"$out/mini.json" <<'JSON'
{"name": "mini", "codec": "MPEG2_VIDEO", "description": "Windows stage",
 "test_vectors": [
  {"name": "progressive", "input_file": "testsrc2-320x240.m2v",
   "output_format": "yuv420p", "result": "00000000000000000000000000000000"},
  {"name": "interlaced", "input_file": "testsrc2-352x288-tff.m2v",
   "output_format": "yuv420p", "result": "00000000000000000000000000000000"},
  {"name": "tenbit", "input_file": "none.m2v",
   "output_format": "yuv420p10le", "result": "00000000000000000000000000000000"}]}
JSON
suite=(--fluster-suite "$(winpath "$out/mini.json")" --resources "$(winpath "$out/res")"
    --stop-after 6)

start_server --width 96 --height 64
run_check probe --probe
[ "$rc" = 0 ] || fail "--probe exit $rc: $(cat "$out/probe.out" "$out/probe.err")"
[ "$(grep -c 'as the protocol needs' "$out/probe.out")" = 6 ] || fail "--probe: $(cat "$out/probe.out")"
grep -q '"QorStopDecoding" is there and manual-reset' "$out/probe.out" || fail "--probe modes"
echo "check e2e: --probe: block and five events as the protocol needs"

run_check save "${suite[@]}" --junit "$(winpath "$out/junit.xml")" --save "$(winpath "$out/run.txt")"
# --stop-after leaves a vector's whole-output MD5 uncompared: "not checked",
# and a run where nothing was checked ends with exit 7.
[ "$rc" = 7 ] || fail "suite run exit $rc: $(cat "$out/save.out" "$out/save.err")"
grep -q '^skip .*tenbit.*yuv420p10le' "$out/save.out" || fail "no skip line: $(cat "$out/save.out")"
grep -q 'summary: 3 streams, 0 passed, 0 failed, 1 skipped, 2 not checked' "$out/save.out" ||
    fail "suite summary: $(cat "$out/save.out")"
[ "$(grep -c '<testcase ' "$out/junit.xml")" = 3 ] || fail "JUnit testcases: $(cat "$out/junit.xml")"
grep -q '<skipped' "$out/junit.xml" || fail "JUnit has no skipped testcase"
grep -q '^stream 3 unchecked 6 progressive$' "$out/run.txt" || fail "--save: $(head -3 "$out/run.txt")"
echo "check e2e: suite run: 2 not checked, 1 skipped; JUnit and --save written"

run_check same "${suite[@]}" --compare-run "$(winpath "$out/run.txt")"
[ "$rc" = 7 ] || fail "--compare-run against the same server: exit $rc: $(cat "$out/same.out")"
grep -q 'no change since' "$out/same.out" || fail "--compare-run: $(cat "$out/same.out")"
stop_server

start_server --width 96 --height 66
run_check other "${suite[@]}" --compare-run "$(winpath "$out/run.txt")"
[ "$rc" = 1 ] || fail "--compare-run against other pictures: exit $rc: $(cat "$out/other.out")"
grep -q '^changed: progressive: picture 0: its FrameHeader' "$out/other.out" ||
    fail "no changed picture named: $(cat "$out/other.out")"
echo "check e2e: --compare-run: no change, then each changed picture named (exit 1)"

# A suite from someone else: vector names with Windows separators, a drive
# colon, a device name and terminal escapes. --png's files stay inside
# --png-dir with names of their own, the output shows the escapes as text,
# and --save/--compare-run find every vector again by its name.
mkdir -p "$out/hostile/png"
cp samples/testsrc2-320x240.m2v "$out/hostile/v.m2v"
hv() { printf '{"name": "%s", "input_file": "v.m2v", "output_format": "yuv420p", "result": "%s"}' \
    "$1" 00000000000000000000000000000000; }
{
    printf '{"name": "hostile", "codec": "MPEG2_VIDEO", "test_vectors": [\n'
    hv '..\\..\\ESCAPED'; printf ',\n'
    hv 'C:x'; printf ',\n'
    hv 'CON'; printf ',\n'
    hv 'x\r\u001b[32mpass looks-fine'; printf ']}\n'
} >"$out/hostile/h.json"
hsuite=(--fluster-suite "$(winpath "$out/hostile/h.json")" --stop-after 2)
run_check hostile "${hsuite[@]}" --png 0 --png-dir "$(winpath "$out/hostile/png")" \
    --save "$(winpath "$out/hostile/run.txt")"
grep -q 'summary: 4 streams' "$out/hostile.out" || fail "hostile suite: $(cat "$out/hostile.out")"
[ "$(find "$out" -name 'ESCAPED*' | wc -l)" = 0 ] || fail "--png wrote outside --png-dir"
[ "$(find "$out/hostile/png" -name '*.png' | wc -l)" = 4 ] ||
    fail "--png files: $(ls "$out/hostile/png")"
# (The console's own line ends are CR LF; no other control byte may come.)
if LC_ALL=C grep -q $'\x1b' "$out/hostile.out" "$out/hostile.err"; then
    fail "raw escape characters in the output"
fi
grep -qF 'x\r\e[32mpass looks-fine' "$out/hostile.out" || fail "escapes: $(cat "$out/hostile.out")"
run_check hostile2 "${hsuite[@]}" --compare-run "$(winpath "$out/hostile/run.txt")"
grep -q 'no change since' "$out/hostile2.out" || fail "hostile --compare-run: $(cat "$out/hostile2.out")"
echo "check e2e: hostile vector names: --png inside its folder, escapes shown, every name compared"
echo "check e2e: PASSED"

#!/usr/bin/env bash
# zendral-check.exe under Wine against the Windows server: --probe, a
# Fluster suite run with JUnit output and --save, report paths that are a
# device or a folder refused first and --junit - on stdout, the same run again with
# --compare-run (no change), then against a server that draws other
# pictures (each change named, exit 1), -j with --server-cmd and --sessions
# (the serial run's results; a killed server, Ctrl-C and a killed
# zendral-check leave no process behind). Run by tools/test-windows.sh inside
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

# The files it writes: a device or a folder where a report goes is refused
# before anything runs (the earlier --save file stays as it was), `-` is
# standard output with the terminal lines on stderr, no temporary is left.
cp "$out/run.txt" "$out/run-before.txt"
run_check nul "${suite[@]}" --save "$(winpath "$out/run.txt")" --junit NUL
[ "$rc" = 2 ] || fail "--junit NUL: exit $rc: $(cat "$out/nul.out" "$out/nul.err")"
grep -q -- '--junit: refused: NUL is a device' "$out/nul.err" || fail "--junit NUL: $(cat "$out/nul.err")"
grep -q 'summary:' "$out/nul.out" && fail "--junit NUL: the run went on: $(cat "$out/nul.out")"
cmp -s "$out/run.txt" "$out/run-before.txt" || fail "--save was replaced by a refused run"
run_check folder "${suite[@]}" --summary "$(winpath "$out/res")"
[ "$rc" = 2 ] && grep -q -- '--summary: refused: .* is a directory' "$out/folder.err" ||
    fail "--summary at a folder: exit $rc: $(cat "$out/folder.err")"
run_check dash "${suite[@]}" --junit -
[ "$rc" = 7 ] || fail "--junit -: exit $rc: $(cat "$out/dash.err")"
head -1 "$out/dash.out" | grep -q '^<?xml' || fail "--junit -: stdout: $(head -3 "$out/dash.out")"
grep -q 'summary: 3 streams' "$out/dash.out" && fail "--junit -: terminal lines on stdout"
grep -q 'summary: 3 streams' "$out/dash.err" || fail "--junit -: stderr: $(cat "$out/dash.err")"
[ -z "$(find "$out" -name '*.part')" ] || fail "temporaries left: $(find "$out" -name '*.part')"
echo "check e2e: files: NUL and a folder refused first, --junit - alone on stdout"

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

# ---- --protocol: the server-conformance battery ---------------------------------
# The Windows server draws pictures whatever the units are; at the MPEG-2
# sample's 320 x 240 the cases that need no decoding pass against it. The
# other client of session/6 is zendral-check.exe again, killed with
# TerminateProcess: the case gets as far as its count (never "did not get
# going"), and nothing is left running.
run_check plist --protocol --list
[ "$rc" = 0 ] || fail "--protocol --list: exit $rc: $(cat "$out/plist.err")"
grep -q '^reset/4 .*strict' "$out/plist.out" || fail "--protocol --list: $(cat "$out/plist.out")"
stop_server
start_server --width 320 --height 240
run_check proto --protocol objects done/1 done/2 reset/2 reset/3 request \
    --junit "$(winpath "$out/protocol.xml")"
[ "$rc" = 0 ] || fail "--protocol against the Windows server: exit $rc: $(cat "$out/proto.out" "$out/proto.err")"
[ "$(grep -c '^pass ' "$out/proto.out")" = 9 ] || fail "--protocol: $(cat "$out/proto.out")"
[ "$(grep -c '<testcase ' "$out/protocol.xml")" = 9 ] || fail "--protocol JUnit: $(cat "$out/protocol.xml")"
run_check pkilled --protocol session/6
[ "$rc" = 1 ] || fail "--protocol session/6: exit $rc: $(cat "$out/pkilled.out" "$out/pkilled.err")"
grep -q '^fail .*session/6 .*after the other client' "$out/pkilled.out" ||
    fail "--protocol session/6: $(cat "$out/pkilled.out")"
stop_server
echo "check e2e: --protocol: --list without a server, 9 cases pass against the Windows server, the other client started and killed"

# ---- -j: the serial run's results, and no process left behind ----------------
# The processes of ours in the Wine prefix (zendral-check.exe and its
# servers and workers), as Wine's debugger lists them.
wine_procs() { wine winedbg --command "info proc" 2>/dev/null | tr -d '\r' | grep "zendral-" || true; }
wait_procs() { # until at least $1 of them run
    for _ in $(seq 100); do
        [ "$(wine_procs | wc -l)" -ge "$1" ] && return 0
        sleep 0.1
    done
    fail "fewer than $1 processes came up: $(wine_procs)"
}
none_left() { # within 10 s
    for _ in $(seq 100); do
        [ -z "$(wine_procs)" ] && return 0
        sleep 0.1
    done
    fail "$1: processes left behind: $(wine_procs)"
}
# The terminal's lines without their timings.
untimed() { tr -d '\r' <"$1" | sed -E 's/ +[0-9.]+ s  / /; s/; [0-9]+ pictures in .*//; /^server: /d'; }
# Six vectors, one skipped, over two servers; --stop-after keeps each
# stream's pictures the same from run to run.
{
    printf '{"name": "six", "codec": "MPEG2_VIDEO", "test_vectors": [\n'
    for i in 1 2 3 4 5 6; do
        f=res/mini/progressive/testsrc2-320x240.m2v fmt=yuv420p
        [ "$i" = 3 ] && f=res/mini/interlaced/testsrc2-352x288-tff.m2v
        [ "$i" = 5 ] && fmt=yuv420p10le
        [ "$i" -gt 1 ] && printf ',\n'
        printf '{"name": "v%s", "input_file": "%s", "output_format": "%s", "result": "%s"}' \
            "$i" "$f" "$fmt" 00000000000000000000000000000000
    done
    printf ']}\n'
} >"$out/six.json"
six=(--fluster-suite "$(winpath "$out/six.json")" --stop-after 6)
servercmd="$(winpath "$server") --backend synth --width 96 --height 64"
stop_server
start_server --width 96 --height 64
run_check serial "${six[@]}" --save "$(winpath "$out/serial.txt")" --junit "$(winpath "$out/serial.xml")"
serial_rc=$rc
stop_server
[ "$serial_rc" = 7 ] || fail "serial run exit $serial_rc: $(cat "$out/serial.out" "$out/serial.err")"
none_left "before -j"
run_check par -j 2 --server-cmd "$servercmd" "${six[@]}" --compare-run "$(winpath "$out/serial.txt")" \
    --junit "$(winpath "$out/par.xml")"
[ "$rc" = "$serial_rc" ] || fail "-j 2 exit $rc, serial $serial_rc: $(cat "$out/par.out" "$out/par.err")"
grep -q 'no change since' "$out/par.out" || fail "-j 2 --compare-run: $(cat "$out/par.out")"
grep -v '^no change since' "$out/par.out" >"$out/par.lines"
diff <(untimed "$out/serial.out") <(untimed "$out/par.lines") || fail "-j 2 lines differ from the serial run's"
diff <(grep -o '<testcase name="[^"]*"' "$out/serial.xml") <(grep -o '<testcase name="[^"]*"' "$out/par.xml") ||
    fail "-j 2 JUnit testcases differ"
none_left "-j 2 --server-cmd"
echo "check e2e: -j 2 --server-cmd: the serial run's lines, exit code and pictures; no process left"

# --sessions: two servers of the user's, each in a session of its own.
session_pids=()
for s in a b; do
    KOBJ_SESSION="w32j$$$s" wine "$server" --backend synth --width 96 --height 64 \
        >"$out/server-$s.log" 2>&1 &
    session_pids+=($!)
done
for s in a b; do
    for _ in $(seq 300); do grep -q ready "$out/server-$s.log" && break; sleep 0.1; done
done
run_check sessions -j 2 --sessions "w32j$$a,w32j$$b" "${six[@]}"
kill "${session_pids[@]}" 2>/dev/null || true
wait "${session_pids[@]}" 2>/dev/null || true
[ "$rc" = "$serial_rc" ] || fail "--sessions exit $rc: $(cat "$out/sessions.out" "$out/sessions.err")"
diff <(untimed "$out/serial.out") <(untimed "$out/sessions.out") || fail "--sessions lines differ"
echo "check e2e: -j 2 --sessions: the serial run's lines and exit code"

# Whole streams, long enough to stop a run in the middle (about 10 s under
# Wine: a second in, both servers are still busy).
{
    printf '{"name": "long", "codec": "MPEG2_VIDEO", "test_vectors": [\n'
    for i in $(seq 120); do
        [ "$i" -gt 1 ] && printf ',\n'
        printf '{"name": "v%03d", "input_file": "res/mini/progressive/testsrc2-320x240.m2v", ' "$i"
        printf '"output_format": "yuv420p", "result": "00000000000000000000000000000000"}'
    done
    printf ']}\n'
} >"$out/long.json"
long=(-j 2 --server-cmd "$servercmd" --fluster-suite "$(winpath "$out/long.json")")
# A server killed: its vector is an error, it is started again, the run ends.
timeout 120 wine "$check" "${long[@]}" >"$out/killed.out" 2>"$out/killed.err" &
check_pid=$!
wait_procs 5
sleep 1
victim=$(wine_procs | awk '/zendral-server/ {print $1; exit}')
wine taskkill /F /PID $((16#$victim)) >/dev/null
set +e
wait "$check_pid"
rc=$?
set -e
[ "$rc" = 6 ] || fail "a killed server: exit $rc: $(cat "$out/killed.out" "$out/killed.err")"
grep -q 'summary: 120 streams, .* [1-9] errors' "$out/killed.out" || fail "a killed server: $(cat "$out/killed.out")"
none_left "a killed server"
echo "check e2e: -j 2, a server killed: its vector an error, the run complete, no process left"
# Ctrl-C (Wine passes SIGINT to the console's handler): exit 130.
wine "$check" "${long[@]}" >"$out/int.out" 2>"$out/int.err" &
check_pid=$!
wait_procs 5
kill -INT "$check_pid"
set +e
wait "$check_pid"
rc=$?
set -e
[ "$rc" = 130 ] || fail "Ctrl-C: exit $rc: $(cat "$out/int.err")"
none_left "Ctrl-C"
# zendral-check killed outright: the Job object ends its servers and workers.
wine "$check" "${long[@]}" >"$out/kill9.out" 2>"$out/kill9.err" &
check_pid=$!
wait_procs 5
kill -KILL "$check_pid"
wait "$check_pid" 2>/dev/null || true
none_left "zendral-check killed"
echo "check e2e: -j 2: Ctrl-C (exit 130) and a killed zendral-check leave no process behind"
echo "check e2e: PASSED"

#!/usr/bin/env bash
# Mutants of zendral-check's verdict logic: small edits of the code that
# decides a verdict, a gate, a merged run or an exit code, each of which
# would give a false pass or a wrong exit code. Each is applied to a copy
# of the tree, the affected programs are built and the tests that pin that
# logic run; the mutant must make one of them fail ("caught"). The edit is
# undone before the next. Run it before a change to those files lands.
#
#   bash tools/mutate.sh                  every mutant (5 to 20 minutes, by the load)
#   bash tools/mutate.sh NAME...          only these
#   bash tools/mutate.sh --list           the mutants, one a line: name, file, what it does
#   bash tools/mutate.sh --work=DIR       keep the copy and its build in DIR (made when
#                                         missing, its sources refreshed when there), so a
#                                         second run builds only what changed
#   bash tools/mutate.sh --jobs=N         build and test with N jobs (default 8)
#
# The developer's tree and build/ are only read: the copy is the tracked
# and untracked files (`git ls-files -co --exclude-standard`), so edits not
# yet committed are mutated too. Exit 0 when every mutant was caught; 1
# when one survived; 2 when the tree does not build or its tests fail
# without a mutant, or a mutant no longer applies (its text is gone: the
# list wants updating with the code).
set -uo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
jobs=8
work=""
list_only=0
chosen=()

# The table: name, file, tests (a ctest -R pattern), what the edit does,
# and the edit (a perl -0 expression over the whole file; it must change
# the file). Tests: "logic" is the pure table tests, "merge" the runs of
# the real program over saved runs (no server), "e2e" others by name.
logic='^check\.(ExitPrecedence|ExitOfStream|GateMayPass|GateLogic|Pictures|CompareRun)\.'
merge='^check\.Merge\.'
names=() files=() tests=() whats=() edits=()
mutant() {
    names+=("$1") files+=("$2") tests+=("$3") whats+=("$4") edits+=("$5")
}

# The mutants, in one function: bash reads all of it before it runs any,
# so an edit of this file during a run cannot change the run.
define_mutants() {
    P=check/model/check_precedence.cpp
    mutant precedence-usage-under-broken $P "$logic|$merge" "a broken link outranks a report not written" \
        's/(\n *\{CHECK_EXIT_USAGE,[^\n]*)(\n *\{CHECK_EXIT_BROKEN,[^\n]*)/$2$1/'
    mutant precedence-fault-over-timeout $P "$logic|$merge" "a failed stream outranks a time-out" \
        's/(\n *\{CHECK_EXIT_TIMEOUT,[^\n]*)(\n *\{CHECK_EXIT_FAULT,[^\n]*)/$2$1/'
    mutant precedence-unchecked-over-fault $P "$logic|$merge" "nothing checked outranks a failure" \
        's/(\n *\{CHECK_EXIT_FAULT,[^\n]*)(\n *\{CHECK_EXIT_UNCHECKED,[^\n]*)/$2$1/'
    mutant precedence-ok-over-unchecked $P "$logic|$merge" "a pass outranks nothing checked" \
        's/(\n *\{CHECK_EXIT_UNCHECKED,[^\n]*)(\n *\{CHECK_EXIT_OK,[^\n]*)/$2$1/'
    mutant precedence-timeout-over-disturbed $P "$logic|$merge" "a time-out outranks another client" \
        's/(\n *\{CHECK_EXIT_DISTURBED,[^\n]*)(\n *\{CHECK_EXIT_TIMEOUT,[^\n]*)/$2$1/'
    mutant precedence-internal-under-usage $P "$logic" "a usage error outranks our own fault" \
        's/(\n *\{CHECK_EXIT_INTERNAL,[^\n]*)(\n *\{CHECK_EXIT_USAGE,[^\n]*)/$2$1/'
    mutant worse-picks-the-lesser $P "$logic|$merge" "check_worse returns the code that ranks lower" \
        's/rb < ra \? rb : ra/rb > ra ? rb : ra/'
    mutant worse-keeps-the-first $P "$logic|$merge" "check_worse keeps its first code" \
        's/return CheckExitPrecedence\[winner\]\.code;/return a;/'
    mutant unknown-code-ranks-as-pass $P "$logic" "a code of no row ranks as a pass" \
        's/return check_exit_rank\(CHECK_EXIT_INTERNAL\);/return CHECK_EXIT_RANK_COUNT - 1;/'
    mutant unwritten-file-passes $P "$logic" "a --png picture not written leaves the run's code as it was" \
        's/return unwritten > 0 \? check_worse\(code, CHECK_EXIT_USAGE\) : code;/return code;/'
    mutant unwritten-yields-to-fault $P "$logic" "a --png picture not written yields to a failed stream" \
        's/return unwritten > 0 \? check_worse\(code, CHECK_EXIT_USAGE\) : code;/return unwritten > 0 \&\& code == CHECK_EXIT_OK ? CHECK_EXIT_USAGE : code;/'
    mutant unwritten-last-stream-counts $P "$logic" "only the last stream's pictures not written count" \
        's/unwritten \+= run->streams\[i\]\.unwritten;/unwritten = run->streams[i].unwritten;/'
    mutant stream-fail-takes-stored-code $P "$logic|$merge" "a failed stream's code is the stored one" \
        's/(case CHECK_VERDICT_FAIL:\n\s*return) CHECK_EXIT_FAULT;/$1 stored;/'
    mutant stream-timeout-takes-stored-code $P "$logic|$merge" "a time-out's code is the stored one" \
        's/(case CHECK_VERDICT_TIMEOUT:\n\s*return) CHECK_EXIT_TIMEOUT;/$1 stored;/'
    mutant stream-error-keeps-any-code $P "$logic|$merge" "an error keeps any stored code, 0 too" \
        's/return error_code \? stored : CHECK_EXIT_FAULT;/return stored;/'
    mutant stream-error-drops-broken-link $P "$logic|$merge" "an error saved as a broken link is a fault" \
        's/ stored == CHECK_EXIT_BROKEN \|\|/ 0 ||/'
    mutant gate-passes-any-code $P "$logic|$merge" "a gate lets a time-out or broken link through" \
        's/if \(code != CHECK_EXIT_FAULT \|\| check_result_not_run\(r\)\)/if (check_result_not_run(r))/'
    mutant gate-passes-not-run $P "$logic|$merge" "a gate lets a stream that never ran through" \
        's/if \(code != CHECK_EXIT_FAULT \|\| check_result_not_run\(r\)\)/if (code != CHECK_EXIT_FAULT)/'
    mutant gate-passes-timeout-verdict $P "$logic" "a gate lets a time-out verdict through" \
        's/(return r->verdict == CHECK_VERDICT_FAIL \|\| r->verdict == CHECK_VERDICT_ERROR)/$1 || r->verdict == CHECK_VERDICT_TIMEOUT/'
    mutant not-run-anywhere-in-reason $P "$logic" "\"not run: \" found anywhere in the reason" \
        's/r->reason\.compare\(0, 9, "not run: "\) == 0/r->reason.find("not run: ") != std::string::npos/'

    G=check/gate/check_gate.cpp
    mutant known-match-any-case $G "$logic|$merge" "a listed name matches in any case" \
        's/const int c = strcmp\(g->known_text \+ g->known_at\[mid\], name\);/const int c = strcasecmp(g->known_text + g->known_at[mid], name);/'
    mutant known-match-prefix $G "$logic|$merge" "a listed name matches every name it begins" \
        's/const int c = strcmp\(g->known_text \+ g->known_at\[mid\], name\);/const int c = strncmp(g->known_text + g->known_at[mid], name, strlen(g->known_text + g->known_at[mid]));/'
    mutant known-gate-any-failure $G "$logic|$merge" "a listed stream is let through whatever failed" \
        's/if \(listed && may_pass\)/if (listed \&\& r->verdict != CHECK_VERDICT_PASS)/'
    mutant known-gate-unlisted $G "$logic|$merge" "an unlisted failure is let through" \
        's/if \(listed && may_pass\)/if (may_pass)/'
    mutant now-passing-any-verdict $G "$logic" "a listed stream that did not pass is now passing" \
        's/else if \(listed && r->verdict == CHECK_VERDICT_PASS\)/else if (listed)/'
    mutant gated-code-any-gate $G "$logic|$merge" "any gate, a regression too, clears the code" \
        's/return gated \? CHECK_EXIT_OK : code;/return r->gate != CHECK_GATE_NONE ? CHECK_EXIT_OK : code;/'
    mutant regressions-only-lets-worse $G "$logic|$merge" "--regressions-only lets a regression through" \
        's/if \(gate_regressed\(saved, e, r\)\) \{/if (0) {/'
    mutant regressions-new-stream-ok $G "$logic|$merge" "a new stream that fails is no regression" \
        's/return now >= 1;/return 0;/'
    mutant regressions-rank-flipped $G "$logic|$merge" "a better verdict counts as worse and a worse as better" \
        's/return now > before;/return now < before;/'
    mutant regressions-fail-ranks-as-error $G "$logic" "a failure ranks with an error" \
        's/: v == CHECK_VERDICT_FAIL(\s*)\? 1/: v == CHECK_VERDICT_FAIL$1? 2/'
    mutant regressions-missing-picture-ok $G "$logic|$merge" "a right picture that went missing is no worse" \
        's/\(!b \|\| !gate_matches\(b, e, j\)\)/(b \&\& !gate_matches(b, e, j))/'
    mutant regressions-change-without-expectation-ok $G "$logic|$merge" "without an expectation a changed picture is no worse" \
        's/\} else if \(!a \|\| !b \|\| a->nv12_size != b->nv12_size \|\|/} else if (0 \&\& a->nv12_size != b->nv12_size \&\&/'
    mutant regressions-match-ignores-size $G "$logic" "a picture of another size matches its expectation" \
        's/j < e->count && e->refs\[j\]\.size == p->nv12_size &&/j < e->count \&\&/'
    mutant regressions-size-change-ignored $G "$logic" "without an expectation a picture's new size is no change" \
        's/!a \|\| !b \|\| a->nv12_size != b->nv12_size \|\|/!a || !b ||/'
    mutant regressions-unchecked-ranks-as-pass $G "$logic" "a stream not checked ranks as a pass" \
        's/v == CHECK_VERDICT_SKIP \|\| v == CHECK_VERDICT_UNCHECKED \? -1/v == CHECK_VERDICT_SKIP || v == CHECK_VERDICT_UNCHECKED ? 0/'
    mutant regressions-only-keeps-changed-verdict $G "$merge" "--regressions-only fails a stream that only changed" \
        's/if \(g->regressions_only && r->gate != CHECK_GATE_REGRESSION\) \{/if (0) {/'
    mutant run-code-ignores-regressions $G "$logic|$merge" "the run's code ignores the regressions" \
        's/g->regressions_only \? g->regressions > 0 : changed > 0/g->regressions_only ? 0 : changed > 0/'
    mutant run-code-ignores-changes $G "$logic|$merge" "--compare-run's changes do not fail the run" \
        's/g->regressions_only \? g->regressions > 0 : changed > 0/g->regressions_only ? g->regressions > 0 : 0/'
    mutant skipped-name-counts-as-ran $G "$logic" "a listed name that was skipped counts as run" \
        's/gate_mark\(g, r->name\.c_str\(\), CHECK_KNOWN_SKIPPED\)/gate_mark(g, r->name.c_str(), CHECK_KNOWN_RAN)/'
    mutant left-out-all-by-vector $G "$logic|^check\\.Gates\\.ListedNames" "every name left out is said to be --vector's" \
        's/i < by_vector \? CHECK_KNOWN_VECTOR : CHECK_KNOWN_SHARD/CHECK_KNOWN_VECTOR/'

    C=check/model/check_compare.cpp
    mutant tail-missing-passes $C "$logic|^check\\.Verdicts\\.PictureCount" "a stream whose tail is missing passes" \
        's/return !stopped && taken < listed;/return 0;/'
    mutant tail-ignores-stop-after $C "$logic|^check\\.Verdicts\\.PictureCount" "a run stopped on purpose fails for its tail" \
        's/return !stopped && taken < listed;/return taken < listed;/'
    mutant tail-off-by-one $C "$logic|^check\\.Verdicts\\.PictureCount" "one missing picture is let go" \
        's/return !stopped && taken < listed;/return !stopped \&\& taken + 1 < listed;/'
    mutant verdict-ignores-mismatches $C "$logic" "differing pictures pass when the count is right" \
        's/if \(mismatches > 0 \|\| check_pictures_short/if (check_pictures_short/'
    mutant picture-size-ignored $C "$logic" "a picture of another size matches" \
        's/if \(want_size != size\)/if (0)/'
    mutant picture-beyond-list-matches $C "$logic" "a picture beyond the list matches" \
        's/if \(index >= listed\)\n(\s*)return "a picture more than expected";/if (index >= listed)\n$1return NULL;/'
    mutant verdict-call-drops-tail check/session/check_session_verdict.cpp "^check\\.Verdicts\\.PictureCount" \
        "the session's verdict forgets the missing tail" \
        's/check_pictures_verdict\(s->stopped, e->count/check_pictures_verdict(1, e->count/'

    mutant merge-trusts-stored-code check/run/check_merge_run.cpp "$merge" "a merged stream keeps its stored code" \
        's/r->code = check_exit_of_stream\(r->verdict, r->code\);/(void)0;/'
    mutant merge-missing-shard-passes check/stored/check_merge.cpp "$merge" "a place no file fills passes" \
        's/(r->verdict = CHECK_VERDICT_)ERROR;(\s*r->code = CHECK_EXIT_)FAULT;/$1PASS;$2OK;/'
    mutant merge-missing-shard-skipped check/stored/check_merge.cpp "$merge" "a place no file fills is skipped" \
        's/(r->verdict = CHECK_VERDICT_)ERROR;(\s*r->code = CHECK_EXIT_)FAULT;/$1SKIP;$2OK;/'
    mutant merge-last-stream-wins check/run/check_merge_run.cpp "$merge" "the merged run's code is its last stream's" \
        's/code = check_worse\(code, check_stream_done\(st, i, r->code\)\);/code = check_stream_done(st, i, r->code);/'
    mutant merge-other-run-sizes check/stored/check_merge.cpp "$merge" "parts of runs of other sizes are merged" \
        's/if \(f > 0 && run->head\.whole_count != \*total\)/if (0)/'
    mutant merge-without-details check/stored/check_merge.cpp "$merge" "a file without detail lines is merged" \
        's/if \(!run->detailed && run->stream_count > 0\)/if (0)/'
    mutant compare-verdict-change-ignored check/stored/check_save_compare.cpp "$merge" \
        "--compare-run overlooks a verdict that changed" \
        's/return was->verdict != now->verdict;/return 0;/'
    mutant compare-header-ignored check/stored/check_save_compare.cpp "$logic" "a picture's new FrameHeader is no change" \
        's/if \(f\.was != f\.now\)/if (0)/'
    mutant compare-bitmap-ignored check/stored/check_save_compare.cpp "$logic" "a picture's new bitmap is no change" \
        's/if \(strcmp\(was->bgr_md5, now->bgr_md5\) != 0\)/if (0)/'
    mutant compare-count-ignored check/stored/check_save_compare.cpp "$logic" "a picture more or fewer is no change" \
        's/if \(was->picture_count != now->picture_count\) \{/if (0) {/'
    mutant compare-changed-pass-stays-pass check/stored/check_save_compare.cpp "^check\\.CheckSave\\." \
        "a passed stream whose pictures changed is still a pass" \
        's/if \(now->verdict == CHECK_VERDICT_PASS\) \{/if (0) {/'
    mutant unchecked-counts-as-checked check/model/check_result.cpp "$merge" "a stream not checked counts as checked" \
        's/return verdict != CHECK_VERDICT_SKIP && verdict != CHECK_VERDICT_UNCHECKED;/return verdict != CHECK_VERDICT_SKIP;/'
    mutant skip-counts-as-checked check/model/check_result.cpp "$merge" "a skipped stream counts as checked" \
        's/return verdict != CHECK_VERDICT_SKIP && verdict != CHECK_VERDICT_UNCHECKED;/return verdict != CHECK_VERDICT_UNCHECKED;/'
    mutant junit-unchecked-not-skipped check/report/check_junit.cpp "$merge" "JUnit leaves a stream not checked out of its skipped count" \
        's/c\.skipped \+= v == CHECK_VERDICT_SKIP \|\| v == CHECK_VERDICT_UNCHECKED;/c.skipped += v == CHECK_VERDICT_SKIP;/'
    mutant junit-timeout-no-error check/report/check_junit.cpp "$merge" "JUnit leaves a time-out out of its errors" \
        's/c\.errors \+= v == CHECK_VERDICT_ERROR \|\| v == CHECK_VERDICT_TIMEOUT;/c.errors += v == CHECK_VERDICT_ERROR;/'
    mutant nothing-checked-passes check/run/check_run.cpp "$merge" "a run that checked nothing passes" \
        's/written == CHECK_EXIT_OK && check_nothing_checked\(&st->run\)/written == CHECK_EXIT_OK \&\& 0/'
    mutant skip-fails-serial-run check/run/check_item.cpp "^check\\.Verdicts\\.NothingChecked" \
        "a skipped stream of a serial run fails it" \
        's/(check_save_and_drop_pictures\(st, i\);\n\s*return) CHECK_EXIT_OK;/$1 code;/'
    mutant saved-unknown-verdict-passes check/stored/check_save_line.cpp "$merge" \
        "a saved verdict word of no version reads as a pass" \
        's/r->verdict = CHECK_VERDICT_ERROR;/r->verdict = CHECK_VERDICT_PASS;/'
    mutant saved-seconds-nan check/stored/check_save_detail.cpp "$merge" "a saved stream's seconds may be nan" \
        's/!isfinite\(seconds\) \|\|//'
    mutant saved-unwritten-read-as-none check/stored/check_save_detail.cpp "$merge" \
        "a saved stream's --png pictures not written are read as none" \
        's/r->unwritten = unwritten;/r->unwritten = 0;/'
    mutant saved-unwritten-not-written check/stored/check_save_detail.cpp "^check\\.CheckFiles\\.PictureNotWritten" \
        "--save leaves out the --png pictures not written" \
        's/r->expectation \? r->expectation : "none", r->unwritten\);/r->expectation ? r->expectation : "none", 0u);/'

    R=check/run/check_run.cpp
    mutant report-failure-under-fault $R "$merge" "a report not written yields to a failed stream" \
        's/return check_worse\(code, written\);/return code == CHECK_EXIT_OK ? written : code;/'
    mutant gates-run-code-dropped $R "$merge" "--compare-run's changes and regressions are left out of the code" \
        's/code = check_gates_run_code\(&st->gates, code, st->changed\);//'
    mutant serial-last-stream-wins $R "^check\\.CheckTest\\.OneFailedStreamAmongOthers" \
        "a serial run's code is its last stream's" \
        's/result = check_worse\(result, code\);/result = code;/'
    mutant unwritten-left-out-of-run $R "^check\\.CheckFiles\\.PictureNotWritten" \
        "a --png picture not written leaves the serial run's code as it was" \
        's/code = check_exit_with_unwritten\(code, &st->run\);//'
    mutant png-failure-blames-the-stream check/run/check_item.cpp "^check\\.CheckFiles\\.PictureNotWritten" \
        "a --png picture not written is its stream's error" \
        's/place->r->unwritten\+\+;/place->r->verdict = CHECK_VERDICT_ERROR;/'
    mutant jobs-unwritten-counted-twice check/run/check_parallel.cpp "^check\\.CheckFiles\\.PictureNotWritten" \
        "-j adds the worker's count of pictures not written to the one its result file holds" \
        's/r->unwritten = before \+ unwritten;/r->unwritten += unwritten;/'
    mutant jobs-retry-forgets-unwritten check/run/check_parallel.cpp "^check\\.CheckFiles\\.PicturesNotWritten" \
        "-j forgets the pictures an earlier run of a retried item could not write" \
        's/r->unwritten = before \+ unwritten;/r->unwritten = unwritten;/'
    mutant jobs-worker-retries-too check/run/check_item.cpp "^check\\.CheckFiles\\.PicturesNotWritten" \
        "a -j worker runs a timed-out item again besides its parent" \
        's/st->o->worker \? 0 : st->o->retries;/st->o->retries;/'
    mutant jobs-worker-counts-earlier-runs check/run/check_worker.cpp "^check\\.CheckFiles\\.PicturesNotWritten" \
        "a -j worker's count of pictures not written includes an earlier run of the item" \
        's/st->run\.streams\[item\]\.unwritten = 0;\n//'
    mutant jobs-worker-drops-unwritten check/run/check_worker.cpp "^check\\.CheckFiles\\.PictureNotWritten" \
        "a -j worker does not tell its parent of a --png picture not written" \
        's/check_worker_err_bytes\(\), st->run\.streams\[item\]\.unwritten\);/check_worker_err_bytes(), 0u);/'
    mutant quiet-hides-now-passing check/run/check_item.cpp "$merge" "--quiet hides a listed stream that now passes" \
        's/ \|\| r->gate == CHECK_GATE_NOW_PASSING\)/)/'
    mutant junit-counts-let-through-as-failure check/report/check_junit.cpp "$merge" \
        "JUnit counts a failure a gate let through" \
        's/if \(junit_let_through\(st\)\) \{\n\s*c\.skipped\+\+;\n\s*continue;\n\s*\}//'

    L=check/run/check_plan.cpp
    mutant list-missing-exits-zero $L "^check\\.Scale\\.SelectionOptions" "--list with a missing input exits 0" \
        's/return missing \? CHECK_EXIT_USAGE : CHECK_EXIT_OK;/return CHECK_EXIT_OK;/'
    mutant list-missing-counts-as-run $L "^check\\.Scale\\.SelectionOptions" "--list counts a missing input as one to run" \
        's/to_run \+= !skip && !gone;/to_run += !skip;/'
    W=check/expect/check_locate.cpp
    mutant locate-second-run-trusted $W "^check\\.Verdicts\\.OutputThatDiffers" \
        "a second whole run that differs from the first is not said" 's/\*differs = 1;/*differs = 0;/'
    mutant locate-third-run-trusted $W "^check\\.Verdicts\\.OutputThatDiffers" \
        "a run up to the located picture that differs from the first is not said" \
        's/if \(ran && locate_runs_differ\(r, tmp, j\)\)/if (0 \&\& ran)/'
    mutant client-mark-ignored check/session/check_session_claim.cpp \
        "^app\\.StartupTest\\.HoldsItsPresence" "a run goes ahead beside a connected client" \
        's/code = check_claim_no_client\(\);/code = CHECK_EXIT_OK;/'
    X=check/protocol/proto_table.cpp
    mutant protocol-no-server-passes $X "^protocol\\.ProtocolExit" \
        "--protocol without any server ends with its cases' code" 's/if \(cases > 0 && reached == 0\)/if (0)/'
    mutant protocol-undecided-passes $X "^protocol\\.ProtocolExit" \
        "--protocol with no case decided is a pass" 's/worst == CHECK_EXIT_OK && decided == 0/0/'
    mutant protocol-report-failure-under-fault check/run/check_protocol.cpp \
        "^protocol\\.ProtocolCommandLine\\.AReportNotWritten" "--protocol's report not written yields to a failed case" \
        's/code = check_worse\(code, check_outputs_write\(&outs, &run\)\);/code = code == CHECK_EXIT_OK ? check_outputs_write(\&outs, \&run) : code;/'
    J=check/run/check_parallel.cpp
    mutant jobs-stalled-worker-blames-server $J "^check\\.Processes\\.StoppedOrCrashed" \
        "a -j worker that gave no answer is the server's time-out" \
        's/(was killed; the job.s server is started again",\n(?:[^\n]*\n)*?\s*)return CHECK_EXIT_INTERNAL;/$1return CHECK_EXIT_TIMEOUT;/'
    mutant jobs-crashed-worker-blames-server $J "^check\\.Processes\\.StoppedOrCrashed" \
        "a -j worker that crashed is the server's broken link" \
        's/(worker_pid, how\);\n\s*)return CHECK_EXIT_INTERNAL;/$1return CHECK_EXIT_BROKEN;/'
    mutant jobs-worker-ignores-mark check/run/check_run.cpp "^check\\.CheckTest\\.SecondRunInTheSameSession" \
        "a -j worker goes ahead in a session another run holds" \
        's/int code = st->o->probe_only \? CHECK_EXIT_OK : check_session_claim\(\);/int code = st->o->probe_only || st->o->worker ? CHECK_EXIT_OK : check_session_claim();/'
    mutant jobs-taken-sessions-no-server $J "^check\\.CheckTest\\.SecondRunInTheSameSession" \
        "every job's session taken by another run ends the -j run as no server" \
        's/return CHECK_EXIT_DISTURBED;\n\}/return CHECK_EXIT_NO_SERVER;\n}/'
    mutant jobs-sessions-repeated $J "^check\\.Scale\\.ServerThatNeverStarts" "--sessions may name a session twice" \
        's/if \(check_par_sessions_apart\(o->sessions, why, why_size\) != 0\)\n\s*return -1;//'
}

usage() {
    sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'
}

main() {
    for arg in "$@"; do
        case "$arg" in
        --help) usage; exit 0 ;;
        --list) list_only=1 ;;
        --work=*) work=${arg#--work=} ;;
        --jobs=*) jobs=${arg#--jobs=} ;;
        -*) echo "mutate.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
        *) chosen+=("$arg") ;;
        esac
    done
    case "$jobs" in '' | *[!0-9]* | 0) echo "mutate.sh: --jobs wants a number above 0" >&2; exit 2 ;; esac

    if [ "$list_only" = 1 ]; then
        for i in "${!names[@]}"; do
            printf '%-44s %-36s %s\n' "${names[$i]}" "${files[$i]}" "${whats[$i]}"
        done
        exit 0
    fi

    # Which mutants run: all, or those named.
    picked=()
    if [ ${#chosen[@]} -eq 0 ]; then
        picked=("${!names[@]}")
    else
        for want in "${chosen[@]}"; do
            found=""
            for i in "${!names[@]}"; do
                [ "${names[$i]}" = "$want" ] && found=$i
            done
            if [ -z "$found" ]; then
                echo "mutate.sh: no mutant named $want (--list shows them)" >&2
                exit 2
            fi
            picked+=("$found")
        done
    fi

    # The copy: a folder of its own, removed at the end unless --work named it.
    if [ -z "$work" ]; then
        work=$(mktemp -d "${TMPDIR:-/tmp}/zendral-mutate.XXXXXX") || exit 2
        trap 'rm -rf "$work"' EXIT
    else
        mkdir -p "$work" || exit 2
        work=$(cd "$work" && pwd)
    fi
    case "$work/" in
    "$src"/*) echo "mutate.sh: --work must lie outside the tree ($src)" >&2; exit 2 ;;
    esac
    copy="$work/src" build="$work/build" log="$work/log"
    # The copy follows the tree: a file the tree no longer has goes, a file
    # whose bytes differ is copied in with a new time (so the build sees it
    # changed even when it is older than the copy's last build), the rest
    # is left alone (and is not built again).
    echo "== mutate: copying the tree into $copy"
    incoming="$work/incoming"
    rm -rf "$incoming"
    mkdir -p "$incoming" "$copy"
    (cd "$src" && git ls-files -co --exclude-standard -z |
        tar --null --ignore-failed-read -T - -cf - 2>"$work/copy.log") |
        tar -C "$incoming" -xf - || exit 2
    (cd "$copy" && find . -type f) | while IFS= read -r f; do
        [ -e "$incoming/$f" ] || rm -f "$copy/$f"
    done
    (cd "$incoming" && find . -type f) | while IFS= read -r f; do
        if ! cmp -s "$incoming/$f" "$copy/$f"; then
            mkdir -p "$(dirname "$copy/$f")" && cp "$incoming/$f" "$copy/$f" || exit 2
        fi
    done || exit 2

    targets=(zendral-check check_verdict_logic_tests check_tool_tests check_save_tests app_tests
        protocol_unit_tests protocol_tests)
    build_copy() {
        cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$log" 2>&1
    }
    echo "== mutate: building the copy in $build"
    if ! cmake -S "$copy" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENDRAL_BUILD_TESTS=ON \
        -DZENDRAL_BUILD_BENCH=OFF -DZENDRAL_WERROR=OFF >"$log" 2>&1 || ! build_copy; then
        tail -40 "$log"
        echo "mutate.sh: the copy does not build" >&2
        exit 2
    fi

    # The tests the picked mutants run must pass without a mutant.
    pattern=""
    for i in "${picked[@]}"; do
        pattern="${pattern:+$pattern|}${tests[$i]}"
    done
    echo "== mutate: the tests without a mutant"
    if ! ctest --test-dir "$build" -R "$pattern" -j "$jobs" --timeout 300 >"$log" 2>&1; then
        grep -E "Failed|\*\*\*" "$log" | head -20
        echo "mutate.sh: the tests fail without a mutant; mend them first" >&2
        exit 2
    fi

    caught=0 survived=0 stale=0
    for i in "${picked[@]}"; do
        file="$copy/${files[$i]}"
        if [ ! -f "$file" ]; then
            echo "stale     ${names[$i]}: there is no ${files[$i]} any more"
            stale=$((stale + 1))
            continue
        fi
        cp "$file" "$work/original"
        perl -0pi -e "${edits[$i]}" "$file"
        if cmp -s "$file" "$work/original"; then
            echo "stale     ${names[$i]}: its text is not in ${files[$i]} any more"
            stale=$((stale + 1))
            continue
        fi
        if ! build_copy; then
            cp "$work/original" "$file"
            echo "stale     ${names[$i]}: it does not build"
            grep -m3 "error" "$log"
            stale=$((stale + 1))
            continue
        fi
        if ctest --test-dir "$build" -R "${tests[$i]}" -j "$jobs" --timeout 300 >"$log" 2>&1; then
            echo "SURVIVED  ${names[$i]} (${files[$i]}): ${whats[$i]}"
            survived=$((survived + 1))
        else
            failed=$(grep -cE '\*\*\*(Failed|Timeout|Exception)' "$log")
            echo "caught    ${names[$i]}: $failed test(s) failed"
            caught=$((caught + 1))
        fi
        # Touched again so that the next build sees the file as changed.
        cp "$work/original" "$file"
        touch "$file"
    done
    build_copy || true
    echo "== mutate: $caught caught, $survived survived, $stale stale, of ${#picked[@]}"
    [ "$stale" -gt 0 ] && exit 2
    [ "$survived" -gt 0 ] && exit 1
    exit 0
}

define_mutants
main "$@"

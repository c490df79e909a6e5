// zendral-check: the command line.
#include "check/check_args.h"

#include "cli/cli_number.h"
#include "cli/cli_options.h"
#include "wire/shared_block.h"
#include "wire/stream_kinds.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// Turns the command line into a filled CheckOptions. check_parse_args sets the defaults and
// allocates the lists, then cli_parse walks the kOptions table, which writes simple members
// directly and sends lists, ranges and pairs through the handlers here. Operands are collected
// unjudged, because the mode and --kind may come after them; only when parsing is over are derived
// values filled in, combinations checked and each stream given its kind. The handlers and checks
// print their own message on stderr and return nonzero, which ends as CHECK_ARGS_REFUSED. The
// lists belong to the options until check_options_free; the strings in them do not.
uint32_t check_kind_of_path(const char *path) {
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    // A dot before the last separator belongs to a folder: "v1.2/clip" has no extension, while
    // "v1.2/clip.264" gives "264". Both separators count on every platform.
    if (!dot || (slash && slash > dot) || (backslash && backslash > dot))
        return CHECK_KIND_NONE;
    // The lookup takes the extension without its dot. A result of STREAM_KIND_COUNT or more means
    // no match and becomes CHECK_KIND_NONE, the one value the callers test for.
    const uint32_t kind = wire_kind_of_extension(dot + 1);
    return kind < STREAM_KIND_COUNT ? kind : CHECK_KIND_NONE;
}

// Joins the extensions of all kinds into one line for the error message, with a space before each
// but the first. The size must be at least 1, since the terminator is written before any check.
// `used` adds up the lengths snprintf wanted: ".264" makes it 4, and a following " .h264" makes it
// 10. Once it reaches size the text is cut but still terminated, and the test in the inner loop
// stops further writes, so that size - used cannot wrap.
void check_kind_extensions(char *out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (const WireStreamKind &k : WireStreamKinds)
        for (size_t i = 0; k.extensions[i] && used < size; i++)
            used += (size_t)snprintf(out + used, size - used, "%s.%s", used ? " " : "",
                                     k.extensions[i]);
}

static const char kProgram[] = "zendral-check";

// Handler of --kind: the word must be one the wire table knows. The member is written only on a
// match, so a refused word leaves CHECK_KIND_NONE in place.
static int check_kind_arg(const CliOption *option, const char *text, void *target) {
    (void)option;
    const uint32_t kind = wire_kind_of_word(text);
    if (kind < STREAM_KIND_COUNT) {
        ((CheckOptions *)target)->kind = kind;
        return 0;
    }
    fprintf(stderr, "%s: --kind takes avc, vc1, mpeg1 or mpeg2, not %s\n", kProgram, text);
    return -1;
}

// Handler of --png: splits the text at its commas and appends each number to png_index. "0,5,12"
// takes three turns and stores 0, 5 and 12; the last item is the one with no comma after it. Items
// before a bad one stay stored, but the -1 refuses the option.
static int check_png_list(const CliOption *option, const char *text, void *target) {
    CheckOptions *o = (CheckOptions *)target;
    for (const char *item = text;; item++) {
        const char *comma = strchr(item, ',');
        char number[24];
        size_t n = comma ? (size_t)(comma - item) : strlen(item);
        uint64_t index = 0;
        // Tested before the item is read, so a full array is never written past its end; exactly
        // CHECK_MAX_PNG pictures are still accepted.
        if (o->png_count == CHECK_MAX_PNG) {
            fprintf(stderr, "%s: --png takes at most %u pictures\n", kProgram, CHECK_MAX_PNG);
            return -1;
        }
        // A longer item is no number in range; it is still named in full.
        snprintf(number, sizeof number, "%.*s", (int)(n < sizeof number ? n : sizeof number - 1),
                 item);
        // The buffer holds 23 characters and the terminator. A longer item was cut by the copy
        // above, so it must be refused here: its first 23 characters could otherwise be read as a
        // number the user did not give.
        if (n >= sizeof number) {
            fprintf(stderr, "%s: bad number for --png: %.*s\n", kProgram, (int)n, item);
            return -1;
        }
        // The bounds come from the option's row in the table, whose maximum is CHECK_PICTURE_MAX,
        // so the cast to 32 bits below loses nothing.
        if (cli_parse_number(kProgram, option->name, number, option->min, option->max, &index) != 0)
            return -1;
        o->png_index[o->png_count++] = (uint32_t)index;
        if (!comma)
            return 0;
        // Points at the comma itself; the loop's item++ then steps to the character after it.
        item = comma;
    }
}

// Handler of --idle-timeout. It is not a plain NUMBER row because the run must know whether the
// option was given at all: the default of 2000 ms alone could not tell that from a user who asked
// for 2000.
static int check_idle_timeout(const CliOption *option, const char *text, void *target) {
    CheckOptions *o = (CheckOptions *)target;
    o->idle_timeout_given = 1;
    return cli_take_number(kProgram, option, text, &o->idle_timeout_ms);
}

// --fluster-suite, --vector and --skip-vector: each adds to its list (room
// for every argument was made before the parse).
static int check_list_item(const CliOption *option, const char *text, void *target) {
    // The text pointer is stored, not copied, so the argument strings must outlive the options.
    CheckOptions *o = (CheckOptions *)target;
    // The option's name picks the list, and the last branch takes every other name. A new option
    // that shares this handler needs a branch of its own, or its values end up among the skip
    // patterns.
    if (strcmp(option->name, "--fluster-suite") == 0)
        o->suite_paths[o->suite_count++] = text;
    else if (strcmp(option->name, "--vector") == 0)
        o->vector_globs[o->vector_glob_count++] = text;
    else
        o->skip_globs[o->skip_glob_count++] = text;
    return 0;
}

// --shard K/N, 1 <= K <= N.
static int check_shard_arg(const CliOption *option, const char *text, void *target) {
    CheckOptions *o = (CheckOptions *)target;
    unsigned k = 0, n = 0;
    char end = 0;
    // The %c catches trailing text: "2/8" converts two fields and passes, "2/8x" converts three
    // and "2" only one, so both are refused. With n at least 1 and k from 1 to n, a shard_index of
    // 0 is left to mean the whole run.
    if (sscanf(text, "%u/%u%c", &k, &n, &end) != 2 || n == 0 || k == 0 || k > n ||
        n > option->max) {
        fprintf(stderr, "%s: --shard takes K/N with 1 <= K <= N <= %u, not %s\n", kProgram,
                (unsigned)option->max, text);
        return -1;
    }
    // Kept counting from 1, as typed. For "2/8" the items numbered 1, 9, 17 and so on are this
    // shard's, since i mod 8 + 1 is 2 for them.
    o->shard_index = k;
    o->shard_count = n;
    return 0;
}

// Handler of --vector-timeout: the option is in seconds, the member in milliseconds.
static int check_vector_timeout(const CliOption *option, const char *text, void *target) {
    CheckOptions *o = (CheckOptions *)target;
    uint32_t seconds = 0;
    if (cli_take_number(kProgram, option, text, &seconds) != 0)
        return -1;
    // The table's limit of 86400 seconds gives 86,400,000 ms, which fits in 32 bits. A limit above
    // 4,294,967 seconds would make this product wrap.
    o->vector_timeout_ms = seconds * 1000u;
    return 0;
}

// Called for each operand. Only the text is kept, under `path`, though with --protocol it is a
// case name and with --merge a saved run. The kind waits for check_stream_kinds, because --kind
// may follow the stream on the command line.
static int check_stream_operand(const char *arg, void *target) {
    CheckOptions *o = (CheckOptions *)target;
    o->streams[o->stream_count++].path = arg;
    return 0;
}

// These macros fill the middle fields of a CliOption row by position, so a change in the order of
// that struct's fields has to be followed in each of them.
#define AT(member) CLI_AT(CheckOptions, member)
#define SIZE(member) CLI_SIZE(CheckOptions, member)
// Stops before the argument's name and the default, so a row goes on with those two, then the help
// text and the handler. TEXT, CUSTOM and LIST stop at the same place.
#define NUMBER(member, lo, hi) CLI_NUMBER, 0, AT(member), SIZE(member), lo, hi
// Also fills the argument's name and the default with NULL, as a flag has neither. The help text
// therefore follows FLAG directly in a row, and likewise after ANSWER.
#define FLAG(member) CLI_FLAG, 0, AT(member), 0, 0, 0, NULL, NULL
#define ANSWER(kind) kind, 0, 0, 0, 0, 0, NULL, NULL
#define TEXT(member) CLI_TEXT, 0, AT(member), 0, 0, 0
// Names no member: the row's handler gets the whole CheckOptions and stores the value itself. The
// size is that of the uint32_t which the handlers using cli_take_number pass to it; lo and hi
// reach a handler as option->min and option->max.
#define CUSTOM(lo, hi) CLI_CUSTOM, 0, 0, sizeof(uint32_t), lo, hi
#define LIST CLI_CUSTOM, CLI_REPEATABLE, 0, 0, 0, 0

// The highest picture number or count: one below "none" (0xFFFFFFFF).
#define CHECK_PICTURE_MAX 0xFFFFFFFEu
// The longest time-out, in milliseconds (an hour).
#define CHECK_TIMEOUT_MAX 3600000u

// One row per option: long name, second name, the macro's fields, argument name, default as text,
// help and handler. Rows with a member are stored from the table alone; rows with a handler go
// through one of the functions above. The default shown for --vector-timeout, 600 seconds, has to
// agree with CHECK_VECTOR_TIMEOUT_MS, which check_defaults sets in milliseconds.
static const CliOption kOptions[] = {
    {"--kind", NULL, CUSTOM(0, 0), "K", NULL,
     "avc, vc1, mpeg1 or mpeg2 for every stream; else by the extension: .264 .h264 .avc .26l "
     ".jsv H.264, .vc1 VC-1, .mp1 .m1v MPEG-1, .mp2 .m2v .mpv MPEG-2 (any case)",
     check_kind_arg},
    {"--compare", NULL, TEXT(compare_path), "FILE", NULL,
     "ffmpeg framemd5 output of the stream (one stream only); else STREAM.framemd5 beside the "
     "stream, if there is one",
     NULL},
    {"--no-compare", NULL, FLAG(no_compare),
     "no expectation: list the pictures, pass if the run ends cleanly", NULL},
    {"--reference", NULL, FLAG(reference),
     "expect libavcodec's decoding of the stream (Linux only)", NULL},
    {"--fluster-suite", NULL, LIST, "FILE", NULL,
     "run the vectors of a Fluster test-suite JSON file; again for more suites, after the "
     "streams of the command line",
     check_list_item},
    {"--resources", NULL, TEXT(resources_dir), "DIR", NULL,
     "where the suite's vectors are: DIR/<suite>/<vector>/<input> (default, or when not there: "
     "beside the JSON file)",
     NULL},
    {"--junit", NULL, TEXT(junit_path), "FILE", NULL,
     "write a JUnit XML report to FILE (- for standard output)", NULL},
    {"--summary", NULL, TEXT(summary_path), "FILE.md", NULL,
     "write a Markdown table of the run (- for standard output)", NULL},
    {"--html", NULL, TEXT(html_dir), "DIR", NULL,
     "write an HTML report: DIR/index.html and its pictures", NULL},
    {"--save", NULL, TEXT(save_path), "FILE", NULL,
     "write every picture's result to FILE (- for standard output)", NULL},
    {"--compare-run", NULL, TEXT(compare_run_path), "FILE", NULL,
     "compare this run with one written by --save; names each change", NULL},
    {"--regressions-only", NULL, FLAG(regressions_only),
     "with --compare-run: fail only for a stream that got worse than in the saved run", NULL},
    {"--known-failures", NULL, TEXT(known_failures_path), "FILE", NULL,
     "names (one a line, # comments) whose failure does not fail the run; one that passes is "
     "\"now passing\"",
     NULL},
    {"--probe", NULL, FLAG(probe_only), "check the server's block and events, then end", NULL},
    {"--protocol", NULL, FLAG(protocol),
     "run the server-conformance battery (operands: cases such as reset/2, or sections such as "
     "reset; none: every case); with --list print the cases, no server needed",
     NULL},
    {"--strict", NULL, FLAG(strict),
     "with --protocol: also the strict cases (exact timing, where servers may reasonably differ)",
     NULL},
    {"--pictures", NULL, FLAG(list_pictures),
     "one line per picture also with several streams (the default for one stream)", NULL},
    {"--png", NULL, CUSTOM(0, CHECK_PICTURE_MAX), "N[,N...]", NULL,
     "write these pictures (0 = first) as PNG files", check_png_list},
    {"--png-dir", NULL, TEXT(png_dir), "DIR", ".",
     "where the PNG files go (a folder that is there): DIR/picture-000000.png, with several "
     "streams DIR/<stream>-picture-000000.png",
     NULL},
    {"--idle-timeout", NULL, CUSTOM(1, CHECK_TIMEOUT_MAX), "MS", NULL,
     "for a server that answers EndOfStream before its last picture: after that answer, a "
     "request left unanswered this long ends the stream (without it the stream ends at "
     "EndOfStream's answer)",
     check_idle_timeout},
    {"--timeout", NULL, NUMBER(timeout_ms, 1, CHECK_TIMEOUT_MAX), "MS", "20000",
     "no picture, or no QorDone for a unit, this long while the stream is fed is a time-out", NULL},
    {"--stop-after", NULL, NUMBER(stop_after, 1, CHECK_PICTURE_MAX), "N", NULL,
     "take N pictures, then stop the session and ask the server to reset, as the client's "
     "Reset does",
     NULL},
    {"--max-pictures", NULL, NUMBER(max_pictures, 0, CHECK_PICTURE_MAX), "N", "1000000",
     "more than N pictures is a fault: the server does not end the stream", NULL},
    {"--quiet", NULL, FLAG(quiet),
     "no picture lines, and only the streams that did not pass, then the summary", NULL},
    {"--vector", NULL, LIST, "GLOB", NULL,
     "run only the streams and vectors whose name matches (* ? [...]); again for more",
     check_list_item},
    {"--skip-vector", NULL, LIST, "GLOB", NULL,
     "skip the streams and vectors whose name matches, with the pattern as the reason; again "
     "for more",
     check_list_item},
    {"--list", NULL, FLAG(list_only),
     "list the streams and vectors of the run: run, skip or missing, kind, expectation, name "
     "and why one does not run; no server is needed; exit 2 when an input is missing",
     NULL},
    {"--fail-fast", NULL, FLAG(fail_fast),
     "the first stream that does not pass ends the run; the rest are reported as not run", NULL},
    {"--shard", NULL, CUSTOM(1, CHECK_MAX_SHARDS), "K/N", NULL,
     "run the K-th of N parts of the run: stream or vector i (0 first, after --vector) runs in "
     "shard i mod N + 1; save each with --save and join them with --merge",
     check_shard_arg},
    {"--merge", NULL, FLAG(merge),
     "the operands are runs written by --save (a suite's shards, from any machines): report "
     "them as the one run, with its reports and its exit status; no server is needed",
     NULL},
    {"-j", "--jobs", NUMBER(jobs, 1, CHECK_MAX_JOBS), "N", NULL,
     "run N streams at once, each on a server of its own (--server-cmd or --sessions), the "
     "costliest first, the jobs of the cheaper ones at a lower priority while the longest run; "
     "the output stays in the run's order (default 1, with --sessions one per session)",
     NULL},
    {"--server-cmd", NULL, TEXT(server_cmd), "\"CMD ARGS\"", NULL,
     "start this server once per job, each in a KOBJ_SESSION of its own, and stop it at the "
     "end (SIGTERM, then wait; on Windows TerminateProcess); split at spaces, no shell. A server "
     "that ends is started again",
     NULL},
    {"--sessions", NULL, TEXT(sessions), "A,B,...", NULL,
     "use servers already running in these KOBJ_SESSIONs, one job each (-j defaults to their "
     "number)",
     NULL},
    {"--vector-timeout", NULL, CUSTOM(1, 86400), "S", "600",
     "a stream that runs longer than S seconds is a time-out (beside --timeout, which catches "
     "a stall)",
     check_vector_timeout},
    {"--retries", NULL, NUMBER(retries, 0, 100), "N", "0",
     "run a stream that timed out or whose server ended up to N more times; a mismatch is never "
     "run again, and every report says when a stream was run more than once",
     NULL},
    // -j's own: not in the help, where no user would give it.
    {"--worker", NULL, CLI_FLAG, CLI_HIDDEN, AT(worker), 0, 0, 0, NULL, NULL,
     "(for -j's own use) run the items whose numbers come on stdin", NULL},
    // --protocol's other client: started and killed by the battery itself.
    {"--protocol-client", NULL, CLI_TEXT, CLI_HIDDEN, AT(protocol_client), 0, 0, 0, "ROLE", NULL,
     "(for --protocol's own use) run as the battery's other client", NULL},
    {"--help", "-h", ANSWER(CLI_HELP), "print this help and exit", NULL},
    {"--version", NULL, ANSWER(CLI_VERSION), "print the version and exit", NULL},
};

// Binds the option table, the operand handler and the help texts for cli_parse. The usage forms
// are separated by newlines, and the exit statuses are plain text, so a change to the codes must
// be made here by hand as well.
const CliProgram check_cli = {
    kProgram,
    "[OPTION]... STREAM...\n[OPTION]... --fluster-suite FILE.json [--resources DIR]\n"
    "[OPTION]... -j N --server-cmd \"CMD ARGS\" STREAM...\n"
    "[OPTION]... --merge RUN...\n--probe",
    "Runs each stream as a session of its own, in order, against the running decoding server "
    "(same KOBJ_SESSION), steps through every picture and compares it with the stream's "
    "expectation.",
    kOptions,
    sizeof kOptions / sizeof kOptions[0],
    "Exit status:\n"
    "  0  every stream passed\n"
    "  1  a stream failed\n"
    "  2  a bad command line, or an unreadable stream, expectation, suite or report\n"
    "     file\n"
    "  3  no server\n"
    "  4  a time-out: the server stopped answering\n"
    "  5  another client used the server during the run, or another run holds\n"
    "     the object session\n"
    "  6  the link to the server broke: a cut object, or the server has gone\n"
    "  7  nothing was checked: every stream skipped or not compared, none failed\n"
    "  130  -j's run was interrupted (SIGINT, SIGTERM, SIGHUP); servers stopped\n",
    check_stream_operand,
};
// Gives every stream its kind: --kind, else the extension. Names the first
// stream whose kind cannot be told.
static int check_stream_kinds(CheckOptions *o) {
    // Covers only the operands of the command line. With a suite and no operands the loop has
    // nothing to do and the check passes.
    for (uint32_t i = 0; i < o->stream_count; i++) {
        CheckStreamArg *s = &o->streams[i];
        // --kind wins even over an extension that is known: with --kind vc1, "a.264" is taken as
        // VC-1.
        s->kind = o->kind != CHECK_KIND_NONE ? o->kind : check_kind_of_path(s->path);
        if (s->kind == CHECK_KIND_NONE) {
            char extensions[128];
            check_kind_extensions(extensions, sizeof extensions);
            fprintf(stderr,
                    "zendral-check: %s: the stream kind cannot be told from its name; give "
                    "--kind avc|vc1|mpeg1|mpeg2 (or name it %s)\n",
                    s->path, extensions);
            return -1;
        }
    }
    return 0;
}

// The names in --sessions A,B,...
static uint32_t check_session_list_count(const char *list) {
    // One more than the number of commas: "A,B,C" gives 3. Names are not looked at, so an empty
    // one between two commas counts too.
    uint32_t n = 1;
    for (const char *c = list; *c; c++)
        n += *c == ',';
    return n;
}

// The modes that need others or exclude them.
static const char *check_scale_combinations(const CheckOptions *o) {
    // Returns the first reason to refuse, or NULL. It relies on `jobs` being filled in already:
    // without -j or --sessions it is 1, so a plain --merge passes the test for more than one job.
    if (o->merge && (o->suite_path || o->jobs > 1 || o->server_cmd || o->sessions ||
                     o->probe_only || o->list_only))
        return "--merge reads saved runs only: it takes no suite, server, --probe or --list";
    if (o->server_cmd && o->sessions)
        return "--server-cmd and --sessions do not go together";
    if (o->jobs > 1 && !o->server_cmd && !o->sessions)
        return "-j needs --server-cmd or --sessions: one server per job";
    // Fewer jobs than sessions is accepted: -j 1 with "A,B" passes, -j 3 with "A,B" does not.
    if (o->sessions && o->jobs > check_session_list_count(o->sessions))
        return "-j asks for more jobs than --sessions names servers";
    return NULL;
}

// What no single option can say: streams and modes that do not go together.
// --protocol's own: its operands are case names, it takes one server.
static const char *check_protocol_combinations(const CheckOptions *o) {
    // Must come before the return for runs without --protocol, since it is exactly such a run that
    // it refuses.
    if (o->strict && !o->protocol)
        return "--strict goes with --protocol";
    if (!o->protocol)
        return NULL;
    // The job count alone would not catch this: "A,B" with -j 1 has one job but names two
    // sessions. Testing it first also gives "A,B" without -j this message and not the general one
    // below.
    if (o->sessions && strchr(o->sessions, ','))
        return "--protocol runs against one server: --sessions names one session";
    if (o->suite_path || o->merge || o->probe_only || o->jobs > 1 || o->compare_path ||
        o->compare_run_path || o->save_path || o->shard_count || o->reference)
        return "--protocol runs the battery alone: no suite, --merge, --probe, -j, --compare, "
               "--compare-run, --save, --shard or --reference";
    return NULL;
}

// Prints the first combination that does not go together and returns -1, or returns 0. It reads
// suite_path and jobs, so both must be settled before the call.
static int check_combinations(const CheckOptions *o) {
    const char *why = check_scale_combinations(o);
    // The empty branches end the chain early. A reason already found is kept, and the battery's
    // other client skips the remaining tests. With --protocol the next branch stops the chain even
    // when it finds no fault; otherwise a battery run without operands, which means every case,
    // would be refused with "no stream given".
    if (why || o->protocol_client)
        ;
    else if ((why = check_protocol_combinations(o)) != NULL || o->protocol)
        ;
    else if (o->probe_only && (o->stream_count > 0 || o->suite_path))
        why = "--probe takes no streams";
    else if (!o->probe_only && o->stream_count == 0 && !o->suite_path)
        why = "no stream given";
    else if (o->compare_path && (o->stream_count != 1 || o->suite_path))
        why = "--compare takes exactly one stream";
    else if (o->compare_path && (o->no_compare || o->reference))
        why = "--compare goes with neither --no-compare nor --reference";
    else if (o->reference && o->suite_path)
        // A vector's expectation is its whole-output MD5; where it differs,
        // the reference decoder (when built in) locates the picture anyway.
        why = "--reference goes not with --fluster-suite: a vector is checked against the "
              "suite's MD5, and a differing one is compared picture by picture with the "
              "reference decoder where there is one";
    else if (o->regressions_only && !o->compare_run_path)
        why = "--regressions-only goes with --compare-run";
    else if (o->resources_dir && !o->suite_path)
        why = "--resources goes with --fluster-suite";
    if (why)
        fprintf(stderr, "%s: %s; see %s --help\n", kProgram, why, kProgram);
    return why ? -1 : 0;
}

// Sets what the parse may leave untouched. The structure is cleared first, so members without a
// line here start as 0 or NULL.
static void check_defaults(CheckOptions *o, int argc, char **argv) {
    memset(o, 0, sizeof *o);
    o->kind = CHECK_KIND_NONE;
    o->idle_timeout_ms = 2000;
    // Neither on nor off: -1 means not yet decided, and check_parse_args settles it once the
    // number of streams is known.
    o->list_pictures = -1;
    o->vector_timeout_ms = CHECK_VECTOR_TIMEOUT_MS;
    o->argc = argc;
    o->argv = argv;
    // An option or operand takes at least one argument, so argc entries are enough for any of the
    // lists, even if all arguments go to the same one. That is why the handlers append without a
    // bounds check. The extra entry keeps the size above 0, where calloc may return NULL without
    // having failed.
    const size_t n = (size_t)argc + 1;
    o->streams = (CheckStreamArg *)calloc(n, sizeof *o->streams);
    o->suite_paths = (const char **)calloc(n, sizeof *o->suite_paths);
    o->vector_globs = (const char **)calloc(n, sizeof *o->vector_globs);
    o->skip_globs = (const char **)calloc(n, sizeof *o->skip_globs);
}

// Frees the arrays only, not the strings they point to. It also works after a failed allocation,
// since free takes NULL.
void check_options_free(CheckOptions *o) {
    free(o->streams);
    free(o->suite_paths);
    free(o->vector_globs);
    free(o->skip_globs);
    o->streams = NULL;
    // Cleared so that a second call does no harm. The counts keep their values, so the lists must
    // not be walked after this.
    o->suite_paths = o->vector_globs = o->skip_globs = NULL;
}

// The order matters: defaults, parse, derived values, then the checks that read them. Nothing is
// freed here on any result, so the arrays stay in *o for check_options_free, also after
// CHECK_ARGS_DONE and CHECK_ARGS_REFUSED.
CheckArgsResult check_parse_args(int argc, char **argv, CheckOptions *o) {
    check_defaults(o, argc, argv);
    if (!o->streams || !o->suite_paths || !o->vector_globs || !o->skip_globs) {
        fprintf(stderr, "%s: calloc: out of memory\n", kProgram);
        return CHECK_ARGS_REFUSED;
    }
    int rc = cli_parse(&check_cli, argc, argv, o);
    // CLI_DONE means the command line has been answered in full and there is no run to make; any
    // other result but CLI_RUN is a refusal.
    if (rc != CLI_RUN)
        return rc == CLI_DONE ? CHECK_ARGS_DONE : CHECK_ARGS_REFUSED;
    // The first suite under a second name, which the combination checks use as the test for "a
    // suite was given".
    o->suite_path = o->suite_count ? o->suite_paths[0] : NULL;
    // The table accepts no job count below 1, so 0 can only mean that -j was not given.
    // "--sessions A,B,C" then yields 3 jobs, one for each session.
    if (o->jobs == 0)
        o->jobs = o->sessions ? check_session_list_count(o->sessions) : 1;
    // Kinds are worked out only when the operands are streams: a saved run or a case name such as
    // reset/2 has no stream extension and would be refused. The combinations go first, so a
    // command line wrong in both ways is told about its modes.
    if (check_combinations(o) != 0 ||
        (!o->merge && !o->protocol && !o->protocol_client && check_stream_kinds(o) != 0))
        return CHECK_ARGS_REFUSED;
    // Still -1 only when --pictures was not given: one stream and no suite lists its pictures,
    // anything else does not.
    if (o->list_pictures < 0)
        o->list_pictures = o->stream_count == 1 && !o->suite_path;
    // Comes last so that --quiet also wins over --pictures.
    if (o->quiet)
        o->list_pictures = 0;
    return CHECK_ARGS_RUN;
}

// Meant for the results that end the program before a run. CHECK_ARGS_RUN would give the usage
// code too, so callers have to handle it first.
int check_args_exit_code(CheckArgsResult result) {
    return result == CHECK_ARGS_DONE ? CHECK_EXIT_OK : CHECK_EXIT_USAGE;
}

// proto_fault_server: zendral-server's own protocol loop with one of its
// obligations broken on purpose, for the tests of zendral-check --protocol.
// Built with the tests only, never installed.
//
//   proto_fault_server --break=NAME [zendral-server's options]
//   proto_fault_server --break=list     (every NAME with its one line)
//
// Without --break it answers as zendral-server does.
#include "server/options.h"
#include "server/server.h"
#include "server/sources/backend_synth.h"
#include "tests/protocol/fault_breaks.h"
#include "platform/kernel.h"
#include "wire/shared_block.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

// Picks one fault by name and then runs the ordinary server loop with it. The table ties each
// FaultChosen value to its command-line word and one-line title; take_break walks it both to list
// and to look up, and stops at the row whose name is NULL, so that row has to stay last. main
// takes the break option out before server_parse_command_line sees the arguments, applies the few
// breaks that concern the process or its options, sets up signals and the tie to the parent
// process, and ends in server_run.
const FaultBreakName FaultBreakNames[] = {
    {FAULT_SHORT_BLOCK, "short-block", "the block 4096 bytes short"},
    {FAULT_STOP_AUTO_RESET, "stop-auto-reset", "QorStopDecoding made auto-reset"},
    {FAULT_AVAILABLE_MANUAL, "available-manual-reset", "QorAvailable made manual-reset"},
    {FAULT_UNIT_DONE_DROPPED, "unit-done-dropped", "a session's first DecodeUnit never answered"},
    {FAULT_UNIT_DONE_TWICE, "unit-done-twice", "a session's first DecodeUnit answered twice"},
    {FAULT_END_DONE_DROPPED, "end-done-dropped", "EndOfStream never answered"},
    {FAULT_END_DONE_TWICE, "end-done-twice", "EndOfStream answered twice"},
    {FAULT_END_DONE_EARLY, "end-done-early", "EndOfStream answered at once, before its pictures"},
    {FAULT_HELD_DONE_AFTER_ACK, "held-done-after-ack",
     "a held QorDone sent after the reset acknowledgement"},
    {FAULT_HELD_DONE_NEVER, "held-done-never", "a held QorDone never sent"},
    {FAULT_ACK_LATE, "ack-late", "every reset request acknowledged after 3.5 s"},
    {FAULT_ACK_LATE_MID_DECODE, "ack-late-mid-decode",
     "a reset request alone after units acknowledged after 3.5 s"},
    {FAULT_ACK_LATE_HELD, "ack-late-held",
     "a reset request with a QorDone held acknowledged after 3.5 s"},
    {FAULT_ACK_SLOW, "ack-slow", "every reset request acknowledged after 150 ms"},
    {FAULT_STALE_AFTER_RESET, "stale-after-reset-stream",
     "the last picture handed out again first after a ResetStream"},
    {FAULT_STALE_AFTER_STOP, "stale-after-stop",
     "the last picture handed out again first after a reset request alone"},
    {FAULT_EMPTY_UNANSWERED, "empty-session-unanswered",
     "EndOfStream of a session without units never answered"},
    {FAULT_DEAD_REQUEST, "dead-request-answered",
     "a departed client's request answered in the next client's session"},
    {FAULT_LEFT_REQUEST_DROPPED, "left-request-dropped",
     "a request left at a stream's end dropped, also when the same client goes on"},
    {FAULT_ANSWER_KEPT, "answer-not-withdrawn",
     "an answer a departed client never took left standing for the next client"},
    {FAULT_KILLED_STALLS, "killed-client-stalls",
     "after a session abandoned mid-stream the next session gets no picture"},
    {FAULT_ANSWER_TWICE, "answer-twice", "every QorAvailable set a second time 20 ms later"},
    {FAULT_ANSWER_UNASKED, "answer-unasked",
     "a session's first picture handed out without a request"},
    {FAULT_FIELDS_AFTER_ANSWER, "fields-after-answer",
     "the next picture written into the picture fields right after an answer"},
    {FAULT_HEADER_TOO_WIDE, "header-too-wide", "every FrameHeader's Width 16 beyond its Pitch"},
    {FAULT_UNIT_FULL_CRASH, "unit-full-crash", "a unit of UnitArea's full length crashes it"},
    {FAULT_UNIT_LONG_OVERREAD, "unit-long-overread",
     "a UnitLength beyond UnitArea read in full (a crash)"},
    {FAULT_LOSE_H264, "lose-h264", "an H.264 session's second picture dropped"},
    {FAULT_LOSE_MPEG1, "lose-mpeg1", "an MPEG-1 session's second picture dropped"},
    {FAULT_LOSE_MPEG2_PROGRESSIVE, "lose-mpeg2-progressive",
     "an MPEG-2 session's second progressive picture dropped"},
    {FAULT_LOSE_INTERLACED, "lose-interlaced", "a session's second interlaced picture dropped"},
    {FAULT_NONE, NULL, NULL},
};

// Takes --break=NAME out of argv. 0, 1 when --break=list was printed, or
// -1 with a message.
static int take_break(int *argc, char **argv) {
    // sizeof counts the terminating zero, hence the - 1 below: 9 - 1 = 8 characters are compared,
    // and the name starts at argv[i] + 8. A bare --break without the = does not match and goes on
    // to the server's parser.
    static const char kOption[] = "--break=";
    // Starts at 1 to keep the program name. The arguments are compacted in place: kept never
    // passes i, so no unread argument is overwritten. With four entries and the break at index 2,
    // entry 3 moves to 2 and kept ends at 3.
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], kOption, sizeof kOption - 1) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        const char *name = argv[i] + sizeof kOption - 1;
        if (strcmp(name, "list") == 0) {
            // The longest name has 24 characters, so a width of 26 keeps the titles in one column.
            for (const FaultBreakName *b = FaultBreakNames; b->name; b++)
                printf("%-26s %s\n", b->name, b->title);
            return 1;
        }
        const FaultBreakName *b = FaultBreakNames;
        // The NULL test has to come first, since strcmp may not be given the last row's name. An
        // empty NAME matches no row and is refused as unknown.
        while (b->name && strcmp(b->name, name) != 0)
            b++;
        if (b->name == NULL) {
            fprintf(stderr, "proto_fault_server: unknown break %s (--break=list names them)\n",
                    name);
            return -1;
        }
        // The option itself is not copied down. When it is given more than once, the last valid
        // one wins.
        FaultChosen = b->which;
    }
    // Keeps argv ending in NULL, as main received it. With nothing removed, kept equals *argc and
    // this rewrites the NULL already there.
    argv[kept] = NULL;
    *argc = kept;
    return 0;
}

int main(int argc, char **argv) {
    int taken = take_break(&argc, argv);
    // A printed list (1) exits 0, an unknown name (-1) exits 2, the same code as a refused command
    // line.
    if (taken != 0)
        return taken > 0 ? 0 : 2;
    ServerCommandLine line;
    int rc = server_parse_command_line(argc, argv, &line);
    if (rc == SERVER_CLI_HELP)
        return 0;
    if (rc != SERVER_CLI_RUN)
        return 2;
    if (synth_check_geometry((uint32_t)line.width, (uint32_t)line.height, (uint32_t)line.pitch) !=
        0)
        return 2;
    ServerSourceSetup *setup = &line.options.source;
    setup->width = (uint32_t)line.width;
    setup->height = (uint32_t)line.height;
    setup->pitch = (uint32_t)line.pitch;
    setup->interlaced = line.interlaced ? 1 : 0;
    setup->still = line.still ? 1 : 0;
    setup->threads = (uint32_t)line.threads;
    // Done after parsing, so it replaces whatever block size the options held.
    if (FaultChosen == FAULT_SHORT_BLOCK)
        line.options.block_size = SHARED_BLOCK_SIZE - 4096;
    // The crashes are on purpose: no core file of them.
    if (FaultChosen == FAULT_UNIT_FULL_CRASH || FaultChosen == FAULT_UNIT_LONG_OVERREAD)
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Comes before the parent-death request below, so that the SIGTERM it may bring finds its
    // handling in place.
    if (server_catch_stop_signals() != 0) {
        fprintf(stderr, "proto_fault_server: the thread that takes SIGINT and SIGTERM: %s\n",
                plat_last_error());
        return 1;
    }
    plat_keep_freed_memory();
    // A test that ends, however it ends, takes its servers along.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    // A parent that died before the prctl call took effect sends no signal, but the process then
    // has a new parent, so a changed id means it must leave by itself.
    if (getppid() != parent)
        return 1;
    return server_run(&line.options);
}

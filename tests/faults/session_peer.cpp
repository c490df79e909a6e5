// Clients of their own for the session tests, built from link/ (the feeder
// thread) and the platform layer. The object session comes from KOBJ_SESSION.
//
//   session_peer leave PATH KIND
//       feeds PATH and takes no picture; once the server has held back
//       QorDone for a while it ends at once, as a killed client would
//   session_peer take PATH KIND [--close-reset] [--look-ms N]
//       feeds PATH and asks for the session's first picture once its
//       ResetStream was acknowledged; takes every picture, looks at each for
//       N ms (default 30) before it hashes it, and prints "picture I W H MD5"
//       (the NV12 hash of the framemd5 files). It ends after the feeder has
//       ended and no picture came for a second; its last request stays
//       outstanding. With --close-reset it then sends a reset request
//       alone, as the client's window does when it closes
//   session_peer flood PATH KIND ROUNDS
//       sends ResetStream, then the units of PATH ROUNDS times over without
//       waiting more than 20 ms for any QorDone, and never asks for a picture
//
// Exit codes: 0 done, 2 bad arguments or file, 3 no server, 4 a time-out.
#include "state/shell_state.h"
#include "link/link_report.h"
#include "link/feeder.h"
#include "link/server_link.h"
#include "platform/kernel.h"
#include "hash/framemd5.h"
#include "tests/link/unit_cut.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

// How long `leave` lets the server hold back QorDone before it ends, in ms.
#define PEER_LEAVE_AFTER_MS 1500u
// No picture for this long after the feeder ended: the stream's end, in ms.
#define PEER_IDLE_MS 1000u
// Bound of every other wait, in ms.
#define PEER_HANG_MS 20000u
// Pause between the acknowledgement and the first request, in ms.
#define PEER_FIRST_REQUEST_MS 100u
// How long `flood` waits for each QorDone, in ms.
#define PEER_FLOOD_WAIT_MS 20u

static int peer_start_feeder(PlatHandle *feeder) {
    *feeder = plat_thread_start(FeederThread, NULL);
    if (*feeder == PLAT_NO_HANDLE) {
        fprintf(stderr, "session_peer: feeder thread: %s\n", plat_last_error());
        return -1;
    }
    return 0;
}

static int peer_leave(void) {
    PlatHandle feeder;
    if (peer_start_feeder(&feeder) != 0)
        return 4;
    plat_wait_one(feeder, PEER_LEAVE_AFTER_MS);
    printf("left\n");
    fflush(stdout);
    _exit(0); // no clean-up, as if killed
}

// Set by the feeder's hook once its ResetStream was acknowledged.
static PlatHandle PeerAckEvent;

static void peer_on_command(uint32_t command, int answered) {
    if (command == ResetStream && answered)
        plat_event_set(PeerAckEvent);
}

// Waits until the feeder has had its acknowledgement.
static int peer_await_ack(void) {
    if (plat_wait_one(PeerAckEvent, PEER_HANG_MS) != 0) {
        fprintf(stderr, "session_peer: no reset acknowledgement\n");
        return -1;
    }
    return 0;
}

static void peer_print_picture(uint32_t index) {
    const SharedFrameHeader h = SharedView->FrameHeader;
    char hex[33] = "-";
    uint32_t bytes = 0;
    if (framemd5_hash_nv12(SharedView->PictureArea, PICTURE_AREA_SIZE, h.Width, h.Height, h.Pitch,
                           hex, &bytes) != 0)
        snprintf(hex, sizeof hex, "unhashable");
    printf("picture %u %u %u %s\n", index, h.Width, h.Height, hex);
    fflush(stdout);
}

static int peer_take(int close_reset, uint32_t look_ms) {
    PlatHandle feeder;
    PeerAckEvent = plat_event_create(NULL, 0, 0, NULL);
    FeederCommandHook = peer_on_command;
    if (PeerAckEvent == PLAT_NO_HANDLE || peer_start_feeder(&feeder) != 0 || peer_await_ack() != 0)
        return 4;
    // The first request a little after the acknowledgement, as the client's
    // display thread comes after its feeder: the session's first unit is
    // then at the server before it.
    plat_sleep_ms(PEER_FIRST_REQUEST_MS);
    uint32_t pictures = 0;
    uint64_t idle_since = 0;
    plat_event_set(QorRequested);
    for (;;) {
        int32_t w = plat_wait_one(QorAvailable, 20);
        if (w == 0) {
            plat_sleep_ms(look_ms);
            peer_print_picture(pictures++);
            idle_since = 0;
            plat_event_set(QorRequested);
            continue;
        }
        if (w != PLAT_WAIT_TIMEOUT) {
            fprintf(stderr, "session_peer: wait for QorAvailable: %s\n", plat_last_error());
            return 4;
        }
        uint64_t now = plat_monotonic_ns();
        if (idle_since == 0)
            idle_since = now;
        // The feeder still waits: the server still has pictures to give.
        uint32_t limit = plat_wait_one(feeder, 0) == 0 ? PEER_IDLE_MS : PEER_HANG_MS;
        if (now - idle_since >= (uint64_t)limit * 1000000u)
            break;
    }
    printf("pictures %u\n", pictures);
    if (close_reset) {
        plat_event_set(QorStopDecoding);
        AwaitResetAck(NULL);
    }
    fflush(stdout);
    plat_close(feeder);
    return 0;
}

static std::vector<std::vector<uint8_t>> peer_cut_units(const char *path) {
    FILE *f = plat_file_open_read(path);
    if (!f)
        return {};
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    fclose(f);
    return unit_cut_all(data);
}

static int peer_flood(const char *path, uint32_t kind, uint32_t rounds) {
    std::vector<std::vector<uint8_t>> units = peer_cut_units(path);
    if (units.empty()) {
        fprintf(stderr, "session_peer: no units in %s\n", path);
        return 2;
    }
    SharedBlock *b = SharedView;
    b->Command = ResetStream;
    b->UnitLength = 0;
    ResetParams params;
    memset(&params, 0, sizeof params);
    params.Word0 = 1;
    params.StreamKind = kind;
    memcpy(b->UnitArea, &params, sizeof params);
    plat_event_reset(QorDone);
    plat_event_set(QorExec);
    plat_event_set(QorStopDecoding);
    AwaitResetAck(NULL);
    b->ClientProcessId = plat_process_id();
    uint32_t sent = 0;
    for (uint32_t round = 0; round < rounds; round++) {
        for (const std::vector<uint8_t> &u : units) {
            if (u.size() > UNIT_AREA_SIZE)
                continue;
            b->Command = DecodeUnit;
            memcpy(b->UnitArea, u.data(), u.size());
            b->UnitLength = (uint32_t)u.size();
            plat_event_reset(QorDone);
            plat_event_set(QorExec);
            plat_wait_one(QorDone, PEER_FLOOD_WAIT_MS);
            sent++;
        }
    }
    printf("flooded %u units\n", sent);
    return 0;
}

int main(int argc, char **argv) {
    LinkReport = LinkShowReport; // the client's message boxes
    if (argc < 4) {
        fprintf(stderr, "usage: session_peer leave|take|flood PATH KIND [options]\n");
        return 2;
    }
    const char *mode = argv[1];
    snprintf(StreamFileName, sizeof StreamFileName, "%s", argv[2]);
    StreamKind = (uint32_t)strtoul(argv[3], NULL, 10);
    int close_reset = 0;
    uint32_t look_ms = 30, rounds = 1;
    for (int i = 4; i < argc; i++) {
        if (strcmp(argv[i], "--close-reset") == 0)
            close_reset = 1;
        else if (strcmp(argv[i], "--look-ms") == 0 && i + 1 < argc)
            look_ms = (uint32_t)strtoul(argv[++i], NULL, 10);
        else
            rounds = (uint32_t)strtoul(argv[i], NULL, 10);
    }
    if (ConnectToServer() != LINK_CONNECTED) {
        fprintf(stderr, "session_peer: no server\n");
        return 3;
    }
    int code = 2;
    if (strcmp(mode, "leave") == 0)
        code = peer_leave();
    else if (strcmp(mode, "take") == 0)
        code = peer_take(close_reset, look_ms);
    else if (strcmp(mode, "flood") == 0)
        code = peer_flood(argv[2], StreamKind, rounds);
    DisconnectFromServer();
    return code;
}

// zendral-check: the session. The feeder thread is the client's own; the
// picture requests run on the main thread with the display code's
// conversion (ShowDecodedPicture into PictureBuffer, drawn through the
// headless UI backend), one request at a time exactly as the display thread
// makes them, without waiting for a step in between.
//
// End of the stream: the protocol has no "last picture" signal. Once the
// feeder has sent EndOfStream and had its QorDone (the feeder thread has
// ended), the server has flushed its decoder, so every picture left is
// already queued; a request that then stays unanswered for --idle-timeout
// ends the run. Before that, no picture for --timeout is a time-out.
#include "tools/check/check.h"

#include "state/shell_state.h"
#include "display/colour_tables.h"
#include "display/frame_convert.h"
#include "link/feeder.h"
#include "link/server_link.h"
#include "platform/headless/ui_headless.h"
#include "platform/kernel.h"
#include "server/framemd5.h"
#include "server/framemd5_md5.h"
#include "tools/check/check_png.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Wait step of the picture loop, in ms: how soon a failure message of the
// feeder or the end of the feeder is noticed.
#define CHECK_POLL_MS 20u
// How long a stopped feeder gets to end, and the reset poll after it, in ms.
#define CHECK_STOP_WAIT_MS 3000u
// Mismatches against --compare printed one by one; the rest are counted.
#define CHECK_SHOWN_MISMATCHES 10u

// One picture line of an ffmpeg framemd5 file.
typedef struct CheckRef {
    uint32_t size;
    char md5[33];
} CheckRef;

// What the run has seen so far. Main thread only.
typedef struct CheckState {
    const CheckOptions *options;
    CheckRef *refs; // --compare lines, NULL without
    uint32_t ref_count;
    uint32_t pictures;   // pictures taken
    uint32_t interlaced; // of them, marked interlaced
    uint32_t first_width, first_height;
    int size_changed;    // 1 once a picture differs in size from the first
    uint32_t mismatches; // against --compare
    uint32_t messages;   // headless message boxes already looked at
} CheckState;

// Reads the size and hash columns of an ffmpeg framemd5 file. Returns 0, or
// -1 with a message on stderr.
static int check_load_refs(const char *path, CheckState *s) {
    FILE *f = plat_file_open_read(path);
    if (!f) {
        fprintf(stderr, "zendral-check: --compare: %s\n", plat_last_error());
        return -1;
    }
    uint32_t capacity = 0;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n')
            continue;
        unsigned stream = 0;
        long long dts = 0, pts = 0, duration = 0;
        unsigned size = 0;
        char md5[64] = "";
        if (sscanf(line, "%u , %lld , %lld , %lld , %u , %63s", &stream, &dts, &pts, &duration,
                   &size, md5) != 6 ||
            strlen(md5) != 32) {
            fprintf(stderr, "zendral-check: --compare: %s: not a framemd5 line: %s", path, line);
            fclose(f);
            return -1;
        }
        if (s->ref_count == capacity) {
            capacity = capacity ? capacity * 2 : 256;
            CheckRef *grown = (CheckRef *)realloc(s->refs, capacity * sizeof *grown);
            if (!grown) {
                fprintf(stderr, "zendral-check: --compare: realloc: out of memory\n");
                fclose(f);
                return -1;
            }
            s->refs = grown;
        }
        s->refs[s->ref_count].size = size;
        memcpy(s->refs[s->ref_count].md5, md5, 33);
        s->ref_count++;
    }
    fclose(f);
    if (s->ref_count == 0) {
        fprintf(stderr, "zendral-check: --compare: %s holds no picture lines\n", path);
        return -1;
    }
    return 0;
}

// A message box the client code would have shown (the feeder's "Failed to
// open input file.", the reset poll's "Server did not respond to our reset
// request!"). Returns CHECK_EXIT_OK when there is none.
static int check_messages(CheckState *s) {
    uint32_t count = headless_message_count();
    if (count == s->messages)
        return CHECK_EXIT_OK;
    HeadlessMessage m;
    headless_message_get(s->messages, &m);
    s->messages = count;
    fprintf(stderr, "zendral-check: the client reports: %s\n", m.text);
    return strcmp(m.text, LINK_TEXT_NO_RESET_ACK) == 0 ? CHECK_EXIT_TIMEOUT : CHECK_EXIT_FAULT;
}

static int check_wants_png(const CheckOptions *o, uint32_t index) {
    for (uint32_t i = 0; i < o->png_count; i++)
        if (o->png_index[i] == index)
            return 1;
    return 0;
}

// MD5 of the shown bitmap: its rows as stored (bottom-up), 3 x Width bytes
// each; the pad bytes of a row are left out, their value is not defined.
static void check_bitmap_md5(uint32_t width, uint32_t height, char hex[33]) {
    Md5State md5;
    md5_init(&md5);
    const uint32_t stride = bitmap_stride(width);
    for (uint32_t row = 0; row < height; row++)
        md5_update(&md5, PictureBuffer.Pixels + (size_t)row * stride, (size_t)width * 3);
    uint8_t digest[16];
    md5_final(&md5, digest);
    md5_hex(digest, hex);
}

// One answered request. Returns CHECK_EXIT_OK or a failure code.
static int check_picture(CheckState *s) {
    const CheckOptions *o = s->options;
    const SharedFrameHeader fh = SharedView->FrameHeader;
    const uint32_t index = s->pictures;
    if (index >= o->max_pictures) {
        fprintf(stderr,
                "zendral-check: protocol fault: more than %u pictures; the server does not end "
                "the stream (a synthetic source needs --stop-after)\n",
                o->max_pictures);
        return CHECK_EXIT_FAULT;
    }
    if (!frame_header_fits(&fh) || fh.Width == 0 || fh.Height == 0) {
        fprintf(stderr,
                "zendral-check: protocol fault: picture %u has Width %u Height %u Pitch %u "
                "Interlaced %u; a picture needs 1..%u x 1..%u pixels, Width <= Pitch <= %u, "
                "and both planes inside the %u bytes of PictureArea\n",
                index, fh.Width, fh.Height, fh.Pitch, fh.Interlaced, PICTURE_MAX_WIDTH,
                PICTURE_MAX_HEIGHT, PICTURE_MAX_PITCH, PICTURE_AREA_SIZE);
        return CHECK_EXIT_FAULT;
    }
    char nv12[33];
    uint32_t size = 0;
    if (framemd5_hash_nv12(SharedView->PictureArea, PICTURE_AREA_SIZE, fh.Width, fh.Height,
                           fh.Pitch, nv12, &size) != 0) {
        // frame_header_fits passed, so only an odd size's last chroma row can
        // be missing.
        fprintf(stderr,
                "zendral-check: protocol fault: picture %u (%ux%u, Pitch %u) leaves no room for "
                "its last chroma row\n",
                index, fh.Width, fh.Height, fh.Pitch);
        return CHECK_EXIT_FAULT;
    }
    ShowDecodedPicture();
    char bgr[33];
    check_bitmap_md5(fh.Width, fh.Height, bgr);

    if (index == 0) {
        s->first_width = fh.Width;
        s->first_height = fh.Height;
    } else if (fh.Width != s->first_width || fh.Height != s->first_height) {
        s->size_changed = 1;
    }
    s->interlaced += fh.Interlaced != 0;
    if (!o->quiet)
        printf("%u %u %u %u %u %s %s\n", index, fh.Width, fh.Height, fh.Pitch, fh.Interlaced, nv12,
               bgr);

    if (s->refs) {
        const char *why = NULL;
        if (index >= s->ref_count)
            why = "a picture more than the compare file has";
        else if (s->refs[index].size != size)
            why = "size differs";
        else if (strcmp(s->refs[index].md5, nv12) != 0)
            why = "MD5 differs";
        if (why && s->mismatches++ < CHECK_SHOWN_MISMATCHES) {
            if (index < s->ref_count)
                fprintf(stderr, "zendral-check: picture %u: %s: %u %s, expected %u %s\n", index,
                        why, size, nv12, s->refs[index].size, s->refs[index].md5);
            else
                fprintf(stderr, "zendral-check: picture %u: %s\n", index, why);
        }
    }

    if (check_wants_png(o, index)) {
        char path[4096], why[512];
        snprintf(path, sizeof path, "%s/picture-%06u.png", o->png_dir, index);
        const PlatBitmapHeader *h = &PictureBuffer.Header;
        if (check_write_png(path, PictureBuffer.Pixels, (uint32_t)h->biWidth, (uint32_t)h->biHeight,
                            bitmap_stride((uint32_t)h->biWidth), why, sizeof why) != 0) {
            fprintf(stderr, "zendral-check: --png: %s\n", why);
            return CHECK_EXIT_USAGE;
        }
    }
    s->pictures++;
    return CHECK_EXIT_OK;
}

// Ends a failed run: stops the feeder, asks the server to reset so that it
// is clean for the next run, and says whether the view may be released.
static int check_stop(PlatHandle feeder) {
    SignalStopEvents();
    int ended = plat_wait_one(feeder, CHECK_STOP_WAIT_MS) == 0;
    plat_event_set(QorStopDecoding);
    PollResetAck(PLAT_NO_HANDLE, CHECK_STOP_WAIT_MS / RESET_ACK_POLL_MS);
    return ended;
}

// --stop-after: what the client's Reset does (StopSession): stop the feeder,
// then the reset request and the client's own acknowledgement poll. No
// picture request is left outstanding.
static int check_reset(PlatHandle feeder, CheckState *s) {
    SignalStopEvents();
    if (plat_wait_one(feeder, CHECK_STOP_WAIT_MS) != 0) {
        fprintf(stderr, "zendral-check: the feeder did not stop within %u ms\n",
                CHECK_STOP_WAIT_MS);
        return CHECK_EXIT_TIMEOUT;
    }
    ResetStopEvents();
    plat_event_set(QorStopDecoding);
    AwaitResetAck(MainWindow);
    return check_messages(s);
}

static const char *const check_kind_names[STREAM_KIND_COUNT] = {"H.264", "VC-1", "MPEG-1",
                                                                "MPEG-2"};

int check_run(const CheckOptions *o) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    CheckState s;
    memset(&s, 0, sizeof s);
    s.options = o;

    FILE *probe = plat_file_open_read(o->stream_path);
    if (!probe) {
        fprintf(stderr, "zendral-check: stream: %s\n", plat_last_error());
        return CHECK_EXIT_USAGE;
    }
    fclose(probe);
    if (o->compare_path && check_load_refs(o->compare_path, &s) != 0) {
        free(s.refs);
        return CHECK_EXIT_USAGE;
    }

    BuildColourTables();
    int32_t connected = ConnectToServer();
    if (connected != LINK_CONNECTED) {
        const char *text = ConnectFailureText(connected);
        fprintf(stderr, "zendral-check: no server: %s\n",
                text ? text
                     : "its block could not be mapped (is it shorter than 13,828,120 bytes?)");
        free(s.refs);
        return CHECK_EXIT_NO_SERVER;
    }
    StreamKind = o->stream_kind;
    snprintf(StreamFileName, sizeof StreamFileName, "%s", o->stream_path);
    // An answer left over from an earlier client that stopped waiting for it.
    plat_wait_one(QorAvailable, 0);

    if (!o->quiet) {
        printf("# zendral-check %s (%s)\n", o->stream_path, check_kind_names[o->stream_kind]);
        printf("# index width height pitch interlaced nv12-md5 bgr-md5\n");
    }
    // The first request goes out before the feeder starts, so that it stands
    // before any unit of this session: an earlier client's request still
    // pending at the server merges with it (one signal of an auto-reset
    // event) and one answer serves both.
    uint64_t asked_at = plat_monotonic_ns(), fed_at = 0;
    plat_event_set(QorRequested);
    PlatHandle feeder = plat_thread_start(FeederThread, NULL);
    if (feeder == PLAT_NO_HANDLE) {
        fprintf(stderr, "zendral-check: feeder thread: %s\n", plat_last_error());
        DisconnectFromServer();
        free(s.refs);
        return CHECK_EXIT_FAULT;
    }

    int code = CHECK_EXIT_OK;
    int stopped = 0; // 1 after --stop-after's reset
    for (;;) {
        int32_t w = plat_wait_one(QorAvailable, CHECK_POLL_MS);
        if ((code = check_messages(&s)) != CHECK_EXIT_OK)
            break;
        const uint64_t now = plat_monotonic_ns();
        if (w == 0) {
            if ((code = check_picture(&s)) != CHECK_EXIT_OK)
                break;
            if (o->stop_after != 0 && s.pictures == o->stop_after) {
                code = check_reset(feeder, &s);
                stopped = 1;
                break;
            }
            asked_at = plat_monotonic_ns();
            plat_event_set(QorRequested);
            continue;
        }
        if (w == PLAT_WAIT_FAILED) {
            fprintf(stderr, "zendral-check: wait for QorAvailable: %s\n", plat_last_error());
            code = CHECK_EXIT_FAULT;
            break;
        }
        if (fed_at == 0 && plat_wait_one(feeder, 0) == 0)
            fed_at = now;
        if (fed_at != 0) {
            const uint64_t since = asked_at > fed_at ? asked_at : fed_at;
            if (now - since >= (uint64_t)o->idle_timeout_ms * 1000000u)
                break; // the end of the stream
        } else if (now - asked_at >= (uint64_t)o->timeout_ms * 1000000u) {
            fprintf(stderr,
                    "zendral-check: time-out: no picture for %u ms while the stream was still "
                    "being fed (after %u pictures); the server stopped answering\n",
                    o->timeout_ms, s.pictures);
            code = CHECK_EXIT_TIMEOUT;
            break;
        }
    }

    if (code == CHECK_EXIT_OK && !stopped && s.refs && s.pictures < s.ref_count) {
        fprintf(stderr, "zendral-check: %u pictures, the compare file has %u\n", s.pictures,
                s.ref_count);
        s.mismatches++;
    }
    if (code == CHECK_EXIT_OK && !stopped && s.pictures == 0) {
        fprintf(stderr, "zendral-check: no picture came for the whole stream\n");
        code = CHECK_EXIT_FAULT;
    }
    if (code == CHECK_EXIT_OK && s.mismatches > 0)
        code = CHECK_EXIT_FAULT;

    printf("# %u pictures", s.pictures);
    if (s.pictures > 0)
        printf(", %ux%u%s, %u interlaced", s.first_width, s.first_height,
               s.size_changed ? " and other sizes" : "", s.interlaced);
    if (s.refs)
        printf(", %s %s", s.mismatches ? "DIFFERENT FROM" : "all equal to", o->compare_path);
    if (stopped && code == CHECK_EXIT_OK) {
        printf("; stopped after %u pictures, reset acknowledged\n", s.pictures);
    } else if ((code == CHECK_EXIT_OK || code == CHECK_EXIT_FAULT) && fed_at != 0) {
        printf("; stream ended (EndOfStream answered, then no picture for %u ms)\n",
               o->idle_timeout_ms);
    } else if (code == CHECK_EXIT_OK || code == CHECK_EXIT_FAULT) {
        printf("; stopped\n");
    } else {
        printf("; failed\n");
    }
    if ((fed_at != 0 || stopped) && code == CHECK_EXIT_OK) {
        plat_close(feeder);
        DisconnectFromServer();
    } else if (check_stop(feeder)) {
        plat_close(feeder);
        DisconnectFromServer();
    }
    free(s.refs);
    return code;
}

// zendral-check: a stream's verdict as it is recorded, what only the whole
// stream shows, and its line below the picture lines.
#include "check/session/check_session_state.h"

#include "check/model/check_compare.h"
#include "check/model/check_text.h"

#include <stdio.h>
#include <string.h>

void check_record_verdict(CheckSession *s, CheckVerdict verdict, const char *fmt,
                          const char *text) {
    if (s->r->verdict == CHECK_VERDICT_PASS) {
        s->r->verdict = verdict;
        check_set_text(&s->r->reason, fmt, text);
    }
}

// A note on the stream, where the notes are wanted: "NAME: " and the text.
static void check_session_note(const CheckSession *s, const char *text) {
    if (!s->in->note)
        return;
    std::string note;
    check_set_text(&note, "%s: %s", s->r->name.c_str(), text);
    s->in->note(s->in->note_ctx, note.c_str());
}

// The whole-output MD5 of a suite vector. CHECK_EXIT_OK or CHECK_EXIT_FAULT.
static int check_whole_output(CheckSession *s) {
    CheckStreamResult *r = s->r;
    const CheckExpect *e = s->in->expect;
    if (s->stopped) {
        // Part of the output says nothing about the whole output's hash.
        char text[CHECK_REASON_SIZE];
        snprintf(text, sizeof text,
                 "stopped after %u pictures: the whole output's MD5 was not compared",
                 r->picture_count);
        check_record_verdict(s, CHECK_VERDICT_UNCHECKED, "%s", text);
        return CHECK_EXIT_OK;
    }
    check_fluster_md5_end(&s->whole, r->got_md5);
    snprintf(r->expected_md5, sizeof r->expected_md5, "%s", e->whole_md5);
    if (strcmp(r->got_md5, e->whole_md5) == 0)
        return CHECK_EXIT_OK;
    if (strcmp(e->source, CHECK_SOURCE_FIRST_RUN) == 0) {
        check_record_verdict(s, CHECK_VERDICT_FAIL, "%s",
                             "the whole output differs from the first run's");
        return CHECK_EXIT_FAULT;
    }
    char text[CHECK_REASON_SIZE];
    snprintf(text, sizeof text,
             "the whole output's MD5 (yuv420p, %u pictures) is %s, the suite has %s",
             r->picture_count, r->got_md5, e->whole_md5);
    check_record_verdict(s, CHECK_VERDICT_FAIL, "%s", text);
    return CHECK_EXIT_FAULT;
}

// Differing pictures, and fewer pictures than expected, as one reason.
static int check_differences(CheckSession *s) {
    CheckStreamResult *r = s->r;
    const CheckExpect *e = s->in->expect;
    const int short_run = check_pictures_short(s->stopped, e->count, r->picture_count);
    if (check_pictures_verdict(s->stopped, e->count, r->picture_count, s->mismatches) ==
        CHECK_VERDICT_PASS)
        return CHECK_EXIT_OK;
    const char *what = e->path && e->path[0] ? e->path : e->source;
    std::string text;
    char tail[128] = "";
    if (short_run) {
        snprintf(tail, sizeof tail, "%u pictures, expected %u", r->picture_count, e->count);
        check_session_note(s, tail);
        // The run ended at EndOfStream's answer: a server that gives it
        // before its last picture loses the rest.
        // Only where every picture taken was right: pictures that differ
        // (another stream's expectation) say nothing of a lost tail.
        if (s->fed_at != 0 && !s->w->idle_timeout_given && s->mismatches == 0)
            check_session_note(s, "if the server answers EndOfStream before handing out its last "
                                  "picture, run with --idle-timeout MS");
        snprintf(tail, sizeof tail, "%u pictures, %u expected", r->picture_count, e->count);
        if (s->mismatches == 0) {
            r->first_diff = r->picture_count;
            snprintf(r->expected_md5, sizeof r->expected_md5, "%s", e->refs[r->picture_count].md5);
        }
    }
    if (s->mismatches > 0)
        check_set_text(&text, "%u of %u pictures differ from %s; the first is picture %lld%s%s",
                       s->mismatches, r->picture_count, what, (long long)r->first_diff,
                       short_run ? "; " : "", tail);
    else
        check_set_text(&text, "%s from %s: picture %lld is missing", tail, what,
                       (long long)r->first_diff);
    check_record_verdict(s, CHECK_VERDICT_FAIL, "%s", text.c_str());
    return CHECK_EXIT_FAULT;
}

// What only the whole stream shows: too few pictures, none at all, or a
// whole-output hash that differs.
int check_stream_verdict(CheckSession *s, int code) {
    snprintf(s->r->coded_format, sizeof s->r->coded_format, "%s", s->in->expect->coded_format);
    if (code != CHECK_EXIT_OK)
        return code;
    if (!s->stopped && s->r->picture_count == 0) {
        check_record_verdict(s, CHECK_VERDICT_ERROR, "%s", "no picture came for the whole stream");
        return CHECK_EXIT_FAULT;
    }
    if (s->in->expect->whole_md5[0] && check_whole_output(s) != CHECK_EXIT_OK)
        return CHECK_EXIT_FAULT;
    code = check_differences(s);
    if (code == CHECK_EXIT_OK && strcmp(s->in->expect->source, "none") == 0 &&
        !s->w->unchecked_is_asked)
        // Nothing said what the pictures should be: a clean run is no pass.
        check_record_verdict(
            s, CHECK_VERDICT_UNCHECKED, "%s",
            "no expectation (no --compare, no STREAM.framemd5 beside it, no "
            "--reference): the pictures were not compared; --no-compare asks for a "
            "protocol-only run");
    return code;
}

void check_session_end(const CheckSession *s, int code, CheckSessionEnd *end) {
    memset(end, 0, sizeof *end);
    end->size_changed = s->size_changed;
    end->interlaced = s->interlaced;
    const CheckExpect *e = s->in->expect;
    if (e->count > 0)
        end->compared_with = e->path && e->path[0] ? e->path : e->source;
    // A fault of the stream's own (wrong pictures, a protocol fault) still
    // ended it as the server ended it.
    const int ran = code == CHECK_EXIT_OK || code == CHECK_EXIT_FAULT;
    if (s->stopped && code == CHECK_EXIT_OK)
        end->how = CHECK_ENDED_STOPPED_AFTER;
    else if (ran && s->fed_at != 0 && s->w->idle_timeout_given)
        end->how = CHECK_ENDED_IDLE;
    else if (ran && s->fed_at != 0)
        end->how = CHECK_ENDED_AT_DONE;
    else
        end->how = ran ? CHECK_ENDED_STOPPED : CHECK_ENDED_FAILED;
    end->idle_ms = s->w->idle_timeout_ms;
}

// zendral-check: the first picture of a suite vector that differs from the
// reference decoder's, where the whole output's MD5 says only "differs".
#include "check/expect/check_locate.h"

#include "check/expect/check_expect.h"
#include "check/model/check_exit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Without the reference decoder (the Windows build) nothing is located.
#ifdef ZENDRAL_HAVE_REFERENCE
// Appends `text` to the stream's reason.
static void locate_append(CheckStreamResult *r, const char *text) {
    r->reason += text;
}

// The first index where the server's pictures and the reference's differ
// (in size or hash), or the shorter count when one list ends first;
// UINT32_MAX when they are the same.
static uint32_t locate_first(const CheckStreamResult *r, const CheckExpect *ref) {
    const uint32_t n = r->picture_count < ref->count ? r->picture_count : ref->count;
    for (uint32_t j = 0; j < n; j++)
        if (r->pictures[j].nv12_size != ref->refs[j].size ||
            strcmp(r->pictures[j].nv12_md5, ref->refs[j].md5) != 0)
            return j;
    return r->picture_count == ref->count ? UINT32_MAX : n;
}

// The first of pictures 0 .. last that the second run `again` gave other
// than the first run `r`, said in r's reason. 1 when there is one.
static int locate_runs_differ(CheckStreamResult *r, const CheckStreamResult *again, uint32_t last) {
    for (uint32_t k = 0; k <= last && k < r->picture_count && k < again->picture_count; k++) {
        if (strcmp(r->pictures[k].nv12_md5, again->pictures[k].nv12_md5) == 0)
            continue;
        char text[200];
        snprintf(text, sizeof text,
                 "; the server's output differs between two runs of the vector: picture %u's "
                 "MD5 %s, then %s",
                 k, r->pictures[k].nv12_md5, again->pictures[k].nv12_md5);
        locate_append(r, text);
        return 1;
    }
    return 0;
}

// Runs the vector again up to picture `j`, against the reference's hashes,
// and keeps the server's picture `j` from it. Returns the run's code.
static int locate_again(const CheckExpect *ref, uint32_t j, CheckStreamResult *r,
                        CheckRunAgain run_again, void *ctx) {
    CheckExpect e = *ref; // shares ref's lists; ref frees them
    e.source = "reference";
    e.count = j + 1;
    e.whole_md5[0] = '\0';
    CheckStreamResult *tmp = check_streams_new(1);
    if (!tmp)
        return CHECK_EXIT_OK;
    tmp->name = r->name;
    tmp->path = r->path; // lent for the session, not freed with tmp
    const int code = run_again(ctx, &e, j + 1, tmp);
    const int ran = code == CHECK_EXIT_OK || code == CHECK_EXIT_FAULT;
    if (ran && locate_runs_differ(r, tmp, j)) {
        // Not the picture that was judged: no image of it.
    } else if (tmp->first_diff == (int64_t)j && tmp->got_image.nv12 &&
               strcmp(tmp->got_md5, r->pictures[j].nv12_md5) == 0) {
        free(r->got_image.nv12);
        r->got_image = tmp->got_image;
        tmp->got_image.nv12 = NULL;
    } else if (ran) {
        locate_append(r, " (a second run up to it gave another picture: no image)");
    }
    free(tmp->pictures);
    free(tmp->got_image.nv12);
    free(tmp->expected_image.nv12);
    check_streams_free(tmp);
    return code == CHECK_EXIT_FAULT ? CHECK_EXIT_OK : code;
}

// The session left the pictures' NV12 hashes out (nothing showed them):
// runs the vector again, whole, against the first run's whole-output MD5
// (which hashes every picture and says nothing of a difference already
// said). Returns the run's code; *hashed is how many of r's pictures have
// their hash from it (fewer where it gave fewer pictures than the first
// run); *differs is 1, with the second run's MD5 in again_md5, where its
// whole output is not the first run's: then no hash is taken.
static int locate_hashes(CheckRunAgain run_again, void *ctx, CheckStreamResult *r, uint32_t *hashed,
                         int *differs, char again_md5[33]) {
    *hashed = 0;
    *differs = 0;
    CheckExpect e;
    memset(&e, 0, sizeof e);
    e.source = CHECK_SOURCE_FIRST_RUN;
    snprintf(e.whole_md5, sizeof e.whole_md5, "%s", r->got_md5);
    CheckStreamResult *tmp = check_streams_new(1);
    if (!tmp)
        return -1;
    tmp->name = r->name;
    tmp->path = r->path; // lent for the session, not freed with tmp
    int code = run_again(ctx, &e, 0, tmp);
    if (code == CHECK_EXIT_OK) {
        *hashed = r->picture_count < tmp->picture_count ? r->picture_count : tmp->picture_count;
        for (uint32_t j = 0; j < *hashed; j++)
            memcpy(r->pictures[j].nv12_md5, tmp->pictures[j].nv12_md5, 33);
    } else if (code == CHECK_EXIT_FAULT && tmp->verdict == CHECK_VERDICT_FAIL &&
               tmp->first_diff < 0 && tmp->got_md5[0] && strcmp(tmp->got_md5, r->got_md5) != 0) {
        *differs = 1;
        memcpy(again_md5, tmp->got_md5, 33);
        code = CHECK_EXIT_OK;
    }
    free(tmp->pictures);
    free(tmp->got_image.nv12);
    free(tmp->expected_image.nv12);
    free(tmp->changed_image.nv12);
    check_streams_free(tmp);
    return code;
}

// Names the first differing picture `j` in `r`.
static void locate_name(CheckStreamResult *r, const CheckExpect *ref, uint32_t j) {
    char text[200];
    if (j < r->picture_count && j < ref->count) {
        r->first_diff = j;
        snprintf(r->got_md5, sizeof r->got_md5, "%s", r->pictures[j].nv12_md5);
        snprintf(r->expected_md5, sizeof r->expected_md5, "%s", ref->refs[j].md5);
        snprintf(text, sizeof text,
                 "; picture %u is the first that differs from the reference decoder's", j);
    } else {
        snprintf(text, sizeof text,
                 "; the server gave %u pictures, the reference decoder %u (the first %u agree)",
                 r->picture_count, ref->count, j);
    }
    locate_append(r, text);
}

#endif

int check_locate_whole_output(const CheckStreamArg *stream, const CheckExpect *expect,
                              CheckStreamResult *r, CheckRunAgain run_again, void *ctx) {
#ifdef ZENDRAL_HAVE_REFERENCE
    const CheckExpect *e = expect;
    if (r->verdict != CHECK_VERDICT_FAIL || !e->whole_md5[0] || r->first_diff >= 0 ||
        r->picture_count == 0 || strcmp(r->expected_md5, e->whole_md5) != 0)
        return CHECK_EXIT_OK;
    CheckExpect ref;
    memset(&ref, 0, sizeof ref);
    char why[CHECK_REASON_SIZE];
    int code = CHECK_EXIT_OK;
    if (check_expect_reference(stream->path, stream->kind, &ref, why, sizeof why) != 0) {
        locate_append(r, "; not located: ");
        locate_append(r, why);
    } else {
        snprintf(r->coded_format, sizeof r->coded_format, "%s", ref.coded_format);
        uint32_t hashed = r->picture_count;
        int differs = 0;
        char again_md5[33] = "";
        const int again = r->pictures[0].nv12_md5[0]
                              ? CHECK_EXIT_OK
                              : locate_hashes(run_again, ctx, r, &hashed, &differs, again_md5);
        const uint32_t j = again == CHECK_EXIT_OK && !differs ? locate_first(r, &ref) : 0;
        if (differs) {
            // The second run's hashes are not those of the output judged.
            char text[CHECK_REASON_SIZE];
            snprintf(text, sizeof text,
                     "; the server's output differs between two runs of the vector: MD5 %s, "
                     "then %s; not located",
                     r->got_md5, again_md5);
            locate_append(r, text);
        } else if (again != CHECK_EXIT_OK) {
            locate_append(r, "; not located: the second run for the pictures' hashes failed");
            code = again;
        } else if (j != UINT32_MAX && j >= hashed) {
            locate_append(r, "; not located: a second run for the pictures' hashes gave fewer "
                             "pictures, all equal to the reference decoder's");
        } else if (j == UINT32_MAX) {
            locate_append(r, "; the server's output equals the reference decoder's; the "
                             "suite's expected MD5 differs");
        } else {
            locate_name(r, &ref, j);
            if (r->first_diff >= 0) {
                code = locate_again(&ref, j, r, run_again, ctx);
                check_expect_reference_image(stream->path, stream->kind, j, &r->expected_image);
            }
        }
    }
    check_expect_free(&ref);
    return code;
#else
    (void)stream, (void)expect, (void)r, (void)run_again, (void)ctx;
    return CHECK_EXIT_OK;
#endif
}

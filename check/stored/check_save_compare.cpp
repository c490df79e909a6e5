// zendral-check --compare-run: what changed since a saved run.
#include "check/stored/check_save.h"

#include "check/model/check_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Changed pictures printed per stream; the rest are counted.
#define CHECK_COMPARE_SHOWN 10u

// What changed in one picture, in words ("its FrameHeader: Width 64, was
// 66; Height ..."), or 0 when nothing did. The hash pair is added after.
static int check_picture_change(const CheckPicture *was, const CheckPicture *now, char *out,
                                size_t size) {
    const struct {
        const char *field;
        uint32_t was, now;
    } fields[] = {{"Width", was->width, now->width},
                  {"Height", was->height, now->height},
                  {"Pitch", was->pitch, now->pitch},
                  {"Interlaced", was->interlaced, now->interlaced}};
    size_t used = 0;
    for (const auto &f : fields)
        if (f.was != f.now) {
            // The first difference gets the heading and later ones a separator, told apart by
            // whether anything has been written yet.
            int n = snprintf(out + used, size - used, "%s%s %u, was %u",
                             used ? "; " : "its FrameHeader: ", f.field, f.now, f.was);
            // `used` advances only when the piece fitted whole; a piece cut short is overwritten
            // by the next one. This keeps size - used above 0.
            used = n > 0 && (size_t)n < size - used ? used + (size_t)n : used;
        }
    if (used > 0)
        return 1;
    // Reached only when the header fields agree, and the bitmap only when the NV12 picture agrees
    // too, so the text names the first level at which the pictures differ.
    if (was->nv12_size != now->nv12_size || strcmp(was->nv12_md5, now->nv12_md5) != 0) {
        snprintf(out, size, "its NV12 picture");
        return 1;
    }
    if (strcmp(was->bgr_md5, now->bgr_md5) != 0) {
        snprintf(out, size, "its bitmap");
        return 1;
    }
    return 0;
}

// Compares one stream. Returns 1 when it changed.
static int check_compare_stream(const char *path, const CheckStreamResult *was,
                                CheckStreamResult *now, FILE *out, const char *prefix) {
    uint32_t changed = 0;
    int64_t first = -1;
    // Only pictures that both runs have are compared one by one; a surplus on either side is
    // handled below as a changed count.
    const uint32_t common =
        was->picture_count < now->picture_count ? was->picture_count : now->picture_count;
    for (uint32_t j = 0; j < common; j++) {
        // Large enough for the longest text: four fields with ten-digit numbers make 157
        // characters and the terminator.
        char what[160];
        if (!check_picture_change(&was->pictures[j], &now->pictures[j], what, sizeof what))
            continue;
        // The count goes on after printing stops. With 13 changed pictures, ten are printed here
        // and the line after the loop reports 3 more.
        if (changed++ < CHECK_COMPARE_SHOWN)
            check_print_escaped(out, "%schanged: %s: picture %u: %s (NV12 %s, was %s)\n", prefix,
                                now->name.c_str(), j, what, now->pictures[j].nv12_md5,
                                was->pictures[j].nv12_md5);
        if (first < 0)
            first = j;
    }
    if (changed > CHECK_COMPARE_SHOWN)
        check_print_escaped(out, "%schanged: %s: %u more pictures\n", prefix, now->name.c_str(),
                            changed - CHECK_COMPARE_SHOWN);
    if (was->picture_count != now->picture_count) {
        check_print_escaped(out, "%schanged: %s: %u pictures, %s had %u\n", prefix,
                            now->name.c_str(), now->picture_count, path, was->picture_count);
        // With 200 pictures saved and 180 now, and those 180 alike, the first difference is
        // picture 180, the first that only one run has.
        if (first < 0)
            first = common;
    }
    if (was->verdict != now->verdict)
        check_print_escaped(out, "%schanged: %s: %s, %s had %s\n", prefix, now->name.c_str(),
                            check_verdict_name(now->verdict), path,
                            check_verdict_name(was->verdict));
    // A verdict that differs while the pictures agree counts as a change but leaves `now`
    // untouched, as there is no picture to name.
    if (first < 0)
        return was->verdict != now->verdict;
    // Only a pass is turned into a failure; a stream that already failed or had an error keeps its
    // own verdict and reason.
    if (now->verdict == CHECK_VERDICT_PASS) {
        now->verdict = CHECK_VERDICT_FAIL;
        now->first_diff = first;
        // `first` may lie beyond the shorter list, where there is no picture to read. In the case
        // of 200 against 180, the expected hash is that of saved picture 180 and the one got is
        // empty.
        snprintf(now->expected_md5, sizeof now->expected_md5, "%s",
                 first < was->picture_count ? was->pictures[first].nv12_md5 : "");
        snprintf(now->got_md5, sizeof now->got_md5, "%s",
                 first < now->picture_count ? now->pictures[first].nv12_md5 : "");
        if (changed > 0)
            check_set_text(&now->reason, "%u picture%s changed since %s; the first is picture %lld",
                           changed, changed == 1 ? "" : "s", path, (long long)first);
        else // only the count changed
            check_set_text(&now->reason, "%u pictures, %s had %u; the first %u are unchanged",
                           now->picture_count, path, was->picture_count, common);
    }
    return 1;
}

int check_save_compare_stream(const char *path, const CheckSavedRun *saved, CheckStreamResult *now,
                              FILE *out, const char *prefix) {
    const CheckStreamResult *was = check_save_find(saved, now->name.c_str());
    // A stream the saved run lacks is printed but returns 0, so it does not count as changed.
    if (!was) {
        check_print_escaped(out, "%snew: %s is not in %s\n", prefix, now->name.c_str(), path);
        return 0;
    }
    return check_compare_stream(path, was, now, out, prefix);
}

uint32_t check_save_compare_end(const char *path, const CheckSavedRun *saved,
                                const CheckRunResult *run, const char *const *left_out,
                                uint32_t left_out_count, uint32_t changed, FILE *out,
                                const char *prefix) {
    // A stream of this run that was not compared (skipped, not run) is not
    // gone: only one that no stream of this run names.
    uint8_t *named = (uint8_t *)calloc(saved->stream_count + 1, 1);
    // `named` has one byte per saved stream, in file order; the distance of the found entry from
    // saved->streams is its index. If the allocation failed, both marking loops are skipped and no
    // stream is reported as gone.
    for (uint32_t j = 0; named && j < run->stream_count; j++) {
        const CheckStreamResult *was = check_save_find(saved, run->streams[j].name.c_str());
        if (was)
            named[was - saved->streams] = 1;
    }
    // Nor is one this run's selection left out (another shard's, say).
    for (uint32_t j = 0; named && j < left_out_count; j++) {
        const CheckStreamResult *was = check_save_find(saved, left_out[j]);
        if (was)
            named[was - saved->streams] = 1;
    }
    uint32_t gone = 0;
    for (uint32_t i = 0; i < saved->stream_count; i++) {
        // The later copies of a name a version 1 file has twice are not gone.
        const int found =
            named ? named[i] ||
                        check_save_find(saved, saved->streams[i].name.c_str()) != &saved->streams[i]
                  : 1;
        if (!found) {
            gone++;
            check_print_escaped(out, "%sgone: %s of %s is not in this run\n", prefix,
                                saved->streams[i].name.c_str(), path);
        }
    }
    // The sum serves the closing line only. With 3 changed and 2 gone it prints 5 but returns 2,
    // because the caller adds the gone ones to its own count.
    changed += gone;
    if (changed == 0)
        check_print_escaped(out, "%sno change since %s\n", prefix, path);
    else
        check_print_escaped(out, "%s%u stream%s changed since %s%s\n", prefix, changed,
                            changed == 1 ? "" : "s", path, gone ? " (those gone counted)" : "");
    free(named);
    return gone;
}

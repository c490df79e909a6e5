#!/usr/bin/env bash
# Makes the sample streams under samples/ with Debian's ffmpeg:
#
#   bash tools/make-samples.sh [OUTDIR]     (default: samples/)
#
# Every clip is a moving test pattern with a frame counter burnt in, small
# enough to keep in the repository (a few hundred KB in all). The encoders are
# deterministic for a given ffmpeg build, but the committed files are the
# reference: the tests compare the server's decoding of these very files with
# ffmpeg's own decoding of them, so regenerating is never needed for the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-samples}
mkdir -p "$out"

ff=(ffmpeg -hide_banner -loglevel error -y -nostdin)
# A pattern that changes in every frame, with a visible counter, so a lost,
# doubled or reordered picture is seen in the window as well as in the hashes.
pattern() { # width height rate frames
    echo "testsrc2=size=$1x$2:rate=$3,trim=end_frame=$4"
}

# H.264, main profile with B-frames (output order differs from decode order);
# 180 rows is not a multiple of 16, so the stream carries a cropping window.
"${ff[@]}" -f lavfi -i "$(pattern 320 180 25 40)" -pix_fmt yuv420p \
    -c:v libx264 -profile:v main -preset medium -crf 30 -bf 2 -g 20 \
    -x264-params keyint=20:min-keyint=20:scenecut=0 -threads 1 \
    -bsf:v h264_mp4toannexb -f h264 "$out/testsrc2-320x180.264"

# MPEG-1 video, with B-frames.
"${ff[@]}" -f lavfi -i "$(pattern 176 144 25 30)" -pix_fmt yuv420p \
    -c:v mpeg1video -q:v 6 -bf 2 -g 12 -f mpeg1video "$out/testsrc2-176x144.m1v"

# MPEG-2 video, progressive, with B-frames.
"${ff[@]}" -f lavfi -i "$(pattern 320 240 25 30)" -pix_fmt yuv420p \
    -c:v mpeg2video -q:v 8 -bf 2 -g 12 -f mpeg2video "$out/testsrc2-320x240.m2v"

# MPEG-2 video, interlaced, top field first: a 50 Hz pattern woven into 25
# interlaced frames, coded as interlaced frame pictures.
"${ff[@]}" -f lavfi -i "$(pattern 352 288 50 50)" \
    -vf "tinterlace=mode=interleave_top,setfield=tff" -pix_fmt yuv420p \
    -c:v mpeg2video -q:v 10 -bf 2 -g 12 -flags +ilme+ildct -top 1 \
    -f mpeg2video "$out/testsrc2-352x288-tff.m2v"

# ffmpeg's own decoding of each clip, for comparison with the server's
# --framemd5 log (the hash column is what must match).
for f in "$out"/*.264 "$out"/*.m1v "$out"/*.m2v; do
    "${ff[@]}" -i "$f" -pix_fmt nv12 -fps_mode passthrough -f framemd5 -fflags +bitexact "$f.framemd5"
done

ls -l "$out"

#!/usr/bin/env bash
# Builds the fuzz targets of the image loader (bytes through GdipLoadImageFromStream, then
# frames, LockBits and every encoder), of the EXIF/TIFF tag reader, of the platform picture
# loader (BMP, ICO, CUR, WMF, EMF, metafiles drawn as pixels) and of the public
# LoadImageFromMemory, of the header readers that check files only the codec plug-in reads,
# of the text form of property bags and of script statements against an
# ImageBox through dispatch, with clang (libFuzzer + AddressSanitizer + UBSan) in build-fuzz/,
# generates small seed corpora, and runs each target for a bounded time. The corpora stay in
# build-fuzz/corpus/ from run to run, and every input that once failed (regressions/) is in
# each of them.
# A crash, leak, sanitizer report or memory bomb (the runs' memory limits) fails the run.
# FUZZ_SECONDS overrides the 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
out=build-fuzz
mkdir -p "$out/corpus/stream" "$out/corpus/exif" "$out/corpus/picture" "$out/corpus/memory_load"

if ! command -v clang++ >/dev/null; then
    echo "fuzz-short: clang++ is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

# The targets live in their own CMake project, which builds the libraries they need from
# this tree with clang and the fuzzer and sanitizer instrumentation.
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S tests/platform/gdiplus/fuzz -B "$out/cmake" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="-O1 -g $sanitize" \
    -DCMAKE_CXX_FLAGS="-O1 -g $sanitize" >/dev/null
cmake --build "$out/cmake" -j"${FUZZ_JOBS:-4}" --target stream_fuzz exif_fuzz picture_fuzz \
    memory_load_fuzz plugin_header_fuzz property_bag_fuzz dispatch_fuzz >/dev/null

# Seeds: one small file per format and flavour, written by ImageMagick.
seed() { convert "$@" 2>/dev/null || true; }
d=$out/corpus/stream
if [ -z "$(ls -A "$d")" ]; then
    seed -size 9x7 gradient:red-blue BMP3:"$d/a.bmp"
    seed -size 9x7 gradient: -type palette -colors 16 -compress RLE BMP3:"$d/rle.bmp"
    seed -size 9x7 gradient:red-blue -alpha on BMP:"$d/v5.bmp"
    seed -size 9x7 gradient:red-blue -quality 80 "$d/a.jpg"
    seed -size 9x7 gradient: -colorspace gray -interlace JPEG "$d/grey.jpg"
    seed -size 9x7 gradient:red-blue -colorspace cmyk "$d/cmyk.jpg"
    seed -size 9x7 gradient:red-blue PNG24:"$d/a.png"
    seed -size 9x7 gradient:red-blue -alpha on -interlace PNG PNG32:"$d/adam7.png"
    seed -size 9x7 gradient: -colors 4 PNG8:"$d/pal.png"
    seed -delay 5 -loop 2 -size 9x7 xc:red xc:blue "$d/anim.gif"
    seed -size 9x7 gradient: -type bilevel -compress group4 "$d/g4.tif"
    seed -size 9x7 gradient:red-blue -compress lzw -define tiff:tile-geometry=16x16 "$d/tiled.tif"
    seed -size 9x7 gradient:red-blue -compress jpeg "$d/jpeg.tif"
    # Multi-page TIFFs: each page's directory is checked as the header walk reaches it.
    seed -size 9x7 gradient: -type bilevel \( -size 9x7 xc:white -type bilevel \) \
        \( -size 13x5 gradient: -type bilevel \) -compress group4 "$d/pages-g4.tif"
    seed -size 9x7 gradient:red-blue -depth 8 \( -size 9x7 gradient:green-red \) \
        \( -size 4x3 gradient: -colorspace gray \) -compress lzw "$d/pages-lzw.tif"
    seed -size 9x7 gradient: -type bilevel -compress group4 "$out/page1.tif"
    seed -size 5x11 gradient:blue-green -depth 8 -compress lzw "$out/page2.tif"
    seed "$out/page1.tif" "$out/page2.tif" "$out/page2.tif" "$d/pages-mixed.tif"
    rm -f "$out/page1.tif" "$out/page2.tif"
    seed -size 16x16 gradient:red-blue ICO:"$d/a.ico"
fi
p=$out/corpus/picture
if [ -z "$(ls -A "$p")" ]; then
    cp "$d"/*.bmp "$d"/*.ico "$p"/ 2>/dev/null || true
    seed -size 16x16 gradient:red-blue CUR:"$p/a.cur"
    printf '\xd7\xcd\xc6\x9a\x00\x00\x00\x00\x00\x00\x64\x00\x50\x00\xa0\x05\x00\x00\x00\x00\x85\x52\x01\x00\x09\x00\x00\x03\x13\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x07\x00\x00\x00\x1b\x04\x46\x00\x5a\x00\x0a\x00\x0a\x00\x03\x00\x00\x00\x00\x00' >"$p/rect.wmf"
    printf '\x01\x00\x00\x00\x6c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x64\x00\x00\x00\x50\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xd0\x07\x00\x00\xd0\x07\x00\x00\x20\x45\x4d\x46\x00\x00\x01\x00\x98\x00\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x07\x00\x00\x38\x04\x00\x00\xfc\x01\x00\x00\x1e\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2b\x00\x00\x00\x18\x00\x00\x00\x0a\x00\x00\x00\x0a\x00\x00\x00\x5a\x00\x00\x00\x46\x00\x00\x00\x0e\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x14\x00\x00\x00' >"$p/rect.emf"
fi
m=$out/corpus/memory_load
if [ -z "$(ls -A "$m")" ]; then
    cp "$d"/* "$p"/*.wmf "$p"/*.emf "$m"/ 2>/dev/null || true
fi
# Inputs that once failed stay in every corpus.
for c in "$d" "$p" "$m"; do
    cp tests/platform/gdiplus/fuzz/regressions/* "$c"/ 2>/dev/null || true
done
e=$out/corpus/exif
if [ -z "$(ls -A "$e")" ]; then
    cp "$d"/*.tif "$e"/ 2>/dev/null || true
    seed -size 4x4 xc:red -set comment hi -density 72 -endian MSB -compress none "$e/mm.tif"
fi

# The plug-in formats' header readers: the first byte picks SGI, DDS, J2K, JP2, XBM, ILBM,
# MNG or PICT (in that order), the rest is the file.
h=$out/corpus/plugin_header
mkdir -p "$h"
if [ -z "$(ls -A "$h")" ]; then
    i=0
    for ext in sgi dds j2k jp2 xbm; do
        seed -size 9x7 gradient:red-blue "$out/seed.$ext"
        if [ -f "$out/seed.$ext" ]; then
            { printf "\\$(printf %o $i)"; cat "$out/seed.$ext"; } >"$h/a.$ext"
        fi
        i=$((i + 1))
    done
    seed -size 9x7 gradient:red-blue PICT:"$out/seed.pct"
    seed -size 300x7 gradient:red-blue -type palette PICT:"$out/seed-wide.pct"
    for f in "$out"/seed.pct "$out"/seed-wide.pct; do
        [ -f "$f" ] && { printf '\7'; cat "$f"; } >"$h/$(basename "$f")"
    done
    rm -f "$out"/seed.* "$out"/seed-wide.*
    python3 - "$h" <<'PY'
import struct, sys
bmhd = struct.pack(">HHhhBBBBHBBhh", 9, 7, 0, 0, 8, 0, 0, 0, 0, 1, 1, 9, 7)
body = bytes(2 * 8 * 7)
form = b"ILBM" + b"BMHD" + struct.pack(">I", len(bmhd)) + bmhd + b"BODY" + struct.pack(">I", len(body)) + body
open(f"{sys.argv[1]}/a.lbm", "wb").write(bytes([5]) + b"FORM" + struct.pack(">I", len(form)) + form)
ihdr = struct.pack(">IIBBBBB", 9, 7, 8, 2, 0, 0, 0)
mhdr = struct.pack(">IIIIIII", 9, 7, 1, 0, 0, 0, 1)
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + bytes(4)
open(f"{sys.argv[1]}/a.mng", "wb").write(bytes([6]) + b"\x8aMNG\r\n\x1a\n" + chunk(b"MHDR", mhdr) + chunk(b"IHDR", ihdr) + chunk(b"MEND", b""))
# A tiled J2K with precincts and a component's own coding (COC), bare and in a JP2.
siz = struct.pack(">HIIIIIIIIH", 0, 9, 7, 0, 0, 4, 4, 0, 0, 2) + bytes([7, 1, 1]) * 2
cod = struct.pack(">BBHBBBBBB", 1, 0, 1, 0, 2, 4, 4, 0, 0) + bytes([0x77, 0x66, 0x55])
coc = struct.pack(">BBBBBBB", 1, 0, 1, 1, 1, 0, 0)
seg = lambda m, d: struct.pack(">HH", m, len(d) + 2) + d
j2k = b"\xff\x4f" + seg(0xFF51, siz) + seg(0xFF52, cod) + seg(0xFF53, coc) + bytes([0xFF, 0x5C, 0, 4, 0x40, 0x48])
j2k += seg(0xFF90, struct.pack(">HIBB", 0, 0, 0, 1)) + b"\xff\x93" + bytes(8) + b"\xff\xd9"
open(f"{sys.argv[1]}/tiles.j2k", "wb").write(bytes([2]) + j2k)
box = lambda t, d: struct.pack(">I", len(d) + 8) + t + d
ihdr = struct.pack(">IIHBBBB", 7, 9, 2, 7, 7, 0, 0)
jp2 = box(b"jP  ", b"\r\n\x87\n") + box(b"ftyp", b"jp2 \0\0\0\0jp2 ") + box(b"jp2h", box(b"ihdr", ihdr)) + box(b"jp2c", j2k)
open(f"{sys.argv[1]}/tiles.jp2", "wb").write(bytes([3]) + jp2)
PY
fi
cp tests/platform/gdiplus/fuzz/plugin_header_regressions/* "$h"/
# A PICT whose pixels follow a comment and pixel patterns of both types (packed and plain
# rows), written every run so that corpora made before it have it too.
python3 - "$h" <<'PY'
import struct, sys
w16 = lambda *v: struct.pack(">%dH" % len(v), *v)
rect = lambda h, w: w16(0, 0, h, w)
def pattern(op, side):
    m = w16(op, 1) + bytes(8) + w16(0x8000 | side) + rect(side, side) + w16(0, 0) + bytes(4)
    m += struct.pack(">II", 0x480000, 0x480000) + w16(0, 8, 1, 8) + bytes(12)
    m += bytes(4) + w16(0, 1) + w16(0, 0, 0, 0) + w16(1, 0xFFFF, 0xFFFF, 0xFFFF)
    rows = bytes([2, 257 - side, 1]) * side if side >= 8 else bytes(side * side)
    return m + rows + bytes((len(m) + len(rows)) % 2)
pict = bytes(512) + w16(0) + rect(7, 9) + w16(0x0011, 0x02FF, 0x0C00, 0xFFFE, 0)
pict += struct.pack(">II", 0x480000, 0x480000) + rect(7, 9) + bytes(4)
pict += w16(0x00A1, 100, 4) + b"note" + w16(0x0012, 2) + bytes(8) + w16(0xFFFF, 0, 0)
pict += pattern(0x0013, 8) + pattern(0x0014, 4)
pict += w16(0x009A) + struct.pack(">I", 0xFF) + w16(0x8000 | 36) + rect(7, 9) + w16(0, 4)
pict += bytes(4) + struct.pack(">II", 0x480000, 0x480000) + w16(16, 32, 3, 8) + bytes(12)
pict += rect(7, 9) + rect(7, 9) + w16(0)
pict += (bytes([6]) + bytes([256 - 8, 0xFF, 256 - 8, 0, 256 - 8, 0])) * 7 + w16(0x00FF)
open(f"{sys.argv[1]}/patterns.pct", "wb").write(bytes([7]) + pict)
PY

b=$out/corpus/property_bag
mkdir -p "$b"
if [ -z "$(ls -A "$b")" ]; then
    printf 'Zoom = Double 2.5\nScrollBars = Boolean False\nName = String "a \\"q\\" w\\n"\n' >"$b/a.txt"
    printf '# c\n\nA = Long -7\nB = Integer 3\nC = Single 1.5\nD = Byte 200\nE = Empty\nF = Null\n' >"$b/b.txt"
fi

# Script statements: a few fixed pseudo-random call sequences (the target reads any bytes as
# calls), and one that only shows a picture and lets time pass.
s=$out/corpus/dispatch
mkdir -p "$s"
if [ -z "$(ls -A "$s")" ]; then
    python3 - "$s" <<'PY'
import random, sys
for n in range(6):
    r = random.Random(n)
    open(f"{sys.argv[1]}/seq{n}", "wb").write(bytes(r.randrange(256) for _ in range(64 + 48 * n)))
open(f"{sys.argv[1]}/tick", "wb").write(bytes([0, 0, 0xFF, 100, 0xFF, 200]))
PY
fi

status=0
for target in stream exif picture memory_load plugin_header property_bag dispatch; do
    echo "== fuzz $target (${seconds}s)"
    # The loaders set a 64 MiB pixel budget: any allocation it does not guard, or a raster
    # allocated before its data is there, breaks these limits and fails the run.
    limits="-rss_limit_mb=512 -malloc_limit_mb=256"
    # A metafile drawn at its frame size within the budget takes seconds under the
    # sanitizers on a busy machine (well under one second in a release build): the time
    # limit is for inputs that never end, not for large valid drawings.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$out/cmake/${target}_fuzz" -max_total_time="$seconds" -timeout=60 $limits \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/${target}-" \
        "$out/corpus/$target" 2>"$out/${target}.log" || { status=1; tail -60 "$out/${target}.log"; }
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$out/${target}.log" | tail -2 || true
done
exit $status

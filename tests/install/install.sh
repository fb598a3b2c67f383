#!/usr/bin/env bash
# The installed tree, used as a program outside the project uses it: install into a
# staging prefix, then build the examples against that prefix only (pkg-config for one,
# find_package(Tavimo) for the others) and run them; check what the installed libraries
# export; run the installed tavimo-view (a host of the installed library only) on a PNG, a
# multi-page TIFF and a TGA (through the codec plug-in) and compare with the build tree's.
#
#   install.sh BUILD_DIR SOURCE_DIR CXX [CC]
# TAVIMO_REQUIRED_EXPORTS: the names both libraries must export (space-separated).
set -euo pipefail
build=$1 source=$2 cxx=$3 cc=${4:-cc}
here=$source/tests/install
examples=$here/examples

stage=$(mktemp -d "${TMPDIR:-/tmp}/tavimo-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# A /usr-like staging prefix.
prefix=$stage/usr
work=$stage/work
mkdir -p "$work"
# Nothing from the build tree or the environment may help: no plug-in path, and the
# temporary files of the examples go to a folder of this run.
unset TAVIMO_PLUGIN_PATH
export tmp=$work/ temp=$work/

step() { echo "== $*"; }
fail() { echo "install test: $*" >&2; exit 1; }

step "install into the staging prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libtavimo.so -print -quit)")
[ -n "$libdir" ] && [ -d "$libdir" ] || fail "no libtavimo.so installed"
for lib in tavimo tavimos; do
    [ -L "$libdir/lib$lib.so" ] || fail "lib$lib.so is not a link to the versioned library"
    soname=$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "lib$lib.so.0" ] || fail "lib$lib.so has the SONAME '$soname'"
    [ -f "$libdir/pkgconfig/$lib.pc" ] || fail "no $lib.pc"
done
[ -f "$libdir/cmake/Tavimo/TavimoConfig.cmake" ] || fail "no CMake package"
[ -f "$prefix/include/tavimo/tavimo.h" ] || fail "no public headers"
[ -x "$prefix/bin/tavimo-view" ] || fail "no tavimo-view"
# Debian's multiarch folder, as the system's own libraries (unless the build was told
# otherwise).
multiarch=$("$cc" -print-multiarch 2>/dev/null || true)
if [ -n "$multiarch" ] && grep -q '^TAVIMO_MULTIARCH_LIBDIR:BOOL=ON$' "$build/CMakeCache.txt"; then
    [ "$libdir" = "$prefix/lib/$multiarch" ] || fail "libraries in $libdir, not lib/$multiarch"
fi
# Other builds than Debug install stripped files, their debug information by build id.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$build_type" != "Debug" ]; then
    for f in "$libdir"/libtavimo.so.0.* "$libdir"/libtavimos.so.0.* "$prefix/bin/tavimo-view"; do
        ! readelf -S "$f" | grep -q '\.debug_info' || fail "$f is not stripped"
        id=$(readelf -n "$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
        debug=$prefix/lib/debug/.build-id/${id:0:2}/${id:2}.debug
        readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' ||
            fail "no debug information for $f in $debug"
    done
fi

step "exported symbols"
# shellcheck disable=SC2086
bash "$here/check-exports.sh" "$libdir/libtavimo.so" "$here/exported-symbols.txt" \
    ${TAVIMO_REQUIRED_EXPORTS:-} '!cAutoDeskew'
# shellcheck disable=SC2086
bash "$here/check-exports.sh" "$libdir/libtavimos.so" "$here/exported-symbols.txt" \
    ${TAVIMO_REQUIRED_EXPORTS:-} tavimo::v0::cAutoDeskew::GetSkewAngle

# The input images. A colour BMP made here byte by byte: 64 x 48, 24 bits, a gradient.
bmp=$work/photo.bmp
python3 - "$bmp" <<'PY'
import struct, sys
w, h = 64, 48
stride = (w * 3 + 3) // 4 * 4
rows = b"".join(bytes(b for x in range(w) for b in (x * 4, y * 5, 200)) + bytes(stride - w * 3)
                for y in range(h))
header = struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54 + len(rows), 0, 0, 54, 40, w, h, 1, 24,
                     0, len(rows), 3780, 3780, 0, 0)
open(sys.argv[1], "wb").write(header + rows)
PY

step "pkg-config: pdf_report"
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Werror "$examples/pdf_report.cpp" -o "$work/pdf_report" \
    $(pkg-config --cflags --libs tavimo) -Wl,-rpath,"$(pkg-config --variable=libdir tavimo)"
"$work/pdf_report" "$work/report.pdf" "$bmp"
qpdf --check "$work/report.pdf" >/dev/null || fail "qpdf --check rejects report.pdf"

step "find_package(Tavimo): filter_image, scan_cleanup, host_control"
cmake -S "$examples" -B "$work/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
      -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/filter_image" "$bmp" "$work/grey.png"
[ -s "$work/grey.png" ] || fail "filter_image wrote nothing"

step "the control hosted through <tavimo/com.h>: C++ on both libraries, then C"
"$work/cmake-build/host_control" "$libdir/libtavimo.so" "$bmp"
"$work/cmake-build/host_control" "$libdir/libtavimos.so" "$bmp" safe
"$cc" -std=c11 -Wall -Wextra -Werror -I"$prefix/include" "$source/tests/deliverables/com_host_c.c" \
    -o "$work/com_host_c" -ldl
"$work/com_host_c" "$libdir/libtavimo.so" "$work"

step "a sited control draws into the host's buffer what tavimo-view --snapshot shows"
if command -v convert >/dev/null && command -v compare >/dev/null; then
    convert "$bmp" "PNG24:$work/photo.png" || fail "ImageMagick cannot make the PNG"
    convert "$bmp" -quality 90 "$work/photo.jpg" || fail "ImageMagick cannot make the JPEG"
    for image in "$work/photo.png" "$work/photo.jpg"; do
        "$work/cmake-build/host_control" "$libdir/libtavimo.so" --draw 120x90 "$image" \
            "$work/drawn.pam" || fail "host_control --draw $image"
        env -u DISPLAY "$prefix/bin/tavimo-view" --snapshot "$work/viewer.png" --size 120x90 \
            "$image" || fail "tavimo-view --snapshot $image"
        differing=$(compare -metric AE "$work/drawn.pam" "$work/viewer.png" null: 2>&1 || true)
        [ "$differing" = 0 ] || fail "$image: $differing pixels differ from tavimo-view --snapshot"
    done
else
    echo "skipped: no ImageMagick to make the images and compare"
fi

# A page of thick lines tilted by 3 degrees (clockwise, so they go down to the right),
# printed on a file printer.
if command -v convert >/dev/null; then
    lines=()
    for y in $(seq 100 40 400); do lines+=(-draw "rectangle 80,$y 420,$((y + 6))"); done
    convert -size 500x500 xc:white -fill black "${lines[@]}" -background white -rotate 3 \
        -flatten -type TrueColor "PNG24:$work/scan.png" || fail "ImageMagick cannot make the scan"
    mkdir -p "$work/printed"
    export TAVIMO_FILE_PRINTERS="Office printer=$work/printed,50"
    out=$("$work/cmake-build/scan_cleanup" "$work/scan.png" "office")
    echo "$out"
    angle=$(sed -n 's/^skew \(.*\) degrees$/\1/p' <<<"$out")
    awk -v a="$angle" 'BEGIN { exit !(a >= 2.5 && a <= 3.5) }' || fail "skew '$angle', not 3"
    ls "$work/printed"/*page1.png >/dev/null 2>&1 || fail "scan_cleanup printed no page"
else
    echo "skipped: no ImageMagick to make the scan"
fi

step "tavimo-view is a host of the installed library only"
# It links no library of the project (the internal archives would bring their namespaces
# along) and loads the installed libtavimo.so, not the build tree's.
view=$prefix/bin/tavimo-view
built_view=$(realpath "$build")/hosts/tavimo-view/tavimo-view
! readelf -d "$view" | grep -q 'NEEDED.*libtavimo' || fail "tavimo-view links libtavimo"
! readelf -d "$view" | grep -q "$build" || fail "the installed tavimo-view has a run path into the build"
internal=$(nm -C --defined-only "$built_view" | grep -E ' (ax|win|x11|gdiplus|viewer|core)::' || true)
[ -z "$internal" ] || fail "tavimo-view holds code of the internal libraries: $(head -n3 <<<"$internal")"
(cd "$work" && env -u DISPLAY "$view" --write-sample sample.tif) || fail "tavimo-view --write-sample"
loaded=$(cd "$work" && env -u DISPLAY LD_DEBUG=files "$view" --snapshot probe.png --size 16x16 \
             sample.tif 2>&1 >/dev/null |
         sed -n 's/.*file=\([^ ]*libtavimo\.so[^ ]*\) .*dynamically loaded.*/\1/p' | head -n1)
[ -n "$loaded" ] && [ "$(realpath "$(dirname "$loaded")")" = "$(realpath "$libdir")" ] || fail "tavimo-view loaded '$loaded', not the one in $libdir"

step "installed and built tavimo-view show a PNG, a multi-page TIFF and a TGA alike"
if [ -f "$libdir/tavimo/plugins/libkelvra.so" ]; then
    python3 - "$work/photo.png" <<'PY'
import struct, sys, zlib
w, h = 40, 30
raw = b"".join(b"\0" + bytes(b for x in range(w) for b in (x * 6, y * 8, 90)) for y in range(h))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
    # 4 x 2 pixels, uncompressed true colour, bottom-up: an 18-byte header, then B, G, R.
    printf '\0\0\2\0\0\0\0\0\0\0\0\0\4\0\2\0\30\0' >"$work/tiny.tga"
    for _ in 1 2 3 4 5 6 7 8; do printf '\377\0\0'; done >>"$work/tiny.tga"
    for image in photo.png tiny.tga; do
        for which in installed built; do
            program=$view
            [ "$which" = built ] && program=$built_view
            (cd "$work" && env -u DISPLAY "$program" --snapshot "$which-$image.png" --size 64x48 \
                "$image") || fail "the $which tavimo-view cannot show $image"
        done
        cmp -s "$work/installed-$image.png" "$work/built-$image.png" ||
            fail "$image: the installed tavimo-view shows it otherwise than the build tree's"
    done
    # The second page of the three, through the script mode.
    for which in installed built; do
        program=$view
        [ "$which" = built ] && program=$built_view
        printf 'DisplayFromFile "sample.tif"\nPageCount\nDisplayNextFrame\nCurrentPage\n!advance 1500\n!snapshot %s\n' \
            "$which-page2.png" >"$work/page2.script"
        (cd "$work" && env -u DISPLAY "$program" --size 96x64 --script page2.script) \
            >"$work/$which-page2.out" || fail "the $which tavimo-view cannot page the TIFF"
    done
    [ "$(cat "$work/installed-page2.out")" = "$(printf '0\n3\n0\n2')" ] ||
        fail "the TIFF's second page: $(cat "$work/installed-page2.out")"
    cmp -s "$work/installed-page2.out" "$work/built-page2.out" || fail "the TIFF script differs"
    cmp -s "$work/installed-page2.png" "$work/built-page2.png" ||
        fail "the TIFF's second page shows otherwise than in the build tree"
else
    echo "skipped: the codec plug-in is not built"
fi
echo "install test: passed"

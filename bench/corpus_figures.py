#!/usr/bin/python3
# Runs glimmet-render on every picture file below a folder (a test corpus: the PngSuite,
# libpng's, libjpeg-turbo's and libwebp's test files, the BMP Suite, ...) and on each file
# cut short five ways, and prints what happened: files, loaded, refused by reason,
# crashes and hangs (a refusal must be one "Can't load" line, else it counts as a crash);
# and, for every file Pillow decodes whole, whether glimmet's texture
# has exactly Pillow's pixels. A measurement over files that are not part of the
# repository, not a test: nothing here passes or fails.
#
#   bench/corpus_figures.py FOLDER [BUILD_DIR]    (default build/; needs python3-pil)
#
# Pillow's pixels are its RGB conversion (alpha dropped, as a texture drops it). Where
# Pillow keeps 16-bit samples (grey) they are reduced as the texture reduces them,
# round(v x 255 / 65535); Pillow truncates 16-bit colour to its high byte, so those files
# are compared within one level and counted apart.
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile

from PIL import Image

EXTENSIONS = (".png", ".jpg", ".jpeg", ".webp", ".bmp", ".ico", ".dib")
HANG_SECONDS = 30
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_render(render, path, work):
    """'loaded', 'refused: REASON', 'crash (...)' or 'hang'."""
    try:
        r = subprocess.run([render, "--texture", path, "-o", os.path.join(work, "out"), "x"],
                           capture_output=True, timeout=HANG_SECONDS, cwd=work)
    except subprocess.TimeoutExpired:
        return "hang"
    err = r.stderr.decode("utf-8", "replace").strip()
    if r.returncode == 0:
        return "loaded"
    if r.returncode == 1 and err.startswith("glimmet-render: Can't load") and "\n" not in err:
        return "refused: " + (err.split(": ", 2)[2] if err.count(": ") >= 2 else "(no reason)")
    return f"crash (exit {r.returncode}: {err[:80]})"


def glimmet_pixels(decoder, path):
    r = subprocess.run([decoder, path], capture_output=True, timeout=HANG_SECONDS)
    if r.returncode == 3:
        return "icon"
    if r.returncode != 0:
        return None
    head, _, rest = r.stdout.partition(b"\n255\n")
    width, height = map(int, head.split()[1:3])
    return (width, height, rest)


def pillow_pixels(path):
    """(width, height, RGB bytes, tolerance), or None where Pillow does not decode it whole."""
    try:
        im = Image.open(path)
        im.load()
        if getattr(im, "n_frames", 1) > 1:
            return None
        if im.mode in ("I;16", "I;16B", "I"):
            grey = bytes(min(255, (v * 255 + 32767) // 65535) for v in im.getdata())
            return (im.width, im.height, bytes(b for g in grey for b in (g, g, g)), 0)
        sixteen = im.format == "PNG" and open(path, "rb").read()[24] == 16
        return (im.width, im.height, im.convert("RGB").tobytes(), 1 if sixteen else 0)
    except Exception:
        return None


def largest_difference(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0)


def study(render, decoder, path):
    with tempfile.TemporaryDirectory() as work:
        whole = run_render(render, path, work)
        data = open(path, "rb").read()
        cuts = []
        for keep in sorted({8, 64, len(data) // 3, len(data) // 2, len(data) - 1}):
            if 0 <= keep < len(data):
                cut = os.path.join(work, "cut" + os.path.splitext(path)[1])
                open(cut, "wb").write(data[:keep])
                cuts.append(run_render(render, cut, work))
    reference = pillow_pixels(path)
    match = None
    if whole == "loaded" and reference:
        ours = glimmet_pixels(decoder, path)
        if ours == "icon":
            match = "icon"
        elif ours and ours[:2] == reference[:2]:
            d = largest_difference(ours[2], reference[2])
            match = "exact" if d == 0 else ("within one (16-bit)" if d <= reference[3] else f"differs by {d}")
        else:
            match = "size differs"
    return path, whole, cuts, reference is not None, match


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: bench/corpus_figures.py FOLDER [BUILD_DIR]")
    build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(TOP, "build"))
    render = os.path.join(build, "app", "glimmet-render")
    decoder = os.path.join(build, "bench", "glimmet_decode_texture")
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(sys.argv[1]) for f in names
                   if f.lower().endswith(EXTENSIONS))
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        results = list(pool.map(lambda p: study(render, decoder, p), files))

    outcomes = collections.Counter(r[1].split(" (")[0] if r[1].startswith("crash") else r[1]
                                   for r in results)
    cut_outcomes = collections.Counter(c.split(" (")[0] for r in results for c in r[2])
    print(f"files: {len(results)}")
    for outcome, n in sorted(outcomes.items(), key=lambda kv: -kv[1]):
        print(f"  {outcome}: {n}")
    print(f"cut short: {sum(cut_outcomes.values())} runs")
    for outcome, n in sorted(cut_outcomes.items(), key=lambda kv: -kv[1]):
        print(f"  {outcome}: {n}")
    for r in results:
        for i, o in enumerate(r[2]):
            if o == "loaded":
                print(f"  a cut copy loaded: {r[0]} (cut {i + 1} of {len(r[2])})")
    bad = [(r[0], o) for r in results for o in [r[1]] + r[2] if o.startswith(("crash", "hang"))]
    print(f"crashes and hangs: {len(bad)}")
    for path, o in bad:
        print(f"  {path}: {o}")
    valid = [r for r in results if r[3]]
    print(f"files Pillow decodes whole: {len(valid)}")
    for m, n in collections.Counter(r[4] or r[1] for r in valid).most_common():
        print(f"  {m}: {n}")
    for r in valid:
        if r[4] not in ("exact", "icon", "within one (16-bit)"):
            print(f"    {r[0]}: {r[4] or r[1]}")


if __name__ == "__main__":
    main()

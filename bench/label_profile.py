"""The two halves of bench/label_profile.sh's breakdown of one label's time.

    label_profile.py timeline SHIM RUNS LOG RENDER ARG...
        Runs /bin/true, glimmet-render --version, a label with --png fast and one with --png exact
        (ARG... are the label's options and text, without --png), RUNS times each in turn,
        every run once with the timing shim (label_profile_shim.c) loaded and once without.
        Prints the wall-time stages of the shimmed runs (medians, ms) beside the whole
        process unshimmed, and a last line "cpu fast=MS exact=MS" (user + system, median).

    label_profile.py stages|flat PERF_SCRIPT RUNS CPU_MS
        Reads `perf script -F comm,tid,ip,sym,dso` output of RUNS labels sampled with call
        chains, gives each sample the stage its call chain is in, and prints the share of
        each stage and that share of CPU_MS (the label's unsampled processor time).
        "flat" takes a sample in the kernel by what the kernel does, else by its innermost
        frame in user space (for frame-pointer chains, which stop in the libraries).
"""
import os
import re
import statistics
import sys
import time

PROGRAM = "glimmet-render"


def spawn(argv, env):
    """Runs argv to its end; returns (wall ns from just before the start to the reaping,
    the start's clock, user + system seconds)."""
    start = time.monotonic_ns()
    env = dict(env, GLIMMET_PROFILE_T0=str(start))
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    end = time.monotonic_ns()
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed ({status})")
    return end - start, start, usage.ru_utime + usage.ru_stime


def parse_log_line(line):
    fields = {}
    for item in line.split():
        name, value = item.split("=", 1)
        if ":" in value:
            calls, ns = value.split(":")
            fields[name] = (int(calls), int(ns))
        else:
            fields[name] = int(value)
    return fields


# The fontconfig calls the shim times (it times their library's dlopen apart).
FONTCONFIG_TIMED = ("FcInit", "FcConfigSubstitute", "FcFontMatch", "FcFontSort", "FcFontRenderPrepare")


def timed_stages(fields, reaped):
    """The wall stages of one shimmed run, in ns, in the order they happen: the same rows
    for every run, a stage that did not happen (fontconfig, when the match store held the
    request; every label stage, for --version) at 0."""
    ns = {name: v[1] for name, v in fields.items() if isinstance(v, tuple)}
    calls = {name: v[0] for name, v in fields.items() if isinstance(v, tuple)}
    opened = calls["FT_New_Memory_Face"] > 0
    face_in = fields["face_in"] if opened else fields["main_out"]
    loading = ns["dlopen_fontconfig"]
    calls_made = sum(ns[name] for name in FONTCONFIG_TIMED)
    fontconfig = loading + calls_made
    fontconfig_before_face = fields["fc_at_face"] if opened else fontconfig
    first = fields["fc_first_out"] - fields["fc_first_in"] if fields["fc_first_in"] >= 0 else 0
    stages = [
        ("exec, dynamic linking, constructors (until main)", fields["main_in"]),
        ("main until the face (locale, arguments, match store)", face_in - fields["main_in"] -
         fontconfig_before_face),
        ("fontconfig: loading the library (dlopen; 0: match stored)", loading),
        ("fontconfig: first call (its configuration, caches; 0: match stored)", first),
        ("fontconfig: further substitute, match, prepare, fallback", calls_made - first),
    ]
    after_fontconfig = [
        ("FreeType: opening the face", ns["FT_New_Memory_Face"]),
        ("HarfBuzz: shaping (hb_shape)", ns["hb_shape"]),
        ("FreeType: glyph load + render", ns["FT_Load_Glyph"] + ns["FT_Render_Glyph"]),
        ("fsync", ns["fsync"]),
        ("close (every caller's)", ns["close"]),
        ("rename (the finished file over the target)", ns["rename"]),
    ]
    stages += after_fontconfig
    after_face = fontconfig - fontconfig_before_face + sum(v for _, v in after_fontconfig)
    stages.append(("the rest of main: texture, measuring, drawing, PNG encoding",
                   fields["main_out"] - face_in - after_face))
    stages.append(("after main: exit handlers, unmapping, reaping", reaped - fields["main_out"]))
    return stages


def timeline(shim, runs, log, render, args):
    modes = {"true": ["/bin/true"],
             "version": [render, "--version"],
             "fast": [render, "--png", "fast"] + args,
             "exact": [render, "--png", "exact"] + args}
    shimmed = dict(os.environ, LD_PRELOAD=shim, GLIMMET_PROFILE_LOG=log)
    plain = dict(os.environ, GLIMMET_PROFILE_LOG=log)
    stages = {m: [] for m in modes}
    walls = {m: [] for m in modes}
    cpus = {m: [] for m in modes}
    for _ in range(runs):
        for mode, argv in modes.items():
            if os.path.exists(log):
                os.remove(log)
            reaped, _, _ = spawn(argv, shimmed)
            with open(log) as f:
                stages[mode].append(timed_stages(parse_log_line(f.read()), reaped))
            wall, _, cpu = spawn(argv, plain)
            walls[mode].append(wall)
            cpus[mode].append(cpu)
    ms = lambda ns: ns / 1e6
    names = [name for name, _ in stages["fast"][0]]
    print(f"{'wall, median of ' + str(runs) + ' runs (ms)':<70} {'/bin/true':>10} {'--version':>10} {'fast':>10} {'exact':>10}")
    for i, name in enumerate(names):
        row = f"{name:<70}"
        for mode in modes:
            row += f" {ms(statistics.median(s[i][1] for s in stages[mode])):10.2f}"
        print(row)
    row = f"{'whole process with the shim (sum of the above)':<70}"
    for mode in modes:
        row += f" {ms(statistics.median(sum(v for _, v in s) for s in stages[mode])):10.2f}"
    print(row)
    row = f"{'whole process without the shim':<70}"
    for mode in modes:
        row += f" {ms(statistics.median(walls[mode])):10.2f}"
    print(row)
    row = f"{'user + system without the shim':<70}"
    for mode in modes:
        row += f" {1000 * statistics.median(cpus[mode]):10.2f}"
    print(row)
    print(f"cpu fast={1000 * statistics.median(cpus['fast']):.3f} exact={1000 * statistics.median(cpus['exact']):.3f}")


def base_name(symbol):
    symbol = symbol.replace("(anonymous namespace)::", "")
    return re.split(r"[(<\[]", symbol)[0].split("::")[-1]  # without "[abi:cxx11]" too


FONTCONFIG_INIT = {"FcInit", "FcInitLoadConfig", "FcInitLoadConfigAndFonts", "FcConfigParseAndLoad",
                   "FcConfigParseAndLoadFromMemory", "FcConfigBuildFonts", "FcDirCacheLoad",
                   "FcDirCacheRead", "FcDirCacheValid", "FcConfigGetCurrent", "FcConfigReference",
                   "FcConfigCreate", "FcConfigAppFontAddDir"}
EXEC = {"bprm_execve", "load_elf_binary", "__x64_sys_execve", "do_execveat_common", "begin_new_exec"}
EXIT = {"exit", "__run_exit_handlers", "_dl_fini", "do_exit", "do_group_exit", "__x64_sys_exit_group",
        "FreeAllRasterImages", "FreeAllFontFaces", "ReleaseLabel"}


def stage_of(frames):
    """frames: (name, dso) innermost first. Returns the stage of the sample."""
    names = {n for n, _ in frames}
    dsos = [os.path.basename(d) for _, d in frames]
    has = lambda prefix: any(d.startswith(prefix) for d in dsos)
    if "main" not in names:
        if names & EXIT:
            return "after main: exit handlers and process teardown"
        if names & EXEC:
            return "start: exec (kernel)"
        if "_dl_init" in names or "call_init" in names:
            return "start: library constructors"
        if has("ld-linux"):
            return "start: dynamic loading and relocation (ld.so)"
        if "__libc_start_main" in names or "__libc_start_main_impl" in names:
            return "start: libc set-up"
        return broken_chain_stage(frames)
    if names & EXIT:
        return "main: freeing"
    if "ParseArguments" in names or "CheckOutputAndSize" in names:
        return "main: argument parsing"
    if "setlocale" in names:
        return "main: setlocale"
    if "PrepareLabels" in names or "PrepareRequestedTextPicture" in names:
        if has("libfontconfig") or has("libexpat"):
            if names & FONTCONFIG_INIT or has("libexpat"):
                return "face: fontconfig loading configuration and caches"
            return "face: fontconfig substitute and match"
        if "LoadRasterImage" in names or any("Texture" in n for n in names):
            return "texture: load and decode"
        if has("libfreetype"):
            return "face: FreeType open and size"
        if has("libharfbuzz"):
            return "face: HarfBuzz font"
        return "face and texture: own code"
    if names & {"DrawLabelPicture", "MakeLabel", "MakeTextPicture"}:
        if has("libfontconfig"):
            return "layout: fontconfig (fallback faces)"
        if has("libharfbuzz") or has("libfribidi") or "LayOutText" in names:
            return "layout: FriBidi, HarfBuzz, line layout"
        if has("libfreetype"):
            return "drawing: glyph outlines and rasterising (FreeType)"
        return "drawing: measuring, composing, texture fill"
    if "DrawAndSaveLabel" in names or "SaveRasterImage" in names:
        if any("fsync" in n for n in names):
            return "saving: fsync (processor part)"
        if any(n in names for n in ("renameat", "__x64_sys_renameat", "close", "__x64_sys_close",
                                    "CommitReplacementFile")):
            return "saving: close + rename"
        return "saving: PNG encoding (filters, deflate, CRC, write)"
    if any(n.startswith("Register") for n in names):
        return "main: registering encoders and formats"
    return "main: other (canvas, options)"


def broken_chain_stage(frames):
    """The stage of a sample whose call chain stops short of main and of the start (the
    unwinder often loses its way in Debian's stripped libraries): by its innermost frame in
    user space, else by the system call or fault it is in."""
    for name, dso in frames:
        dso = os.path.basename(dso)
        if dso.startswith(("libfontconfig", "libexpat")):
            return "fontconfig, caller unknown (its start-up, as the wall table shows)"
        if dso.startswith("libfreetype"):
            return "FreeType, caller unknown (glyph outlines, rasterising)"
        if dso.startswith(("libharfbuzz", "libfribidi")):
            return "layout: FriBidi, HarfBuzz, line layout"
        if dso.startswith("ld-linux"):
            return "start: dynamic loading and relocation (ld.so)"
        if dso == PROGRAM:
            if re.search(r"Deflate|Block|Match|Png|Crc|Adler|Filter|Chain|Bits|Huffman|Compress|Samples|"
                         r"Rows|Code|Tree|Sift|Symbols|Position|Search|introsort", name):
                return "saving: PNG encoding (filters, deflate, CRC, write)"
            if re.search(r"Draw|Measure|Compose|Blend|Raster|Glyph|Fill|Tile|Ink", name):
                return "drawing: measuring, composing, texture fill"
            return "own code, caller unknown"
        if dso.startswith(("libz.", "libpng", "libdeflate")):
            return "saving: zlib, libpng, libdeflate"
        if dso.startswith(("libc.", "libstdc++", "libm.")):
            return "libc, caller unknown (strcmp, malloc, memset, memcpy)"
    names = {n for n, _ in frames}
    if any("fsync" in n for n in names):
        return "saving: fsync (processor part)"
    if names & {"exc_page_fault", "asm_exc_page_fault"}:
        return "kernel: page faults, caller unknown"
    if "entry_SYSCALL_64_after_hwframe" in names:
        return "kernel: system calls, caller unknown (opening, reading, mapping files)"
    return "unknown"


def kernel_first_stage(frames):
    """The stage of a sample taken without whole call chains: a sample in the kernel by
    what the kernel was doing, else by its innermost frame in user space."""
    if frames and frames[0][1] == "[kernel.kallsyms]":
        names = {n for n, _ in frames}
        if any("fsync" in n for n in names):
            return "kernel: fsync"
        if names & {"exc_page_fault", "asm_exc_page_fault"}:
            return "kernel: page faults (new memory touched first)"
        if "entry_SYSCALL_64_after_hwframe" in names:
            return "kernel: other system calls (write, openat, renameat, munmap)"
        return "kernel: other"
    return broken_chain_stage(frames)


def samples(path):
    with open(path, errors="replace") as f:
        comm, frames = None, []
        for line in f:
            if not line.strip():
                if comm is not None:
                    yield comm, frames
                comm, frames = None, []
            elif not line[0].isspace():
                comm = line.split()[0]
            else:
                parts = line.strip().split(None, 1)
                rest = parts[1] if len(parts) > 1 else ""
                symbol, _, dso = rest.rpartition(" (")
                frames.append((base_name(symbol), dso.rstrip(")")))
        if comm is not None:
            yield comm, frames


def stages(path, runs, cpu_ms, classify=stage_of):
    counts = {}
    for comm, frames in samples(path):
        if comm != PROGRAM:
            continue
        stage = classify(frames)
        counts[stage] = counts.get(stage, 0) + 1
    total = sum(counts.values())
    print(f"{'processor time by stage (' + str(total) + ' samples, ' + str(runs) + ' labels)':<70} {'share':>8} {'ms/label':>10}")
    for stage, n in sorted(counts.items(), key=lambda kv: -kv[1]):
        print(f"{stage:<70} {100 * n / total:7.1f}% {cpu_ms * n / total:10.2f}")


if __name__ == "__main__":
    if sys.argv[1] == "timeline":
        timeline(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6:])
    elif sys.argv[1] == "stages":
        stages(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    else:  # flat: samples without whole call chains, by their innermost frame
        stages(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), kernel_first_stage)

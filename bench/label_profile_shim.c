/* A timing shim for bench/label_profile.sh, loaded into glimmet-render with LD_PRELOAD:
 * it stamps the monotonic clock where main starts and returns, around the first
 * fontconfig call (which loads fontconfig's configuration and caches), and adds up the
 * wall time of a few library and system calls a label makes. At main's return it appends
 * one line to the file GLIMMET_PROFILE_LOG names, the stamps in nanoseconds after
 * GLIMMET_PROFILE_T0 (the launcher's clock just before it started the process), then
 * "name=calls:nanoseconds" for each call timed. A calls B counts in both when the
 * library calls the other through its interface (HarfBuzz calling FreeType).
 * Measurement only: it changes nothing the program does.
 *
 * glimmet-render opens fontconfig itself when a label first needs it (dlopen, kept to
 * itself with RTLD_LOCAL) and looks its functions up on that handle, so fontconfig's
 * functions cannot be interposed by name. The shim times that dlopen ("dlopen_fontconfig")
 * and, when the program looks up on the handle one of the fontconfig functions timed
 * here, gives it the shim's timed function and keeps the real one to call. Every other
 * lookup and opening is the C library's, made from the shim: a dlsym with RTLD_NEXT
 * searches the objects after the shim, and a dlopen searches no RUNPATH of its caller's,
 * neither of which glimmet-render's lookups and sonames depend on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* FACE_IN: the first face opened; FC_AT_FACE: the time spent in fontconfig by then, its
 * loading included (a duration, not a stamp), which tells the matching from the
 * fallback's later calls. */
enum { MAIN_IN, MAIN_OUT, FC_FIRST_IN, FC_FIRST_OUT, FACE_IN, FC_AT_FACE, STAMPS };
static const char* const stamp_names[STAMPS] = {"main_in",     "main_out", "fc_first_in",
                                                "fc_first_out", "face_in", "fc_at_face"};
static int64_t stamps[STAMPS];

/* The fontconfig functions timed come first: their names are also those looked up. */
enum {
  FC_INIT, FC_SUBSTITUTE, FC_MATCH, FC_SORT, FC_PREPARE, FC_FUNCTIONS,
  FC_LOAD = FC_FUNCTIONS, FT_FACE, FT_LOAD_GLYPH, FT_RENDER_GLYPH, HB_SHAPE, FSYNC, CLOSE,
  RENAME, JOIN, TIMED
};
static const char* const timed_names[TIMED] = {
    "FcInit", "FcConfigSubstitute", "FcFontMatch", "FcFontSort", "FcFontRenderPrepare",
    "dlopen_fontconfig", "FT_New_Memory_Face", "FT_Load_Glyph", "FT_Render_Glyph", "hb_shape",
    "fsync", "close", "rename", "pthread_join"};
static int64_t timed_ns[TIMED];
static int64_t timed_calls[TIMED];

static void* found_or_abort(void* f, const char* name) {
  if (!f) {
    fprintf(stderr, "label_profile_shim: no %s\n", name);
    abort();
  }
  return f;
}

/* The C library's dlsym, by the versions it has had (the shim's own dlsym is below). */
typedef void* (*dlsym_type)(void*, const char*);
static dlsym_type real_dlsym(void) {
  static dlsym_type real;
  static const char* const versions[] = {"GLIBC_2.34", "GLIBC_2.2.5", "GLIBC_2.17"};
  for (size_t i = 0; !real && i < sizeof versions / sizeof versions[0]; i++)
    real = (dlsym_type)dlvsym(RTLD_NEXT, "dlsym", versions[i]);
  return (dlsym_type)found_or_abort((void*)real, "dlsym");
}

static void* next_symbol(const char* name) { return found_or_abort(real_dlsym()(RTLD_NEXT, name), name); }

/* Times call, which calls real: the function named name, of the pointer type type, found
 * once; the time and the call are added to slot. */
#define TIMED_CALL(slot, type, name, call) \
  static __typeof__(type) real;            \
  if (!real) real = (type)next_symbol(name); \
  const int64_t start = now_ns();          \
  call;                                    \
  timed_ns[slot] += now_ns() - start;      \
  timed_calls[slot]++

static void report(void) {
  const char* log = getenv("GLIMMET_PROFILE_LOG");
  const char* t0_text = getenv("GLIMMET_PROFILE_T0");
  if (!log || !t0_text) return;
  const int64_t t0 = strtoll(t0_text, NULL, 10);
  FILE* f = fopen(log, "a");
  if (!f) return;
  for (int i = 0; i < STAMPS; i++)
    fprintf(f, "%s=%lld ", stamp_names[i],
            i == FC_AT_FACE ? (long long)stamps[i]
                            : stamps[i] ? (long long)(stamps[i] - t0) : -1LL);
  for (int i = 0; i < TIMED; i++)
    fprintf(f, "%s=%lld:%lld ", timed_names[i], (long long)timed_calls[i], (long long)timed_ns[i]);
  fputc('\n', f);
  fclose(f);
}

typedef int (*main_type)(int, char**, char**);
static main_type real_main;

static int timed_main(int argc, char** argv, char** envp) {
  stamps[MAIN_IN] = now_ns();
  const int code = real_main(argc, argv, envp);
  stamps[MAIN_OUT] = now_ns();
  report();
  return code;
}

typedef int (*start_type)(main_type, int, char**, void (*)(void), void (*)(void), void (*)(void),
                          void*);
int __libc_start_main(main_type main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
  real_main = main;
  start_type real = (start_type)next_symbol("__libc_start_main");
  return real(timed_main, argc, argv, init, fini, rtld_fini, stack_end);
}

/* fontconfig: the handle glimmet-render opened it as, and the real functions its
 * lookups on that handle found, which the shim's timed ones call. */
static void* fontconfig_handle;
static void* fontconfig_real[FC_FUNCTIONS];

/* A fontconfig call's start, the first one's stamped. */
static int64_t fontconfig_call_starts(void) {
  const int64_t start = now_ns();
  if (!stamps[FC_FIRST_IN]) stamps[FC_FIRST_IN] = start;
  return start;
}

static void fontconfig_call_ends(int slot, int64_t start) {
  const int64_t end = now_ns();
  if (!stamps[FC_FIRST_OUT]) stamps[FC_FIRST_OUT] = end;
  timed_ns[slot] += end - start;
  timed_calls[slot]++;
}

/* Calls the real function of slot, of the pointer type type, as call, timed. */
#define FONTCONFIG_CALL(slot, type, call)                        \
  const __typeof__(type) real = (type)fontconfig_real[slot];     \
  const int64_t start = fontconfig_call_starts();                \
  call;                                                          \
  fontconfig_call_ends(slot, start)

static int timed_FcInit(void) {
  int r;
  FONTCONFIG_CALL(FC_INIT, int (*)(void), r = real());
  return r;
}

static int timed_FcConfigSubstitute(void* config, void* pattern, int kind) {
  int r;
  FONTCONFIG_CALL(FC_SUBSTITUTE, int (*)(void*, void*, int), r = real(config, pattern, kind));
  return r;
}

static void* timed_FcFontMatch(void* config, void* pattern, int* result) {
  void* r;
  FONTCONFIG_CALL(FC_MATCH, void* (*)(void*, void*, int*), r = real(config, pattern, result));
  return r;
}

static void* timed_FcFontSort(void* config, void* pattern, int trim, void** csp, int* result) {
  void* r;
  FONTCONFIG_CALL(FC_SORT, void* (*)(void*, void*, int, void**, int*),
                  r = real(config, pattern, trim, csp, result));
  return r;
}

static void* timed_FcFontRenderPrepare(void* config, void* pattern, void* font) {
  void* r;
  FONTCONFIG_CALL(FC_PREPARE, void* (*)(void*, void*, void*), r = real(config, pattern, font));
  return r;
}

static void* const fontconfig_timed[FC_FUNCTIONS] = {
    (void*)timed_FcInit, (void*)timed_FcConfigSubstitute, (void*)timed_FcFontMatch,
    (void*)timed_FcFontSort, (void*)timed_FcFontRenderPrepare};

void* dlopen(const char* file, int mode) {
  static void* (*real)(const char*, int);
  if (!real) real = (void* (*)(const char*, int))next_symbol("dlopen");
  if (!file || !strstr(file, "libfontconfig")) return real(file, mode);
  const int64_t start = now_ns();
  void* handle = real(file, mode);
  timed_ns[FC_LOAD] += now_ns() - start;
  timed_calls[FC_LOAD]++;
  if (handle) fontconfig_handle = handle;
  return handle;
}

void* dlsym(void* handle, const char* name) {
  void* found = real_dlsym()(handle, name);
  if (!found || !fontconfig_handle || handle != fontconfig_handle) return found;
  for (int i = 0; i < FC_FUNCTIONS; i++)
    if (strcmp(name, timed_names[i]) == 0) {
      fontconfig_real[i] = found;
      return fontconfig_timed[i];
    }
  return found;
}

int FT_New_Memory_Face(void* library, const void* base, long size, long index, void** face) {
  if (timed_calls[FT_FACE] == 0) {
    stamps[FACE_IN] = now_ns();
    for (int i = 0; i <= FC_LOAD; i++) stamps[FC_AT_FACE] += timed_ns[i];
  }
  int r;
  TIMED_CALL(FT_FACE, int (*)(void*, const void*, long, long, void**), "FT_New_Memory_Face",
             r = real(library, base, size, index, face));
  return r;
}

int FT_Load_Glyph(void* face, unsigned glyph, int32_t flags) {
  int r;
  TIMED_CALL(FT_LOAD_GLYPH, int (*)(void*, unsigned, int32_t), "FT_Load_Glyph",
             r = real(face, glyph, flags));
  return r;
}

int FT_Render_Glyph(void* slot, int mode) {
  int r;
  TIMED_CALL(FT_RENDER_GLYPH, int (*)(void*, int), "FT_Render_Glyph", r = real(slot, mode));
  return r;
}

void hb_shape(void* font, void* buffer, const void* features, unsigned count) {
  TIMED_CALL(HB_SHAPE, void (*)(void*, void*, const void*, unsigned), "hb_shape",
             real(font, buffer, features, count));
}

int fsync(int fd) {
  int r;
  TIMED_CALL(FSYNC, int (*)(int), "fsync", r = real(fd));
  return r;
}

int fdatasync(int fd) {
  int r;
  TIMED_CALL(FSYNC, int (*)(int), "fdatasync", r = real(fd));
  return r;
}

int close(int fd) {
  int r;
  TIMED_CALL(CLOSE, int (*)(int), "close", r = real(fd));
  return r;
}

int rename(const char* from, const char* to) {
  int r;
  TIMED_CALL(RENAME, int (*)(const char*, const char*), "rename", r = real(from, to));
  return r;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  int r;
  TIMED_CALL(RENAME, int (*)(int, const char*, int, const char*), "renameat",
             r = real(from_dir, from, to_dir, to));
  return r;
}

/* A batch's wait for the thread that commits the previous file. */
int pthread_join(unsigned long thread, void** result) {
  int r;
  TIMED_CALL(JOIN, int (*)(unsigned long, void**), "pthread_join", r = real(thread, result));
  return r;
}

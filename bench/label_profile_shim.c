/* A timing shim for bench/label_profile.sh, loaded into glimmet-render with LD_PRELOAD:
 * it stamps the monotonic clock where main starts and returns, around the first
 * fontconfig call (which loads fontconfig's configuration and caches), and adds up the
 * wall time of a few library and system calls a label makes. At main's return it appends
 * one line to the file GLIMMET_PROFILE_LOG names, the stamps in nanoseconds after
 * GLIMMET_PROFILE_T0 (the launcher's clock just before it started the process), then
 * "name=calls:nanoseconds" for each call timed. A calls B counts in both when the
 * library calls the other through its interface (HarfBuzz calling FreeType).
 * Measurement only: it changes nothing the program does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* FACE_IN: the first face opened; FC_AT_FACE: the time spent in fontconfig by then (a
 * duration, not a stamp), which tells the matching from the fallback's later calls. */
enum { MAIN_IN, MAIN_OUT, FC_FIRST_IN, FC_FIRST_OUT, FACE_IN, FC_AT_FACE, STAMPS };
static const char* const stamp_names[STAMPS] = {"main_in",     "main_out", "fc_first_in",
                                                "fc_first_out", "face_in", "fc_at_face"};
static int64_t stamps[STAMPS];

enum {
  FC_SUBSTITUTE, FC_MATCH, FC_SORT, FC_PREPARE, FT_FACE, FT_LOAD_GLYPH, FT_RENDER_GLYPH,
  HB_SHAPE, FSYNC, CLOSE, RENAME, JOIN, TIMED
};
static const char* const timed_names[TIMED] = {
    "FcConfigSubstitute", "FcFontMatch", "FcFontSort", "FcFontRenderPrepare",
    "FT_New_Memory_Face", "FT_Load_Glyph", "FT_Render_Glyph", "hb_shape", "fsync", "close",
    "rename", "pthread_join"};
static int64_t timed_ns[TIMED];
static int64_t timed_calls[TIMED];

static void* next_symbol(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    fprintf(stderr, "label_profile_shim: no %s\n", name);
    abort();
  }
  return f;
}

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

int FcConfigSubstitute(void* config, void* pattern, int kind) {
  const int first = timed_calls[FC_SUBSTITUTE] == 0;
  if (first) stamps[FC_FIRST_IN] = now_ns();
  int r;
  TIMED_CALL(FC_SUBSTITUTE, int (*)(void*, void*, int), "FcConfigSubstitute",
             r = real(config, pattern, kind));
  if (first) stamps[FC_FIRST_OUT] = now_ns();
  return r;
}

void* FcFontMatch(void* config, void* pattern, int* result) {
  void* r;
  TIMED_CALL(FC_MATCH, void* (*)(void*, void*, int*), "FcFontMatch", r = real(config, pattern, result));
  return r;
}

void* FcFontSort(void* config, void* pattern, int trim, void** csp, int* result) {
  void* r;
  TIMED_CALL(FC_SORT, void* (*)(void*, void*, int, void**, int*), "FcFontSort",
             r = real(config, pattern, trim, csp, result));
  return r;
}

void* FcFontRenderPrepare(void* config, void* pattern, void* font) {
  void* r;
  TIMED_CALL(FC_PREPARE, void* (*)(void*, void*, void*), "FcFontRenderPrepare",
             r = real(config, pattern, font));
  return r;
}

int FT_New_Memory_Face(void* library, const void* base, long size, long index, void** face) {
  if (timed_calls[FT_FACE] == 0) {
    stamps[FACE_IN] = now_ns();
    stamps[FC_AT_FACE] = timed_ns[FC_SUBSTITUTE] + timed_ns[FC_MATCH] + timed_ns[FC_SORT] +
                         timed_ns[FC_PREPARE];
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

/* A fake V4L2 webcam, preloaded into a test process: see fake_v4l2.h for
 * what it offers. The model follows uvcvideo over videobuf2 closely enough
 * that GStreamer's v4l2src cannot tell: queue ownership, orphaned buffers,
 * blocking DQBUF, poll readiness per finished frame, ENODEV after an unplug.
 *
 * One lock guards everything; a single pacing thread finishes frames at the
 * frame interval while a stream is on. The library must not be built with
 * sanitizers: it is loaded before (or right after) their runtime. */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
/* jpeglib.h needs FILE first */
#include <jpeglib.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "fake_v4l2.h"

/* Keeps a symbol visible to the dynamic linker even when the library is built with hidden
   visibility; without that the program would bind to the C library's version. */
#define EXPORT __attribute__((visibility("default")))

/* ---- the C library underneath ---------------------------------------- */

static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static int (*real_close)(int);
static int (*real_dup)(int);
static int (*real_dup2)(int, int);
static int (*real_dup3)(int, int, int);
static int (*real_ioctl)(int, unsigned long, ...);
static void* (*real_mmap)(void*, size_t, int, int, int, off_t);
static void* (*real_mmap64)(void*, size_t, int, int, int, off64_t);
static int (*real_munmap)(void*, size_t);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_poll)(struct pollfd*, nfds_t, int);
static int (*real_ppoll)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
static int (*real_stat)(const char*, struct stat*);
static int (*real_stat64)(const char*, struct stat64*);
static int (*real_lstat)(const char*, struct stat*);
static int (*real_lstat64)(const char*, struct stat64*);
static int (*real_fstat)(int, struct stat*);
static int (*real_fstat64)(int, struct stat64*);
static int (*real_fstatat)(int, const char*, struct stat*, int);
static int (*real_fstatat64)(int, const char*, struct stat64*, int);
static int (*real_xstat)(int, const char*, struct stat*);
static int (*real_xstat64)(int, const char*, struct stat64*);
static int (*real_lxstat)(int, const char*, struct stat*);
static int (*real_lxstat64)(int, const char*, struct stat64*);
static int (*real_fxstat)(int, int, struct stat*);
static int (*real_fxstat64)(int, int, struct stat64*);
static int (*real_statx)(int, const char*, int, unsigned int, struct statx*);
static int (*real_access)(const char*, int);
static int (*real_faccessat)(int, const char*, int, int);

static void config_init(void);

/* RTLD_NEXT searches the libraries behind this one, so real_open finds the C library's open and
   not ours, which would call itself forever. A name the library underneath does not have, possible
   with the stat and __xstat families, leaves its pointer null. */
static void resolve_all(void) {
#define R(var, name) var = (__typeof__(var))dlsym(RTLD_NEXT, name)
  R(real_open, "open");
  R(real_open64, "open64");
  R(real_openat, "openat");
  R(real_openat64, "openat64");
  R(real_close, "close");
  R(real_dup, "dup");
  R(real_dup2, "dup2");
  R(real_dup3, "dup3");
  R(real_ioctl, "ioctl");
  R(real_mmap, "mmap");
  R(real_mmap64, "mmap64");
  R(real_munmap, "munmap");
  R(real_read, "read");
  R(real_write, "write");
  R(real_poll, "poll");
  R(real_ppoll, "ppoll");
  R(real_stat, "stat");
  R(real_stat64, "stat64");
  R(real_lstat, "lstat");
  R(real_lstat64, "lstat64");
  R(real_fstat, "fstat");
  R(real_fstat64, "fstat64");
  R(real_fstatat, "fstatat");
  R(real_fstatat64, "fstatat64");
  R(real_xstat, "__xstat");
  R(real_xstat64, "__xstat64");
  R(real_lxstat, "__lxstat");
  R(real_lxstat64, "__lxstat64");
  R(real_fxstat, "__fxstat");
  R(real_fxstat64, "__fxstat64");
  R(real_statx, "statx");
  R(real_access, "access");
  R(real_faccessat, "faccessat");
#undef R
  /* Part of the same once block, so whoever has passed ensure_init sees the device path and the
     modes set. */
  config_init();
}

static pthread_once_t g_once = PTHREAD_ONCE_INIT;
/* Other libraries' constructors may open or close files before ours run, so the entry points go
   through this rather than rely on on_load. */
static inline void ensure_init(void) { pthread_once(&g_once, resolve_all); }
__attribute__((constructor)) static void on_load(void) { ensure_init(); }

/* ---- configuration --------------------------------------------------- */

static char g_path[256] = "/dev/video7";
/* Taken from the digits at the end of the path; appears in the inode and device numbers of
   fill_stat. */
static unsigned g_minor = 7;
static char g_card[32] = "Glimvex Fake Camera";
/* Decides whether buf_caps announces orphaned buffers; free_buffers keeps mapped memory alive
   either way. */
static int g_orphan_caps = 1;
static int g_log = 0;
/* FAKE_V4L2_COUNT_FILE: where the frames finished so far are written. */
static int g_count_fd = -1; /* -1: not opened yet */
/* FAKE_V4L2_SHARED: a lock file that stands for the device across processes. */
static char g_shared[256] = "";
static int g_shared_fd = -1; /* the lock held while this process owns the queue */
static void release_shared(void);

struct format {
  uint32_t fourcc;
  const char* description;
  uint32_t flags;
};
static const struct format k_formats[] = {
    {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 0},
    {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", V4L2_FMT_FLAG_COMPRESSED},
};
#define N_ALL_FORMATS 2
/* The first entry is the default format and the fallback of negotiate. */
static int g_offered[N_ALL_FORMATS]; /* indices into k_formats, in enumeration order */
static int g_n_offered = 0;

struct size {
  uint32_t width, height;
};
static const struct size k_sizes[] = {{640, 480}, {1280, 720}};
#define N_SIZES 2
/* In enumeration order; index 0 is the default rate and the answer to an S_PARM without a usable
   interval. */
static const uint32_t k_fps[] = {30, 15};
#define N_RATES 2

/* The picture from FAKE_V4L2_PICTURE, RGB, or none (the quadrants). */
static unsigned char* g_ppm = NULL;
static int g_ppm_w = 0, g_ppm_h = 0;

/* Leaves g_ppm null on a failure, which makes rgb_at draw the quadrants. The header must be three
   plain numbers after P6: a comment line in it stops the scan and the file is refused. */
static void load_ppm(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "fake_v4l2: cannot read FAKE_V4L2_PICTURE %s\n", path);
    return;
  }
  int w = 0, h = 0, maxval = 0;
  /* The fgetc takes the single whitespace byte between the header and the pixels; without it the
     pixel data would be shifted by one byte. */
  if (fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && w > 0 && h > 0 && w <= 8192 && h <= 8192 &&
      maxval == 255 && fgetc(f) != EOF) {
    unsigned char* px = malloc((size_t)w * h * 3);
    if (px && fread(px, 3, (size_t)w * h, f) == (size_t)w * h) {
      g_ppm = px;
      g_ppm_w = w;
      g_ppm_h = h;
    } else {
      free(px);
    }
  }
  if (!g_ppm) fprintf(stderr, "fake_v4l2: FAKE_V4L2_PICTURE %s is not a P6 PPM of depth 255\n", path);
  fclose(f);
}

static int g_sizes[N_SIZES]; /* indices into k_sizes, in enumeration order */
static int g_n_sizes = 0;

/* The formats and sizes on offer: FAKE_V4L2_FORMATS and FAKE_V4L2_SIZES. */
static void parse_modes(void) {
  const char* p = getenv("FAKE_V4L2_FORMATS");
  if (!p || !*p) p = "YUYV,MJPG";
  g_n_offered = 0;
  /* The order of the names sets the enumeration order: "MJPG,YUYV" makes g_offered {1, 0}, so
     Motion-JPEG becomes the default. */
  for (const char* s = p; *s;) {
    const char* e = strchr(s, ',');
    size_t n = e ? (size_t)(e - s) : strlen(s);
    for (int i = 0; i < N_ALL_FORMATS; ++i) {
      char name[5];
      uint32_t cc = k_formats[i].fourcc;
      /* A fourcc keeps its first letter in the lowest byte, so taking the bytes from the bottom up
         spells the name. */
      snprintf(name, sizeof name, "%c%c%c%c", cc & 0xff, (cc >> 8) & 0xff, (cc >> 16) & 0xff, (cc >> 24) & 0xff);
      int dup = 0;
      for (int k = 0; k < g_n_offered; ++k) dup |= g_offered[k] == i;
      /* Unknown names and repeats are skipped, which also keeps the count within N_ALL_FORMATS. */
      if (n == 4 && strncmp(s, name, 4) == 0 && !dup) g_offered[g_n_offered++] = i;
    }
    s += n;
    if (*s == ',') ++s;
  }
  /* There is at least one format from here on; other code reads g_offered[0] without a check. */
  if (g_n_offered == 0) g_offered[g_n_offered++] = 0;
  p = getenv("FAKE_V4L2_SIZES");
  g_n_sizes = 0;
  for (int i = 0; i < N_SIZES; ++i) {
    char name[24];
    snprintf(name, sizeof name, "%ux%u", k_sizes[i].width, k_sizes[i].height);
    /* With no list given, at points to the name itself and the size matches. Sizes come out in
       table order, not in the order of the text. */
    const char* at = p && *p ? strstr(p, name) : name;
    const size_t len = strlen(name);
    /* A match must fill a whole list entry, so "1280x720" is not found in "1280x7200". The look at
       at[-1] happens just when at is past the start of the list. */
    if (at && (at == p || at == name || at[-1] == ',') && (at[len] == '\0' || at[len] == ','))
      g_sizes[g_n_sizes++] = i;
  }
  if (g_n_sizes == 0) g_sizes[g_n_sizes++] = 0;
}

/* A device or lock path too long for its array is ignored and the default stays, since a shortened
   path would name another file; a long card name is merely cut. */
static void config_init(void) {
  const char* p = getenv("FAKE_V4L2_DEVICE");
  if (p && *p && strlen(p) < sizeof g_path) snprintf(g_path, sizeof g_path, "%s", p);
  /* Walks back over the digits at the end: "/dev/video12" gives minor 12, a path without them
     gives 0. */
  const char* digits = g_path + strlen(g_path);
  while (digits > g_path && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  g_minor = *digits ? (unsigned)strtoul(digits, NULL, 10) : 0;
  p = getenv("FAKE_V4L2_CARD");
  if (p && *p) snprintf(g_card, sizeof g_card, "%s", p);
  p = getenv("FAKE_V4L2_ORPHANED_BUFS");
  g_orphan_caps = !(p && strcmp(p, "0") == 0);
  g_log = getenv("FAKE_V4L2_LOG") != NULL;
  p = getenv("FAKE_V4L2_SHARED");
  if (p && *p && strlen(p) < sizeof g_shared) snprintf(g_shared, sizeof g_shared, "%s", p);
  parse_modes();
  p = getenv("FAKE_V4L2_PICTURE");
  if (p && *p) load_ppm(p);
}

/* FAKE_V4L2_COUNT_FILE, opened at the first finished frame of the process
 * (by then whatever runs first in the process, a sanitizer's runtime among
 * them, is ready); -2 when there is none to write. */
static void count_frame(long total) {
  if (g_count_fd == -1) {
    const char* p = getenv("FAKE_V4L2_COUNT_FILE");
    g_count_fd = p && *p ? real_open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -2;
    /* Remembers the failure, so that the open is not tried again for every frame. */
    if (g_count_fd < 0) g_count_fd = -2;
  }
  if (g_count_fd < 0) return;
  /* Rewritten in place, one width, so that a reader never sees a shorter number. */
  char text[24];
  const int n = snprintf(text, sizeof text, "%20ld\n", total);
  (void)!pwrite(g_count_fd, text, (size_t)n, 0);
}

/* ---- the device ------------------------------------------------------ */

#define MAX_FDS 4096
#define MAX_BUFFERS 32
#define MAX_DESC_FDS 16
#define MAX_ORPHANS 256
/* Buffer 2 is mapped at 0x2000000; the last one, 31, at 0x1f000000, which still fits the 32-bit
   offset of v4l2_buffer. */
#define OFFSET_STEP 0x1000000 /* mmap cookie of buffer i: i * OFFSET_STEP */

/* One open of the node (an open file description); dups share it. */
struct desc {
  /* Copies of one eventfd. They share its counter, so sync_ready may use whichever stands first. */
  int fds[MAX_DESC_FDS];
  int nfds;
  /* Comes from the flags of the open and decides whether DQBUF waits. The eventfd itself is
     non-blocking in both cases. */
  int nonblock;
  int gone;  /* opened before an unplug */
  /* The first refuses S_FMT and the making of buffers, the second STREAMON, both with EBUSY. */
  int busy_format, busy_streamon;
  long gone_after, stall_after; /* -1: never */
  /* STREAMON sets it back to 0, so gone_after and stall_after count from the start of the current
     stream. */
  long frames;                  /* finished for this open's stream */
  long start_delay_ms;          /* before the first frame of a stream */
  long stop_delay_ms;           /* STREAMOFF takes this long */
  struct desc* next;
};

/* A dequeued buffer belongs to the program, a queued one waits to be filled, a done one waits for
   DQBUF. dev.queued and dev.done list the indices of the latter two. */
enum { B_DEQUEUED, B_QUEUED, B_DONE };
struct buffer {
  void* mem;
  size_t length;
  int state;
  /* One mapping at a time: fake_mmap refuses a second until munmap clears this. */
  int mapped;
  uint32_t bytesused, sequence;
  struct timeval timestamp;
};

struct ctrl {
  uint32_t id;
  const char* name;
  uint32_t type;
  int32_t minimum, maximum, step, def;
  uint32_t flags;
  /* Bit n says that menu item n exists. Auto exposure has the range 0 to 3 but the mask 0b1010, so
     items 1 and 3 can be chosen while 0 and 2 are refused. */
  uint32_t menu_mask;
  const char* const* items;
};
static const char* const k_power_items[] = {"Disabled", "50 Hz", "60 Hz"};
static const char* const k_exposure_items[] = {"Auto Mode", "Manual Mode", "Shutter Priority Mode",
                                               "Aperture Priority Mode"};
#define CLASS_FLAGS (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY)
/* Sorted by id, as the NEXT_CTRL walk needs. */
static const struct ctrl k_ctrls[] = {
    {V4L2_CID_USER_CLASS, "User Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, CLASS_FLAGS, 0, NULL},
    {V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0, 0, 0, NULL},
    {V4L2_CID_CONTRAST, "Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 64, 4, 32, 0, 0, NULL},
    {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 0, 0, NULL},
    {V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", V4L2_CTRL_TYPE_MENU, 0, 2, 1, 1, 0, 0x7, k_power_items},
    {V4L2_CID_CAMERA_CLASS, "Camera Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, CLASS_FLAGS, 0, NULL},
    {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", V4L2_CTRL_TYPE_MENU, 0, 3, 1, 3, 0, (1u << 1) | (1u << 3),
     k_exposure_items},
};
#define N_CTRLS ((int)(sizeof k_ctrls / sizeof k_ctrls[0]))

/* Held while fake_ioctl, finish_frame and the helpers that touch dev run. desc_of reads the
   descriptor table without it, through atomic loads. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_pacer_wake; /* CLOCK_MONOTONIC */
/* Signalled when a frame is done, the stream stops or the camera goes; DQBUF waits on it. */
static pthread_cond_t g_dq;
static int g_pacer_started = 0;

/* Indexed by descriptor number; null means the descriptor is not the camera's and the call goes to
   the C library. */
static struct desc* g_fd_desc[MAX_FDS];
static struct desc* g_descs = NULL;
/* Counts descriptors, so a dup raises it as an open does. */
static int g_open_fds = 0;

static struct {
  int present;
  int format;   /* index into k_formats */
  int size;     /* index into k_sizes */
  int rate;     /* index into k_fps */
  int32_t value[N_CTRLS];
  /* The open that made the buffers, or null while nobody has any. Until it frees them, closes or
     loses the camera, other opens get EBUSY from the calls that change the queue. */
  struct desc* owner;
  struct buffer buf[MAX_BUFFERS];
  int nbuf;
  int queued[MAX_BUFFERS], nqueued; /* FIFO of buffer indices */
  int done[MAX_BUFFERS], ndone;
  int streaming;
  /* Set with the last allowed frame; the unplug itself comes at the next tick, which leaves the
     program an interval to fetch that frame. */
  int unplug_pending;
  /* Runs on over successive streams, unlike desc.frames. */
  uint32_t sequence;
  struct timespec next_frame;
  long frames_total;
  /* Mappings the program still has, orphaned ones included, so a test can see one that was not
     undone. */
  int mapped;
  struct {
    void* mem;
    size_t length;
  } orphans[MAX_ORPHANS];
  int norphans;
} dev = {.present = 1};

/* Reads the first offered format and size, so parse_modes must have run. */
static void set_defaults(void) {
  dev.format = g_offered[0];
  dev.size = g_sizes[0];
  dev.rate = 0;
  for (int i = 0; i < N_CTRLS; ++i) dev.value[i] = k_ctrls[i].def;
}

static void init_conds(void) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  /* The pacer's deadlines are CLOCK_MONOTONIC times; with the default clock of a condition the
     timed wait would compare them with wall-clock time. */
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&g_pacer_wake, &attr);
  pthread_condattr_destroy(&attr);
  pthread_cond_init(&g_dq, NULL);
}

/* A fork while another thread (a camera opening in the background, the
 * pacer) holds the lock would leave the child's lock held for good: the
 * child of a program that forks and closes descriptors before its exec (as
 * libdbus does to start a session bus) would hang in our close(). The lock is
 * taken around the fork, and the child, which has only the forking thread,
 * gets it back free, with fresh conditions and no pacer. */
static void before_fork(void) { pthread_mutex_lock(&g_lock); }
static void after_fork_parent(void) { pthread_mutex_unlock(&g_lock); }
static void after_fork_child(void) {
  pthread_mutex_unlock(&g_lock);
  init_conds();
  g_pacer_started = 0;
}

/* Priority 101 runs ahead of constructors without a priority, so the conditions exist before other
   start-up code can reach the camera. The defaults come last because they depend on the parsed
   modes. */
__attribute__((constructor(101))) static void init_device(void) {
  init_conds();
  pthread_atfork(before_fork, after_fork_parent, after_fork_child);
  ensure_init();
  set_defaults();
}

static int is_node(const char* path) {
  ensure_init();
  /* Compares the text only: another spelling of the same path, or a relative one, goes to the C
     library. */
  return path && strcmp(path, g_path) == 0;
}

static struct desc* desc_of(int fd) {
  ensure_init();
  if (fd < 0 || fd >= MAX_FDS) return NULL;
  /* Pairs with the release store that publishes a descriptor, so the fields filled before it are
     visible here without the lock. */
  return __atomic_load_n(&g_fd_desc[fd], __ATOMIC_ACQUIRE);
}

/* Two bytes per pixel, 614400 for 640x480. Motion-JPEG buffers get the same size, which is then
   the upper limit of an encoded frame. */
static uint32_t sizeimage(int size) { return k_sizes[size].width * k_sizes[size].height * 2; }

static uint32_t buf_caps(void) {
  return V4L2_BUF_CAP_SUPPORTS_MMAP | (g_orphan_caps ? V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS : 0);
}

/* The descriptor is readable while a finished frame waits (or the device is gone). */
static void sync_ready(struct desc* d) {
  if (!d || d->nfds == 0) return;
  uint64_t v;
  /* Empties the counter: a read returns the whole count and sets it to 0, and the next one fails
     because the eventfd is non-blocking. The real functions are needed, since our read and write
     refuse the camera's descriptors. */
  while (real_read(d->fds[0], &v, sizeof v) == sizeof v) {
  }
  /* A non-zero count is what makes poll report the descriptor as readable. Call this under the
     lock after a change to ndone, the owner or gone. */
  uint64_t want = d->gone ? 1 : (dev.owner == d ? (uint64_t)dev.ndone : 0);
  if (want) (void)!real_write(d->fds[0], &want, sizeof want);
}

static void free_buffers(void) {
  for (int i = 0; i < dev.nbuf; ++i) {
    struct buffer* b = &dev.buf[i];
    if (b->mapped && dev.norphans < MAX_ORPHANS) {
      /* Still mapped by someone: the memory lives on until munmap. */
      dev.orphans[dev.norphans].mem = b->mem;
      dev.orphans[dev.norphans].length = b->length;
      /* dev.mapped is not lowered for an orphan, as the program's mapping still exists; munmap
         does that later. */
      dev.norphans++;
    } else {
      if (b->mapped) dev.mapped--;
      /* Our own munmap would wait for g_lock, which the caller already holds. */
      real_munmap(b->mem, b->length);
    }
    memset(b, 0, sizeof *b);
  }
  dev.nbuf = 0;
  dev.nqueued = dev.ndone = 0;
}

/* Hands the buffers back unfilled and throws away finished frames nobody fetched. It has to run
   while dev.owner is still set, so that the owner's descriptor stops being readable; the broadcast
   lets a blocked DQBUF see that the stream is off. */
static void stop_stream(void) {
  dev.streaming = 0;
  dev.unplug_pending = 0;
  for (int i = 0; i < dev.nbuf; ++i) dev.buf[i].state = B_DEQUEUED;
  dev.nqueued = dev.ndone = 0;
  sync_ready(dev.owner);
  pthread_cond_broadcast(&g_dq);
}

/* The stream stops first, while the owner is known, then the buffers go. Opens present now are
   marked gone for good: after a replug they still answer ENODEV and the program has to open the
   node again. A second unplug has no effect. */
static void do_unplug(void) {
  if (!dev.present) return;
  dev.present = 0;
  if (dev.streaming) stop_stream();
  free_buffers();
  dev.owner = NULL;
  release_shared();
  for (struct desc* d = g_descs; d; d = d->next) {
    d->gone = 1;
    sync_ready(d);
  }
  pthread_cond_broadcast(&g_dq);
}

static void do_replug(void) {
  if (dev.present) return;
  dev.present = 1;
  /* A camera plugged in again starts with its default mode and control values. */
  set_defaults();
}

/* ---- pictures -------------------------------------------------------- */

struct picture {
  unsigned char* yuyv;  /* limited-range BT.601, as webcams send it */
  unsigned char* ycc;   /* full-range YCbCr, interleaved, for JPEG */
  /* Encoded on demand and kept until the brightness changes. */
  unsigned char* jpeg;
  unsigned long jpeg_size;
  /* The brightness the kept JPEG was made with. */
  int jpeg_brightness;
};
static struct picture g_pictures[N_SIZES];

static void rgb_at(int x, int y, int w, int h, unsigned char rgb[3]) {
  if (g_ppm) {
    /* Scales by picking the nearest lower source pixel: in a picture 320 wide shown at 640, x =
       639 reads column 639 * 320 / 640 = 319, so the index stays inside the picture. */
    const unsigned char* p = g_ppm + ((size_t)(y * g_ppm_h / h) * g_ppm_w + (size_t)(x * g_ppm_w / w)) * 3;
    memcpy(rgb, p, 3);
    return;
  }
  static const unsigned char quadrant[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  /* The index is 2 for the lower half plus 1 for the right half: red and green above, blue and
     white below. */
  memcpy(rgb, quadrant[(y >= h / 2) * 2 + (x >= w / 2)], 3);
}

static unsigned char clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : (unsigned char)(v + 0.5); }

/* Builds the picture of a size at its first use and keeps it for the life of the process; a set
   yuyv pointer marks it as built. The caller holds g_lock. */
static struct picture* picture_for(int size) {
  struct picture* p = &g_pictures[size];
  if (p->yuyv) return p;
  const int w = (int)k_sizes[size].width, h = (int)k_sizes[size].height;
  p->yuyv = malloc((size_t)w * h * 2);
  p->ycc = malloc((size_t)w * h * 3);
  /* Outside the brightness range of -64 to 64, so it matches no real setting. */
  p->jpeg_brightness = INT32_MIN;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      /* YUYV stores one Cb and one Cr for two neighbouring pixels; these add up both contributions
         and are halved below. */
      double cb = 0, cr = 0;
      for (int k = 0; k < 2; ++k) {
        unsigned char c[3];
        rgb_at(x + k, y, w, h, c);
        const double r = c[0], g = c[1], b = c[2];
        /* Luma goes into the even bytes. White gives 16 + 219 = 235, black 16, and red 16 +
           65.481, rounded to 81. */
        p->yuyv[((size_t)y * w + x + k) * 2] = clamp255(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
        cb += 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
        cr += 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
        unsigned char* f = p->ycc + ((size_t)y * w + x + k) * 3;
        /* The JPEG samples use the full 0 to 255 range, so the same red has a luma of 76 here. */
        f[0] = clamp255(0.299 * r + 0.587 * g + 0.114 * b);
        f[1] = clamp255(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
        f[2] = clamp255(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
      }
      /* The four bytes of a pair are Y0, Cb, Y1, Cr. For two red pixels Cb is 90 and Cr is 240. */
      p->yuyv[((size_t)y * w + x) * 2 + 1] = clamp255(cb / 2);
      p->yuyv[((size_t)y * w + x) * 2 + 3] = clamp255(cr / 2);
    }
  return p;
}

/* The manager must stay the first member: libjpeg hands back a pointer to it, which on_jpeg_error
   casts to the whole struct. */
struct jpeg_failure {
  struct jpeg_error_mgr mgr;
  jmp_buf jump;
};
/* libjpeg's own handler would end the process, and this one must not return, so it jumps back into
   encode_jpeg. */
static void on_jpeg_error(j_common_ptr info) { longjmp(((struct jpeg_failure*)info->err)->jump, 1); }

/* Returns 1 with p->jpeg matching the brightness, or 0 with it null, in which case the next frame
   tries again. */
static int encode_jpeg(struct picture* p, int size, int brightness) {
  if (p->jpeg && p->jpeg_brightness == brightness) return 1;
  free(p->jpeg);
  p->jpeg = NULL;
  p->jpeg_size = 0;
  const int w = (int)k_sizes[size].width, h = (int)k_sizes[size].height;
  unsigned char* row = malloc((size_t)w * 3);
  struct jpeg_compress_struct c;
  struct jpeg_failure err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  /* Changed between setjmp and a possible longjmp; without volatile its value would be
     indeterminate in the error branch that frees it. */
  unsigned char* volatile out = NULL;
  unsigned long out_size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(row);
    free(out);
    return 0;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, (unsigned char**)&out, &out_size);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = 3;
  /* JPEG files hold YCbCr by default too, so the samples go in without a colour conversion. */
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  /* Has to follow jpeg_set_defaults, which sets the sampling factors itself. */
  c.comp_info[0].h_samp_factor = 2; /* 4:2:2, as webcams encode */
  c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    memcpy(row, p->ycc + (size_t)c.next_scanline * w * 3, (size_t)w * 3);
    /* Works on the copied row, so p->ycc keeps its original values for the next brightness. Chroma
       is left alone. */
    for (int x = 0; x < w; ++x) row[x * 3] = clamp255(row[x * 3] + brightness);
    JSAMPROW r = row;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(row);
  /* The buffer libjpeg allocated now belongs to the picture and is freed at the next encoding. */
  p->jpeg = out;
  p->jpeg_size = out_size;
  p->jpeg_brightness = brightness;
  return 1;
}

static int32_t ctrl_value(uint32_t id) {
  for (int i = 0; i < N_CTRLS; ++i)
    if (k_ctrls[i].id == id) return dev.value[i];
  return 0;
}

/* A real driver's writes into a buffer (DMA, the kernel) are never seen by
 * the thread sanitizer; ours are, through its memcpy. They are ordered
 * before the program reads the buffer by QBUF/DQBUF under g_lock, but those
 * ioctls come from v4l2src inside GStreamer, whose synchronisation the tool
 * is told to leave out, so it would report the program's first read of a
 * frame as a race with the pacer. The pixels are written as the kernel
 * writes them: unseen. Weak, so that builds without the tool need nothing. */
void AnnotateIgnoreWritesBegin(const char* file, int line) __attribute__((weak));
void AnnotateIgnoreWritesEnd(const char* file, int line) __attribute__((weak));

static void render_pixels(struct buffer* b);

static void render(struct buffer* b) {
  if (AnnotateIgnoreWritesBegin) AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  render_pixels(b);
  if (AnnotateIgnoreWritesEnd) AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
}

static void render_pixels(struct buffer* b) {
  struct picture* p = picture_for(dev.size);
  const int brightness = ctrl_value(V4L2_CID_BRIGHTNESS);
  const size_t raw = sizeimage(dev.size);
  if (k_formats[dev.format].fourcc == V4L2_PIX_FMT_MJPEG) {
    /* If encoding fails or the JPEG does not fit, the frame is still delivered, with bytesused 0. */
    if (encode_jpeg(p, dev.size, brightness) && p->jpeg_size <= b->length) {
      memcpy(b->mem, p->jpeg, p->jpeg_size);
      b->bytesused = (uint32_t)p->jpeg_size;
    } else {
      b->bytesused = 0;
    }
    return;
  }
  /* Buffers from CREATE_BUFS may be larger than a frame, so the shorter of the two lengths is
     copied. */
  const size_t n = raw < b->length ? raw : b->length;
  unsigned char* out = b->mem;
  memcpy(out, p->yuyv, n);
  if (brightness)
    for (size_t i = 0; i < n; i += 2) {
      /* The step of 2 visits the luma bytes. At brightness 64 a white of 235 becomes 299 and is
         held at 255. */
      const int v = out[i] + brightness;
      out[i] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  b->bytesused = (uint32_t)n;
}

/* ---- frame pacing ---------------------------------------------------- */

static int before(const struct timespec* a, const struct timespec* b) {
  return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static void add_ns(struct timespec* t, long ns) {
  t->tv_nsec += ns;
  /* A loop and not a single test, because a start delay can be several seconds long. */
  while (t->tv_nsec >= 1000000000L) {
    t->tv_nsec -= 1000000000L;
    t->tv_sec++;
  }
}

/* 33333333 ns at 30 fps and 66666666 ns at 15. Read from dev.rate at each tick, so a new rate also
   reaches a running stream. */
static long interval_ns(void) { return 1000000000L / (long)k_fps[dev.rate]; }

/* One tick of the pacer, with g_lock held. A pending unplug comes before the checks for a stall
   and for a free buffer, so it happens even when the program has queued nothing. */
static void finish_frame(const struct timespec* now) {
  struct desc* d = dev.owner;
  if (!d || d->gone) return;
  if (dev.unplug_pending) {
    do_unplug();
    return;
  }
  /* The stream stays on and poll stays quiet, as with a camera that hangs; a limit of 0 means no
     frame at all. */
  if (d->stall_after >= 0 && d->frames >= d->stall_after) return;
  if (dev.nqueued == 0) return; /* no buffer to fill: the frame is dropped */
  const int index = dev.queued[0];
  memmove(dev.queued, dev.queued + 1, (size_t)(--dev.nqueued) * sizeof(int));
  struct buffer* b = &dev.buf[index];
  render(b);
  b->sequence = dev.sequence++;
  b->timestamp.tv_sec = now->tv_sec;
  /* From the monotonic clock, as the flags set in fill_buffer say. */
  b->timestamp.tv_usec = now->tv_nsec / 1000;
  b->state = B_DONE;
  dev.done[dev.ndone++] = index;
  d->frames++;
  dev.frames_total++;
  count_frame(dev.frames_total);
  /* Tested after a finished frame: with a limit of 3 the third frame is delivered and the next
     tick unplugs. A limit of 0 still lets one frame through. */
  if (d->gone_after >= 0 && d->frames >= d->gone_after) dev.unplug_pending = 1;
  sync_ready(d);
  pthread_cond_broadcast(&g_dq);
}

/* Keeps the lock except while it waits, and after each wait starts over from the streaming test,
   so a stop or a spurious wake-up in between does no harm. */
static void* pacer(void* unused) {
  (void)unused;
  pthread_mutex_lock(&g_lock);
  for (;;) {
    if (!dev.streaming) {
      pthread_cond_wait(&g_pacer_wake, &g_lock);
      continue;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (before(&now, &dev.next_frame)) {
      pthread_cond_timedwait(&g_pacer_wake, &g_lock, &dev.next_frame);
      continue;
    }
    /* Counts from the previous deadline rather than from now, so small delays do not add up and
       the mean rate holds. */
    add_ns(&dev.next_frame, interval_ns());
    /* At 30 fps, waking 100 ms late leaves the next deadline 67 ms in the past; it is then set to
       33 ms from now and one frame is made, not three. */
    if (before(&dev.next_frame, &now)) { /* far behind (a loaded machine): no burst of frames */
      dev.next_frame = now;
      add_ns(&dev.next_frame, interval_ns());
    }
    finish_frame(&now);
  }
  return NULL;
}

/* The new thread inherits the blocked signal mask, so the program's signals are handled on its own
   threads; the caller's mask is put back afterwards. Called with g_lock held, and the thread lives
   until the process ends. */
static void start_pacer(void) {
  if (g_pacer_started) return;
  pthread_t t;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  if (pthread_create(&t, NULL, pacer, NULL) == 0) {
    pthread_detach(t);
    g_pacer_started = 1;
  }
  pthread_sigmask(SIG_SETMASK, &old, NULL);
}

/* ---- ioctls ---------------------------------------------------------- */

static const struct ctrl* find_ctrl(uint32_t id, int* index) {
  for (int i = 0; i < N_CTRLS; ++i)
    if (k_ctrls[i].id == id) {
      if (index) *index = i;
      return &k_ctrls[i];
    }
  return NULL;
}

/* The control a query names: exactly, or the next one after it. */
static const struct ctrl* query_target(uint32_t id, int* index) {
  const uint32_t next = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
  if (!(id & next)) return find_ctrl(id, index);
  /* Without the flags the rest is the id to start after. With a base of 0 the walk begins at the
     first control, and after the last one the null result becomes EINVAL, which ends the program's
     enumeration. */
  const uint32_t base = id & ~next;
  for (int i = 0; i < N_CTRLS; ++i)
    if (k_ctrls[i].id > base) {
      *index = i;
      return &k_ctrls[i];
    }
  return NULL;
}

/* 0 and the value the control takes, or an errno. */
static int check_value(const struct ctrl* c, int32_t* v) {
  switch (c->type) {
    case V4L2_CTRL_TYPE_CTRL_CLASS:
      return EACCES;
    case V4L2_CTRL_TYPE_BOOLEAN:
      *v = *v != 0;
      return 0;
    case V4L2_CTRL_TYPE_MENU:
      /* The range test also keeps the shift below within the width of the mask. */
      if (*v < c->minimum || *v > c->maximum) return ERANGE;
      return (c->menu_mask & (1u << *v)) ? 0 : EINVAL;
    default: {
      /* In 64 bits, so that adding half a step cannot overflow near the ends of int32_t. */
      int64_t x = *v;
      if (x < c->minimum) x = c->minimum;
      if (x > c->maximum) x = c->maximum;
      /* Rounds to the nearest step counted from the minimum. With contrast, from 0 in steps of 4,
         33 becomes 35 / 4 * 4 = 32 and 34 becomes 36. */
      x = c->minimum + (x - c->minimum + c->step / 2) / c->step * c->step;
      /* Rounding can pass a maximum that does not lie on a step. */
      if (x > c->maximum) x -= c->step;
      *v = (int32_t)x;
      return 0;
    }
  }
}

static void fill_pix(struct v4l2_format* f, int format, int size) {
  struct v4l2_pix_format* p = &f->fmt.pix;
  memset(&f->fmt, 0, sizeof f->fmt);
  p->width = k_sizes[size].width;
  p->height = k_sizes[size].height;
  p->pixelformat = k_formats[format].fourcc;
  p->field = V4L2_FIELD_NONE;
  /* Compressed data has no fixed line length, hence 0. */
  p->bytesperline = k_formats[format].fourcc == V4L2_PIX_FMT_YUYV ? p->width * 2 : 0;
  p->sizeimage = sizeimage(size);
  p->colorspace = V4L2_COLORSPACE_SRGB;
  /* This value tells the program that the extended fields of the pixel format are valid. */
  p->priv = V4L2_PIX_FMT_PRIV_MAGIC;
}

/* The format and size TRY_FMT settles on, as uvcvideo chooses them. */
static void negotiate(const struct v4l2_pix_format* want, int* format, int* size) {
  *format = g_offered[0];
  for (int i = 0; i < g_n_offered; ++i)
    if (k_formats[g_offered[i]].fourcc == want->pixelformat) *format = g_offered[i];
  uint64_t best = UINT64_MAX;
  for (int k = 0; k < g_n_sizes; ++k) {
    const int i = g_sizes[k];
    const uint64_t w = want->width, h = want->height, fw = k_sizes[i].width, fh = k_sizes[i].height;
    /* The distance is the area that the two rectangles do not share. For 800x600 it is 172800 to
       640x480 and 441600 to 1280x720, so 640x480 is chosen; on a tie the size listed first stays. */
    const uint64_t overlap = (w < fw ? w : fw) * (h < fh ? h : fh);
    const uint64_t d = w * h + fw * fh - 2 * overlap;
    if (d < best) {
      best = d;
      *size = i;
    }
  }
}

static int offered_fourcc(uint32_t fourcc) {
  for (int i = 0; i < g_n_offered; ++i)
    if (k_formats[g_offered[i]].fourcc == fourcc) return 1;
  return 0;
}

static void fill_parm(struct v4l2_streamparm* s) {
  memset(&s->parm, 0, sizeof s->parm);
  s->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
  s->parm.capture.timeperframe.numerator = 1;
  s->parm.capture.timeperframe.denominator = k_fps[dev.rate];
}

/* Rewrites the caller's whole struct from our table, so the index must have been checked and read
   out before the call. */
static void fill_buffer(struct v4l2_buffer* vb, int index) {
  const struct buffer* b = &dev.buf[index];
  memset(vb, 0, sizeof *vb);
  vb->index = (uint32_t)index;
  vb->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  vb->memory = V4L2_MEMORY_MMAP;
  vb->length = (uint32_t)b->length;
  vb->m.offset = (uint32_t)index * OFFSET_STEP;
  vb->field = V4L2_FIELD_NONE;
  vb->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
  if (b->mapped) vb->flags |= V4L2_BUF_FLAG_MAPPED;
  if (b->state == B_QUEUED) vb->flags |= V4L2_BUF_FLAG_QUEUED;
  if (b->state == B_DONE) vb->flags |= V4L2_BUF_FLAG_DONE;
  vb->bytesused = b->bytesused;
  vb->sequence = b->sequence;
  vb->timestamp = b->timestamp;
}

/* Returns how many buffers were made, which is fewer than asked when the table is full or memory
   runs out. Shared anonymous memory starts zeroed. */
static int add_buffers(int count, size_t length) {
  int made = 0;
  while (made < count && dev.nbuf < MAX_BUFFERS) {
    void* mem = real_mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) break;
    struct buffer* b = &dev.buf[dev.nbuf++];
    memset(b, 0, sizeof *b);
    b->mem = mem;
    b->length = length;
    b->state = B_DEQUEUED;
    made++;
  }
  return made;
}

/* Someone else holds the queue. */
/* One camera, one stream, across processes too: with FAKE_V4L2_SHARED the
 * process that holds the queue holds a lock on that file, which the kernel
 * lets go when the process ends, however it ends. */
static int claim_shared(void) {
  /* Nothing to claim without a lock file or when this process has the lock already. The second
     test matters because flock belongs to the open file: a fresh open would collide with our own
     lock. */
  if (!g_shared[0] || g_shared_fd >= 0) return 0;
  const int fd = real_open(g_shared, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    real_close(fd);
    return EBUSY;
  }
  g_shared_fd = fd;
  return 0;
}

static void release_shared(void) {
  if (g_shared_fd < 0) return;
  /* Closing the last descriptor of the lock file drops the lock with it. */
  real_close(g_shared_fd);
  g_shared_fd = -1;
}

static int held_elsewhere(void) {
  if (!g_shared[0] || g_shared_fd >= 0) return 0;
  const int fd = real_open(g_shared, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  /* Tries the lock without waiting: getting it means that no other process streams. */
  const int held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  real_close(fd); /* closing lets a probe's own lock go */
  return held;
}

/* An owner in this process settles the matter; with none, the lock file is asked. An idle camera
   therefore accepts a format from whichever open comes first. */
static int not_owner(struct desc* d) { return dev.owner ? dev.owner != d : held_elsewhere(); }

/* Runs with g_lock held and a non-null argument. Returns 0 or a positive errno, which ioctl turns
   into -1 and errno. */
static int fake_ioctl(struct desc* d, unsigned long request, void* arg) {
  if (d->gone || !dev.present) return ENODEV;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      struct v4l2_capability* c = arg;
      memset(c, 0, sizeof *c);
      snprintf((char*)c->driver, sizeof c->driver, "uvcvideo");
      snprintf((char*)c->card, sizeof c->card, "%s", g_card);
      snprintf((char*)c->bus_info, sizeof c->bus_info, "usb-fake-1");
      c->version = (6u << 16) | (1u << 8);
      c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
      /* The capabilities speak for the whole camera, device_caps for this node alone, which is why
         the metadata bit stands here and not above. */
      c->capabilities = c->device_caps | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      struct v4l2_input* in = arg;
      if (in->index != 0) return EINVAL;
      memset(in, 0, sizeof *in);
      snprintf((char*)in->name, sizeof in->name, "Camera 1");
      in->type = V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *(int*)arg = 0;
      return 0;
    case VIDIOC_S_INPUT:
      return *(int*)arg == 0 ? 0 : EINVAL;
    case VIDIOC_ENUM_FMT: {
      struct v4l2_fmtdesc* f = arg;
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= (uint32_t)g_n_offered) return EINVAL;
      const struct format* fmt = &k_formats[g_offered[f->index]];
      /* Saved because the memset below clears the caller's struct, index included. */
      const uint32_t index = f->index;
      memset(f, 0, sizeof *f);
      f->index = index;
      f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      f->flags = fmt->flags;
      snprintf((char*)f->description, sizeof f->description, "%s", fmt->description);
      f->pixelformat = fmt->fourcc;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      struct v4l2_frmsizeenum* s = arg;
      if (!offered_fourcc(s->pixel_format) || s->index >= (uint32_t)g_n_sizes) return EINVAL;
      s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      s->discrete.width = k_sizes[g_sizes[s->index]].width;
      s->discrete.height = k_sizes[g_sizes[s->index]].height;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      struct v4l2_frmivalenum* v = arg;
      int size_ok = 0;
      for (int i = 0; i < g_n_sizes; ++i)
        size_ok |= k_sizes[g_sizes[i]].width == v->width && k_sizes[g_sizes[i]].height == v->height;
      if (!offered_fourcc(v->pixel_format) || !size_ok || v->index >= N_RATES) return EINVAL;
      v->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      v->discrete.numerator = 1;
      v->discrete.denominator = k_fps[v->index];
      return 0;
    }
    case VIDIOC_G_FMT: {
      struct v4l2_format* f = arg;
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      fill_pix(f, dev.format, dev.size);
      return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
      struct v4l2_format* f = arg;
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      int format, size = g_sizes[0];
      negotiate(&f->fmt.pix, &format, &size);
      if (request == VIDIOC_S_FMT) {
        /* Existing buffers have the size of the current format, so it cannot change until they are
           freed. TRY_FMT skips this test, as it stores nothing. */
        if (d->busy_format || dev.streaming || dev.nbuf > 0 || not_owner(d)) return EBUSY;
        dev.format = format;
        dev.size = size;
      }
      fill_pix(f, format, size);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      struct v4l2_streamparm* s = arg;
      if (s->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (request == VIDIOC_S_PARM) {
        if (not_owner(d)) return EBUSY;
        const struct v4l2_fract* t = &s->parm.capture.timeperframe;
        int best = 0;
        /* The interval is turned into a rate and the nearest one wins: 1/25 lies 5 from 30 and 10
           from 15, so it gives 30 fps, while 1/20 gives 15. */
        if (t->numerator && t->denominator) {
          double want = (double)t->denominator / t->numerator, gap = 1e300;
          for (int i = 0; i < N_RATES; ++i) {
            const double g = want > k_fps[i] ? want - k_fps[i] : k_fps[i] - want;
            if (g < gap) {
              gap = g;
              best = i;
            }
          }
        }
        dev.rate = best;
      }
      fill_parm(s);
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      struct v4l2_queryctrl* q = arg;
      int i = 0;
      const struct ctrl* c = query_target(q->id, &i);
      /* A faulty driver: after the last control it names the last one again. */
      if (!c && (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) && getenv("FAKE_V4L2_REPEAT_LAST_CTRL"))
        c = &k_ctrls[i = N_CTRLS - 1];
      if (!c) return EINVAL;
      memset(q, 0, sizeof *q);
      q->id = c->id;
      q->type = c->type;
      snprintf((char*)q->name, sizeof q->name, "%s", c->name);
      q->minimum = c->minimum;
      q->maximum = c->maximum;
      q->step = c->step;
      q->default_value = c->def;
      q->flags = c->flags;
      /* Alters the report only; the stored value and the checks of S_CTRL keep the range of the
         table. */
      if (c->id == V4L2_CID_BRIGHTNESS && getenv("FAKE_V4L2_BRIGHTNESS_AT_INT32_MAX"))
        q->minimum = q->maximum = q->default_value = INT32_MAX; /* one value, at the very top */
      return 0;
    }
    case VIDIOC_QUERY_EXT_CTRL: {
      struct v4l2_query_ext_ctrl* q = arg;
      int i = 0;
      const struct ctrl* c = query_target(q->id, &i);
      if (!c) return EINVAL;
      memset(q, 0, sizeof *q);
      q->id = c->id;
      q->type = c->type;
      snprintf(q->name, sizeof q->name, "%s", c->name);
      q->minimum = c->minimum;
      q->maximum = c->maximum;
      q->step = (uint64_t)c->step;
      q->default_value = c->def;
      q->flags = c->flags;
      /* A class heading carries no value, so its element size is 0. */
      q->elem_size = c->type == V4L2_CTRL_TYPE_CTRL_CLASS ? 0 : 4;
      q->elems = 1;
      return 0;
    }
    case VIDIOC_QUERYMENU: {
      struct v4l2_querymenu* m = arg;
      const struct ctrl* c = find_ctrl(m->id, NULL);
      /* The limit of 31 comes first because the index is used as a shift count. */
      if (!c || c->type != V4L2_CTRL_TYPE_MENU || m->index > 31 || (int)m->index < c->minimum ||
          (int)m->index > c->maximum || !(c->menu_mask & (1u << m->index)))
        return EINVAL;
      memset(m->name, 0, sizeof m->name);
      snprintf((char*)m->name, sizeof m->name, "%s", c->items[m->index]);
      return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      struct v4l2_control* v = arg;
      int i = 0;
      const struct ctrl* c = find_ctrl(v->id, &i);
      if (!c) return EINVAL;
      if (c->type == V4L2_CTRL_TYPE_CTRL_CLASS) return EACCES;
      if (request == VIDIOC_G_CTRL) {
        v->value = dev.value[i];
        return 0;
      }
      int32_t value = v->value;
      /* Works on a copy, so a refused value leaves both the device and the caller's struct as they
         were. */
      const int e = check_value(c, &value);
      if (e) return e;
      dev.value[i] = value;
      v->value = value;
      return 0;
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS: {
      struct v4l2_ext_controls* x = arg;
      const uint32_t which = x->which;
      const int defaults = which == V4L2_CTRL_WHICH_DEF_VAL;
      /* Default values can be read but neither set nor tried. */
      if (which == V4L2_CTRL_WHICH_REQUEST_VAL || (defaults && request != VIDIOC_G_EXT_CTRLS)) return EINVAL;
      int32_t values[64];
      int index[64];
      if (x->count > 64) return EINVAL;
      /* The first pass checks the whole list before anything is stored, so a refused call changes
         no control; error_idx names the entry at fault. */
      for (uint32_t k = 0; k < x->count; ++k) {
        const struct ctrl* c = find_ctrl(x->controls[k].id, &index[k]);
        /* A specific class must match the upper part of the id: brightness, 0x00980900, belongs to
           0x00980000. The current-value selector lets classes mix. */
        const int wrong_class = which != V4L2_CTRL_WHICH_CUR_VAL && !defaults &&
                                V4L2_CTRL_ID2WHICH(x->controls[k].id) != which;
        if (!c || wrong_class) {
          x->error_idx = k;
          return EINVAL;
        }
        if (c->type == V4L2_CTRL_TYPE_CTRL_CLASS) {
          x->error_idx = k;
          return EACCES;
        }
        values[k] = x->controls[k].value;
        if (request != VIDIOC_G_EXT_CTRLS) {
          const int e = check_value(c, &values[k]);
          if (e) {
            x->error_idx = k;
            return e;
          }
        }
      }
      /* The second pass cannot fail. TRY hands back the adjusted values here but does not store
         them. */
      for (uint32_t k = 0; k < x->count; ++k) {
        if (request == VIDIOC_G_EXT_CTRLS)
          x->controls[k].value = defaults ? k_ctrls[index[k]].def : dev.value[index[k]];
        else
          x->controls[k].value = values[k];
        if (request == VIDIOC_S_EXT_CTRLS) dev.value[index[k]] = values[k];
      }
      return 0;
    }
    case VIDIOC_REQBUFS: {
      struct v4l2_requestbuffers* r = arg;
      /* Filled in ahead of the checks, so a program probing for features reads it even when the
         call is refused. */
      r->capabilities = buf_caps();
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return EINVAL;
      if (not_owner(d) || (d->busy_format && r->count > 0) || dev.streaming) return EBUSY;
      /* Replaces the old set. Buffers the program still has mapped turn into orphans, so its
         pointers stay valid. */
      free_buffers();
      /* A count of 0 is the way to give the camera back: another open, or another process, can
         take the queue afterwards. */
      if (r->count == 0) {
        dev.owner = NULL;
        release_shared();
        return 0;
      }
      if (claim_shared()) return EBUSY;
      /* A request for 1 yields 2 and one for 100 yields 32; the program reads the real number from
         count. */
      const int want = r->count < 2 ? 2 : r->count > MAX_BUFFERS ? MAX_BUFFERS : (int)r->count;
      r->count = (uint32_t)add_buffers(want, sizeimage(dev.size));
      if (r->count == 0) {
        release_shared();
        return ENOMEM;
      }
      dev.owner = d;
      return 0;
    }
    case VIDIOC_CREATE_BUFS: {
      struct v4l2_create_buffers* c = arg;
      c->capabilities = buf_caps();
      if (c->memory != V4L2_MEMORY_MMAP || c->format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      /* The index of the first new buffer, as new ones go behind those already there. With a count
         of 0 the call just reports this. */
      c->index = (uint32_t)dev.nbuf;
      if (c->count == 0) return 0;
      if (not_owner(d) || d->busy_format) return EBUSY;
      size_t length = c->format.fmt.pix.sizeimage;
      /* A smaller buffer could not hold a raw frame of the current size. */
      if (length < sizeimage(dev.size)) return EINVAL;
      if (dev.nbuf >= MAX_BUFFERS) return ENOBUFS;
      if (!dev.owner && claim_shared()) return EBUSY;
      c->count = (uint32_t)add_buffers((int)c->count, length);
      if (c->count == 0) return ENOMEM;
      dev.owner = d;
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      struct v4l2_buffer* b = arg;
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= (uint32_t)dev.nbuf) return EINVAL;
      fill_buffer(b, (int)b->index);
      return 0;
    }
    case VIDIOC_QBUF: {
      struct v4l2_buffer* b = arg;
      if (not_owner(d)) return EBUSY;
      /* Refusing a buffer that is already queued or done keeps each index in one list at most, so
         neither array can overflow. Queuing before STREAMON is allowed, and v4l2src does so. */
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
          b->index >= (uint32_t)dev.nbuf || dev.buf[b->index].state != B_DEQUEUED)
        return EINVAL;
      dev.buf[b->index].state = B_QUEUED;
      dev.queued[dev.nqueued++] = (int)b->index;
      fill_buffer(b, (int)b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      struct v4l2_buffer* b = arg;
      if (not_owner(d)) return EBUSY;
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP) return EINVAL;
      for (;;) {
        /* Tested before the streaming flag, because an unplug clears that too and the program
           should get ENODEV, not EINVAL. */
        if (d->gone) return ENODEV;
        if (!dev.streaming) return EINVAL;
        if (dev.ndone > 0) break;
        if (d->nonblock) return EAGAIN;
        /* Releases g_lock while waiting; without that the pacer could not finish the frame being
           waited for. The loop then repeats the tests. */
        pthread_cond_wait(&g_dq, &g_lock);
      }
      const int index = dev.done[0];
      memmove(dev.done, dev.done + 1, (size_t)(--dev.ndone) * sizeof(int));
      dev.buf[index].state = B_DEQUEUED;
      fill_buffer(b, index);
      /* One finished frame fewer: without this the descriptor would stay readable with nothing to
         fetch. */
      sync_ready(d);
      return 0;
    }
    case VIDIOC_STREAMON: {
      const int type = *(int*)arg;
      if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (not_owner(d) || d->busy_streamon) return EBUSY;
      if (dev.nbuf == 0) return EINVAL;
      /* A second STREAMON does nothing and does not restart the frame count. */
      if (dev.streaming) return 0;
      dev.streaming = 1;
      d->frames = 0;
      /* The mode the stream runs in, for tests that chose one. */
      if (g_log)
        fprintf(stderr, "fake_v4l2: streaming %s %ux%u at %u fps\n", k_formats[dev.format].description,
                k_sizes[dev.size].width, k_sizes[dev.size].height, k_fps[dev.rate]);
      clock_gettime(CLOCK_MONOTONIC, &dev.next_frame);
      /* The first frame comes one interval after the start, plus the chosen delay. */
      add_ns(&dev.next_frame, interval_ns() + d->start_delay_ms * 1000000L);
      start_pacer();
      /* Wakes a pacer left over from an earlier stream; a new one sees the streaming flag by
         itself. */
      pthread_cond_signal(&g_pacer_wake);
      return 0;
    }
    case VIDIOC_STREAMOFF: {
      const int type = *(int*)arg;
      if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (not_owner(d)) return EBUSY;
      /* Also runs when no stream is on, and then takes back buffers queued in advance. */
      stop_stream();
      return 0;
    }
    case VIDIOC_G_SELECTION: {
      /* uvcvideo knows the crop bounds (the frame) and nothing else */
      struct v4l2_selection* sel = arg;
      if (sel->type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
          (sel->target != V4L2_SEL_TGT_CROP_DEFAULT && sel->target != V4L2_SEL_TGT_CROP_BOUNDS))
        return EINVAL;
      sel->r.left = sel->r.top = 0;
      sel->r.width = k_sizes[dev.size].width;
      sel->r.height = k_sizes[dev.size].height;
      return 0;
    }
    case VIDIOC_CROPCAP: { /* what the V4L2 core makes of G_SELECTION */
      struct v4l2_cropcap* c = arg;
      if (c->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      c->bounds.left = c->bounds.top = 0;
      c->bounds.width = k_sizes[dev.size].width;
      c->bounds.height = k_sizes[dev.size].height;
      c->defrect = c->bounds;
      c->pixelaspect.numerator = c->pixelaspect.denominator = 1;
      return 0;
    }
    case VIDIOC_G_CROP:
      return EINVAL;
    /* With no export of buffers as dma-buf descriptors, a program has to reach them through mmap. */
    case VIDIOC_EXPBUF:
    case VIDIOC_ENUMSTD:
    case VIDIOC_G_STD:
    case VIDIOC_S_STD:
    default:
      return ENOTTY;
  }
}

/* ---- descriptors ----------------------------------------------------- */

static long env_count(const char* name) {
  /* Gives -1 for a variable that is unset, empty, negative or not entirely a number, so "12x"
     counts as unset. */
  const char* v = getenv(name);
  if (!v || !*v) return -1;
  char* end = NULL;
  const long n = strtol(v, &end, 10);
  return (end && *end == '\0' && n >= 0) ? n : -1;
}

/* The FAKE_V4L2 switches read here are looked up at each open, so a test can change them between
   two opens of one process. */
static int fake_open(int flags) {
  pthread_mutex_lock(&g_lock);
  int err = 0, fd = -1;
  const char* busy = getenv("FAKE_V4L2_BUSY");
  if (!dev.present) {
    /* An unplugged camera has no node, so the open fails as for a missing file. */
    err = ENOENT;
  } else if (busy && strcmp(busy, "open") == 0) {
    err = EBUSY;
  } else {
    /* Skipped while someone has buffers, whose size depends on the current mode. A mode no longer
       offered falls back to the first one. */
    if (!dev.owner) { /* what the camera offers, as plugged now */
      parse_modes();
      if (!offered_fourcc(k_formats[dev.format].fourcc)) dev.format = g_offered[0];
      int size_ok = 0;
      for (int i = 0; i < g_n_sizes; ++i) size_ok |= g_sizes[i] == dev.size;
      if (!size_ok) dev.size = g_sizes[0];
    }
    /* An eventfd gives the program a real descriptor number that the kernel can poll. It is
       non-blocking whatever the flags say, or the draining read in sync_ready would hang. */
    fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0) {
      err = errno;
    } else if (fd >= MAX_FDS) {
      real_close(fd);
      fd = -1;
      err = EMFILE;
    } else {
      struct desc* d = calloc(1, sizeof *d);
      d->fds[d->nfds++] = fd;
      d->nonblock = (flags & O_NONBLOCK) != 0;
      d->busy_format = busy && strcmp(busy, "format") == 0;
      d->busy_streamon = busy && strcmp(busy, "streamon") == 0;
      d->gone_after = env_count("FAKE_V4L2_GONE_AFTER");
      d->stall_after = env_count("FAKE_V4L2_STALL_AFTER");
      d->start_delay_ms = env_count("FAKE_V4L2_START_DELAY_MS");
      if (d->start_delay_ms < 0) d->start_delay_ms = 0;
      d->stop_delay_ms = env_count("FAKE_V4L2_STOP_DELAY_MS");
      d->next = g_descs;
      g_descs = d;
      /* Published last, when the fields are filled in, as desc_of may read it without the lock. */
      __atomic_store_n(&g_fd_desc[fd], d, __ATOMIC_RELEASE);
      g_open_fds++;
    }
  }
  pthread_mutex_unlock(&g_lock);
  if (g_log) fprintf(stderr, "fake_v4l2: open %s -> %d (%s)\n", g_path, fd, err ? strerror(err) : "ok");
  /* Set after the log line, since fprintf may change errno. */
  if (err) errno = err;
  return fd;
}

/* Runs when the last copy of an open is closed. If that open has the queue, the stream ends and
   the camera becomes free, as when a program exits without cleaning up. */
static void release_desc(struct desc* d) {
  if (dev.owner == d) {
    if (dev.streaming) stop_stream();
    free_buffers();
    dev.owner = NULL;
    release_shared();
  }
  for (struct desc** p = &g_descs; *p; p = &(*p)->next)
    if (*p == d) {
      *p = d->next;
      break;
    }
  free(d);
}

/* Forgets fd (under the lock); the caller closes it. */
static void detach_fd(int fd) {
  struct desc* d = g_fd_desc[fd];
  if (!d) return;
  __atomic_store_n(&g_fd_desc[fd], NULL, __ATOMIC_RELEASE);
  g_open_fds--;
  for (int i = 0; i < d->nfds; ++i)
    if (d->fds[i] == fd) {
      /* The last entry fills the gap. If the first one leaves, a remaining copy takes over its
         role in sync_ready. */
      d->fds[i] = d->fds[--d->nfds];
      break;
    }
  if (d->nfds == 0) release_desc(d);
}

static void attach_fd(struct desc* d, int fd) {
  if (fd < 0 || fd >= MAX_FDS || d->nfds >= MAX_DESC_FDS) return;
  d->fds[d->nfds++] = fd;
  __atomic_store_n(&g_fd_desc[fd], d, __ATOMIC_RELEASE);
  g_open_fds++;
}

static void fill_stat(struct stat* st) {
  memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, 5);
  st->st_ino = 4000 + g_minor;
  st->st_mode = S_IFCHR | 0660;
  st->st_nlink = 1;
  st->st_gid = 44;
  /* Major 81 is the number Linux gives to video devices, so a program that checks the node's type
     accepts it. */
  st->st_rdev = makedev(81, g_minor);
  st->st_blksize = 4096;
}

/* For lookups by path, which fail after an unplug. Calls on an open descriptor use fill_stat
   directly and still succeed then. */
static int stat_node(struct stat* st) {
  pthread_mutex_lock(&g_lock);
  const int present = dev.present;
  pthread_mutex_unlock(&g_lock);
  if (!present) {
    errno = ENOENT;
    return -1;
  }
  fill_stat(st);
  return 0;
}

/* ---- the interposed C library functions ------------------------------ */

static mode_t mode_arg(int flags, va_list ap) {
  /* The mode is read only when the flags say that the caller passed one; reading a missing
     variadic argument would be undefined. */
  return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (is_node(path)) return fake_open(flags);
  return real_open(path, flags, mode);
}

EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (is_node(path)) return fake_open(flags);
  return real_open64(path, flags, mode);
}

/* Programs built with _FORTIFY_SOURCE call this name instead of open. Without it they would go
   past the fake to the real node. */
EXPORT int __open_2(const char* path, int flags) { return open(path, flags); }
EXPORT int __open64_2(const char* path, int flags) { return open64(path, flags); }

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  /* The path compared is absolute, so dirfd does not matter. */
  if (is_node(path)) return fake_open(flags);
  return real_openat(dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (is_node(path)) return fake_open(flags);
  return real_openat64(dirfd, path, flags, mode);
}

EXPORT int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
EXPORT int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

EXPORT int close(int fd) {
  if (!desc_of(fd)) return real_close(fd);
  /* Forgetting and closing happen under one lock: once the number is free the kernel may give it
     out again, and the table must not still call it ours. */
  pthread_mutex_lock(&g_lock);
  detach_fd(fd);
  const int r = real_close(fd);
  pthread_mutex_unlock(&g_lock);
  if (g_log) fprintf(stderr, "fake_v4l2: close %d\n", fd);
  return r;
}

EXPORT int dup(int fd) {
  struct desc* d = desc_of(fd);
  if (!d) return real_dup(fd);
  pthread_mutex_lock(&g_lock);
  const int copy = real_dup(fd);
  if (copy >= 0) attach_fd(d, copy);
  pthread_mutex_unlock(&g_lock);
  return copy;
}

static int dup_onto(int fd, int target, int flags, int three) {
  struct desc* d = desc_of(fd);
  if (!d && !desc_of(target)) return three ? real_dup3(fd, target, flags) : real_dup2(fd, target);
  pthread_mutex_lock(&g_lock);
  /* dup2 silently closes the target. If that was a copy of the camera, it is forgotten first,
     which may end its stream; with fd equal to target nothing is closed or added. */
  if (fd != target && target >= 0 && target < MAX_FDS) detach_fd(target);
  const int r = three ? real_dup3(fd, target, flags) : real_dup2(fd, target);
  if (r >= 0 && d && fd != target) attach_fd(d, r);
  pthread_mutex_unlock(&g_lock);
  return r;
}

EXPORT int dup2(int fd, int target) { return dup_onto(fd, target, 0, 0); }
EXPORT int dup3(int fd, int target, int flags) { return dup_onto(fd, target, flags, 1); }

EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  /* Fetched as a pointer whatever the request, and passed on unchanged for descriptors that are
     not ours. */
  void* arg = va_arg(ap, void*);
  va_end(ap);
  struct desc* d = desc_of(fd);
  if (!d) return real_ioctl(fd, request, arg);
  if (request == VIDIOC_STREAMOFF && d->stop_delay_ms > 0) {
    /* a driver slow to stop, holding the caller (not the device) meanwhile */
    const struct timespec pause = {d->stop_delay_ms / 1000, (d->stop_delay_ms % 1000) * 1000000L};
    /* Slept before taking g_lock, so the pacer and other threads go on meanwhile. 1500 ms becomes
       1 s and 500000000 ns. */
    nanosleep(&pause, NULL);
  }
  pthread_mutex_lock(&g_lock);
  const int err = arg ? fake_ioctl(d, request, arg) : EFAULT;
  pthread_mutex_unlock(&g_lock);
  if (g_log)
    fprintf(stderr, "fake_v4l2: ioctl %d 0x%08lx (nr %lu) -> %s\n", fd, request, request & 0xff,
            err ? strerror(err) : "ok");
  if (err) {
    errno = err;
    return -1;
  }
  return 0;
}

/* Does not map anything new: add_buffers made the memory, and this hands out its address. The
   offset is the cookie from fill_buffer, so 0x2000000 names buffer 2 and an offset between two
   cookies is refused. */
static void* fake_mmap(struct desc* d, size_t length, off_t offset) {
  void* result = MAP_FAILED;
  int err = EINVAL;
  pthread_mutex_lock(&g_lock);
  if (d->gone || !dev.present) {
    err = ENODEV;
  } else if (offset % OFFSET_STEP == 0 && offset / OFFSET_STEP < dev.nbuf) {
    struct buffer* b = &dev.buf[offset / OFFSET_STEP];
    if (!b->mapped && length <= b->length) {
      b->mapped = 1;
      dev.mapped++;
      result = b->mem;
    }
  }
  pthread_mutex_unlock(&g_lock);
  if (g_log) fprintf(stderr, "fake_v4l2: mmap offset 0x%lx -> %p\n", (long)offset, result);
  if (result == MAP_FAILED) errno = err;
  return result;
}

EXPORT void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  /* Anonymous mappings come with a descriptor of -1, for which desc_of returns null, so they go
     straight to the C library. */
  struct desc* d = desc_of(fd);
  if (!d) return real_mmap(addr, length, prot, flags, fd, offset);
  return fake_mmap(d, length, offset);
}

EXPORT void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  struct desc* d = desc_of(fd);
  if (!d) return real_mmap64(addr, length, prot, flags, fd, offset);
  return fake_mmap(d, length, (off_t)offset);
}

/* Tells three cases apart by the start address. A live buffer is just marked unmapped and its
   memory stays for the next frames; an orphan's memory is really released; anything else is passed
   on. */
EXPORT int munmap(void* addr, size_t length) {
  ensure_init();
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < dev.nbuf; ++i)
    if (dev.buf[i].mem == addr && dev.buf[i].mapped) {
      dev.buf[i].mapped = 0;
      dev.mapped--;
      pthread_mutex_unlock(&g_lock);
      if (g_log) fprintf(stderr, "fake_v4l2: munmap %p\n", addr);
      return 0;
    }
  for (int i = 0; i < dev.norphans; ++i)
    if (dev.orphans[i].mem == addr) {
      /* The length recorded for the buffer, because the caller may have mapped less than the
         whole. */
      const size_t len = dev.orphans[i].length;
      dev.orphans[i] = dev.orphans[--dev.norphans];
      dev.mapped--;
      pthread_mutex_unlock(&g_lock);
      if (g_log) fprintf(stderr, "fake_v4l2: munmap %p (orphaned)\n", addr);
      return real_munmap(addr, len);
    }
  pthread_mutex_unlock(&g_lock);
  return real_munmap(addr, length);
}

/* No read() or write() I/O: the camera only streams. */
EXPORT ssize_t read(int fd, void* buf, size_t count) {
  /* The eventfd would accept a read, but that would empty the counter which shows finished frames
     to poll. */
  if (!desc_of(fd)) return real_read(fd, buf, count);
  errno = EINVAL;
  return -1;
}

EXPORT ssize_t write(int fd, const void* buf, size_t count) {
  if (!desc_of(fd)) return real_write(fd, buf, count);
  errno = EINVAL;
  return -1;
}

/* Corrects what the kernel says about the eventfd. It is writable, which a capture device is not,
   so those bits go; an unplugged camera gets error and hang-up. The result is counted again,
   because a descriptor may have lost its one event or gained some. */
static int fix_poll(struct pollfd* fds, nfds_t n, int ready) {
  if (ready < 0) return ready;
  int touched = 0;
  for (nfds_t i = 0; i < n; ++i) {
    struct desc* d = desc_of(fds[i].fd);
    if (!d) continue;
    touched = 1;
    fds[i].revents &= (short)~(POLLOUT | POLLWRNORM);
    if (__atomic_load_n(&d->gone, __ATOMIC_ACQUIRE)) fds[i].revents |= POLLERR | POLLHUP;
  }
  if (!touched) return ready;
  int count = 0;
  for (nfds_t i = 0; i < n; ++i) count += fds[i].revents != 0;
  return count;
}

EXPORT int poll(struct pollfd* fds, nfds_t n, int timeout) {
  ensure_init();
  return fix_poll(fds, n, real_poll(fds, n, timeout));
}

EXPORT int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
  ensure_init();
  return fix_poll(fds, n, real_ppoll(fds, n, timeout, mask));
}

/* The name a fortified program calls for poll; the size serves a check that is left out here. */
EXPORT int __poll_chk(struct pollfd* fds, nfds_t n, int timeout, size_t size) {
  (void)size;
  return poll(fds, n, timeout);
}

EXPORT int __ppoll_chk(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask,
                       size_t size) {
  (void)size;
  return ppoll(fds, n, timeout, mask);
}

EXPORT int stat(const char* path, struct stat* st) {
  if (is_node(path)) return stat_node(st);
  return real_stat(path, st);
}

/* The cast relies on stat and stat64 having the same layout, as on 64-bit Linux. */
EXPORT int stat64(const char* path, struct stat64* st) {
  if (is_node(path)) return stat_node((struct stat*)st);
  return real_stat64(path, st);
}

EXPORT int lstat(const char* path, struct stat* st) {
  if (is_node(path)) return stat_node(st);
  return real_lstat(path, st);
}

EXPORT int lstat64(const char* path, struct stat64* st) {
  if (is_node(path)) return stat_node((struct stat*)st);
  return real_lstat64(path, st);
}

EXPORT int fstat(int fd, struct stat* st) {
  if (!desc_of(fd)) return real_fstat(fd, st);
  fill_stat(st);
  return 0;
}

EXPORT int fstat64(int fd, struct stat64* st) {
  if (!desc_of(fd)) return real_fstat64(fd, st);
  fill_stat((struct stat*)st);
  return 0;
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (is_node(path)) return stat_node(st);
  /* With an empty path and this flag the call is about dirfd itself, which may be the camera. */
  if ((flags & AT_EMPTY_PATH) && !*path && desc_of(dirfd)) return fstat(dirfd, st);
  return real_fstatat(dirfd, path, st, flags);
}

EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (is_node(path)) return stat_node((struct stat*)st);
  if ((flags & AT_EMPTY_PATH) && !*path && desc_of(dirfd)) return fstat64(dirfd, st);
  return real_fstatat64(dirfd, path, st, flags);
}

/* Programs built against older C library headers reach stat through this name, with a version
   number in front. */
EXPORT int __xstat(int ver, const char* path, struct stat* st) {
  if (is_node(path)) return stat_node(st);
  return real_xstat(ver, path, st);
}

EXPORT int __xstat64(int ver, const char* path, struct stat64* st) {
  if (is_node(path)) return stat_node((struct stat*)st);
  return real_xstat64(ver, path, st);
}

EXPORT int __lxstat(int ver, const char* path, struct stat* st) {
  if (is_node(path)) return stat_node(st);
  return real_lxstat(ver, path, st);
}

EXPORT int __lxstat64(int ver, const char* path, struct stat64* st) {
  if (is_node(path)) return stat_node((struct stat*)st);
  return real_lxstat64(ver, path, st);
}

EXPORT int __fxstat(int ver, int fd, struct stat* st) {
  if (!desc_of(fd)) return real_fxstat(ver, fd, st);
  fill_stat(st);
  return 0;
}

EXPORT int __fxstat64(int ver, int fd, struct stat64* st) {
  if (!desc_of(fd)) return real_fxstat64(ver, fd, st);
  fill_stat((struct stat*)st);
  return 0;
}

EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* sx) {
  /* Asked by descriptor, the camera answers even after an unplug; asked by path, it must be
     plugged in. */
  const int by_fd = (flags & AT_EMPTY_PATH) && !*path && desc_of(dirfd);
  if (!is_node(path) && !by_fd) return real_statx(dirfd, path, flags, mask, sx);
  struct stat st;
  if (by_fd)
    fill_stat(&st);
  else if (stat_node(&st) != 0)
    return -1;
  memset(sx, 0, sizeof *sx);
  /* Claims the basic set; sizes and times are left at 0 by the memset. */
  sx->stx_mask = STATX_BASIC_STATS;
  sx->stx_blksize = (uint32_t)st.st_blksize;
  sx->stx_nlink = (uint32_t)st.st_nlink;
  sx->stx_gid = st.st_gid;
  sx->stx_mode = (uint16_t)st.st_mode;
  sx->stx_ino = st.st_ino;
  sx->stx_rdev_major = major(st.st_rdev);
  sx->stx_rdev_minor = minor(st.st_rdev);
  sx->stx_dev_major = major(st.st_dev);
  sx->stx_dev_minor = minor(st.st_dev);
  return 0;
}

EXPORT int access(const char* path, int mode) {
  if (is_node(path)) {
    struct stat st;
    /* Tests existence alone: the mode is not looked at, and the struct is thrown away. */
    return stat_node(&st);
  }
  return real_access(path, mode);
}

EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
  if (is_node(path)) {
    struct stat st;
    return stat_node(&st);
  }
  return real_faccessat(dirfd, path, mode, flags);
}

/* ---- the test's side ------------------------------------------------- */

EXPORT int fake_v4l2_open_count(void) {
  pthread_mutex_lock(&g_lock);
  const int n = g_open_fds;
  pthread_mutex_unlock(&g_lock);
  return n;
}

EXPORT int fake_v4l2_mapped_count(void) {
  pthread_mutex_lock(&g_lock);
  /* Orphaned buffers count too, so this can be above 0 when fake_v4l2_buffer_count is 0. */
  const int n = dev.mapped;
  pthread_mutex_unlock(&g_lock);
  return n;
}

EXPORT int fake_v4l2_buffer_count(void) {
  pthread_mutex_lock(&g_lock);
  const int n = dev.nbuf;
  pthread_mutex_unlock(&g_lock);
  return n;
}

EXPORT long fake_v4l2_frame_count(void) {
  pthread_mutex_lock(&g_lock);
  /* Adds up over the streams of this process; neither a new stream nor fake_v4l2_reset sets it
     back. */
  const long n = dev.frames_total;
  pthread_mutex_unlock(&g_lock);
  return n;
}

EXPORT int fake_v4l2_streaming(void) {
  pthread_mutex_lock(&g_lock);
  const int s = dev.streaming;
  pthread_mutex_unlock(&g_lock);
  return s;
}

EXPORT void fake_v4l2_unplug(void) {
  pthread_mutex_lock(&g_lock);
  /* Wakes a blocked DQBUF, which then returns ENODEV. */
  do_unplug();
  pthread_mutex_unlock(&g_lock);
}

EXPORT void fake_v4l2_replug(void) {
  pthread_mutex_lock(&g_lock);
  /* Serves new opens; those from before the unplug stay dead. */
  do_replug();
  pthread_mutex_unlock(&g_lock);
}

EXPORT int fake_v4l2_get_control(uint32_t id, int32_t* value) {
  pthread_mutex_lock(&g_lock);
  int i = -1;
  const struct ctrl* c = find_ctrl(id, &i);
  /* Class headings hold no value, so they count as unknown and give -1. The value pointer may be
     null to ask just whether a control exists. */
  const int ok = c && c->type != V4L2_CTRL_TYPE_CTRL_CLASS;
  if (ok && value) *value = dev.value[i];
  pthread_mutex_unlock(&g_lock);
  return ok ? 0 : -1;
}

EXPORT void fake_v4l2_reset(void) {
  pthread_mutex_lock(&g_lock);
  do_replug();
  /* The mode stays while someone has buffers, as these were made for it; control values go back to
     their defaults regardless. Open descriptors and frame counts are not touched. */
  if (!dev.owner) set_defaults();
  for (int i = 0; i < N_CTRLS; ++i) dev.value[i] = k_ctrls[i].def;
  pthread_mutex_unlock(&g_lock);
}

EXPORT const char* fake_v4l2_device(void) {
  ensure_init();
  /* Points to static storage: it stays valid while the library is loaded and must not be freed. */
  return g_path;
}

/*
 * badsectors [--foreground] [--writable] [--bad START:LENGTH]...
 *            [--bad-write START:LENGTH]... [--drop-write START:LENGTH]...
 *            IMAGE MOUNTPOINT
 *
 * Mounts a FUSE file system at MOUNTPOINT holding four files:
 *  - disk           the bytes of IMAGE; a read that touches any byte of a
 *                   bad range (START and LENGTH in bytes, decimal or 0x hex,
 *                   repeated) fails with EIO, and is counted;
 *  - failed-reads   the count of reads of `disk` that failed so far, in
 *                   decimal, right-aligned in 20 characters and a newline;
 *  - failed-writes  the same for writes;
 *  - dropped-writes the same for writes that were lost (below).
 * Read-only unless --writable: then `disk` takes writes, which go to IMAGE,
 * except that a write touching any byte of a bad range (a sector that takes
 * neither reads nor writes) or of a --bad-write range (one that reads but
 * takes no writes) fails whole with EIO, writes nothing, and is counted;
 * and a write touching a --drop-write range (a disk that loses writes)
 * answers success, but the bytes of it inside the range keep what they
 * held (the rest is written), and it is counted.
 * The files are opened with direct I/O: each read(2) and write(2) reaches
 * this server as it was asked (the kernel splits only what exceeds its
 * largest request), so the page cache neither widens a failure to a whole
 * page nor hides one behind bytes it kept. A read is served whole or fails
 * whole: a short read happens only at the image's end; a write past the
 * image's end fails with ENOSPC.
 *
 * With --foreground it stays in the foreground until SIGTERM, SIGINT or an
 * unmount, and prints the count on standard error when it ends. Needs
 * /dev/fuse and the right to mount (root).
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define COUNT_WIDTH 20

struct bad_range {
  uint64_t start, length;
};

static struct {
  int fd;
  int writable;
  uint64_t size;
  struct bad_range* bad;
  size_t badCount;
  struct bad_range* badWrite;
  size_t badWriteCount;
  struct bad_range* dropWrite;
  size_t dropWriteCount;
  atomic_uint_least64_t failed;
  atomic_uint_least64_t failedWrites;
  atomic_uint_least64_t droppedWrites;
} g;

static const char kDisk[] = "/disk";
static const char kCount[] = "/failed-reads";
static const char kWriteCount[] = "/failed-writes";
static const char kDropCount[] = "/dropped-writes";

/* The counts' files and what each counts. */
static atomic_uint_least64_t* counter_of(const char* path) {
  if (strcmp(path, kCount) == 0) return &g.failed;
  if (strcmp(path, kWriteCount) == 0) return &g.failedWrites;
  if (strcmp(path, kDropCount) == 0) return &g.droppedWrites;
  return NULL;
}

static int touches(const struct bad_range* ranges, size_t count, uint64_t offset, uint64_t length) {
  for (size_t i = 0; i < count; ++i) {
    const struct bad_range* r = &ranges[i];
    if (offset < r->start + r->length && r->start < offset + length) return 1;
  }
  return 0;
}

static int touches_bad(uint64_t offset, uint64_t length) { return touches(g.bad, g.badCount, offset, length); }

static void* bs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  return NULL;
}

static int bs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  st->st_uid = getuid();
  st->st_gid = getgid();
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else if (strcmp(path, kDisk) == 0) {
    st->st_mode = S_IFREG | (g.writable ? 0644 : 0444);
    st->st_nlink = 1;
    st->st_size = (off_t)g.size;
  } else if (counter_of(path)) {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = COUNT_WIDTH + 1;
  } else {
    return -ENOENT;
  }
  st->st_blocks = (st->st_size + 511) / 512;
  return 0;
}

static int bs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, kDisk + 1, NULL, 0, 0);
  fill(buf, kCount + 1, NULL, 0, 0);
  fill(buf, kWriteCount + 1, NULL, 0, 0);
  fill(buf, kDropCount + 1, NULL, 0, 0);
  return 0;
}

static int bs_open(const char* path, struct fuse_file_info* fi) {
  const int disk = strcmp(path, kDisk) == 0;
  if (!disk && !counter_of(path)) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY && !(disk && g.writable)) return -EROFS;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

static int bs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)fi;
  if (offset < 0) return -EINVAL;
  if (counter_of(path)) {
    const uint64_t count = atomic_load(counter_of(path));
    char text[COUNT_WIDTH + 2];
    snprintf(text, sizeof text, "%*" PRIu64 "\n", COUNT_WIDTH, count);
    const size_t length = strlen(text);
    if ((uint64_t)offset >= length) return 0;
    if (size > length - (size_t)offset) size = length - (size_t)offset;
    memcpy(buf, text + offset, size);
    return (int)size;
  }
  if (strcmp(path, kDisk) != 0) return -ENOENT;
  if ((uint64_t)offset >= g.size) return 0;
  if (size > g.size - (uint64_t)offset) size = (size_t)(g.size - (uint64_t)offset);
  if (touches_bad((uint64_t)offset, size)) {
    atomic_fetch_add(&g.failed, 1);
    return -EIO;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(g.fd, buf + got, size - got, offset + (off_t)got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) {  // the image shrank: what it no longer holds reads as zeros
      memset(buf + got, 0, size - got);
      break;
    }
    got += (size_t)n;
  }
  return (int)size;
}

static int bs_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)fi;
  if (strcmp(path, kDisk) != 0) return -EROFS;
  if (offset < 0) return -EINVAL;
  if (size == 0) return 0;
  if ((uint64_t)offset >= g.size || size > g.size - (uint64_t)offset) return -ENOSPC;
  if (touches_bad((uint64_t)offset, size) || touches(g.badWrite, g.badWriteCount, (uint64_t)offset, size)) {
    atomic_fetch_add(&g.failedWrites, 1);
    return -EIO;
  }
  const int drops = touches(g.dropWrite, g.dropWriteCount, (uint64_t)offset, size);
  if (drops) atomic_fetch_add(&g.droppedWrites, 1);
  size_t done = 0;
  while (done < size) {
    size_t length = size - done;
    const uint64_t at = (uint64_t)offset + done;
    if (drops) {
      /* Bytes inside a dropped range are passed over; the rest goes up
         to the next dropped range. */
      int inside = 0;
      uint64_t next = at + length;
      for (size_t i = 0; i < g.dropWriteCount; ++i) {
        const struct bad_range* r = &g.dropWrite[i];
        if (at >= r->start && at < r->start + r->length) {
          inside = 1;
          if (r->start + r->length < next) next = r->start + r->length;
        } else if (r->start > at && r->start < next) {
          next = r->start;
        }
      }
      length = (size_t)(next - at);
      if (inside) {
        done += length;
        continue;
      }
    }
    const ssize_t n = pwrite(g.fd, buf + done, length, (off_t)at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? -errno : -EIO;
    done += (size_t)n;
  }
  return (int)size;
}

static int bs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  (void)fi;
  if (strcmp(path, kDisk) != 0 || !g.writable) return -EROFS;
  return (uint64_t)size == g.size ? 0 : -EPERM;  // the disk keeps its size
}

static int bs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)fi;
  if (strcmp(path, kDisk) != 0 || !g.writable) return 0;
  return (datasync ? fdatasync(g.fd) : fsync(g.fd)) == 0 ? 0 : -errno;
}

static const struct fuse_operations kOperations = {
    .getattr = bs_getattr,
    .truncate = bs_truncate,
    .open = bs_open,
    .read = bs_read,
    .write = bs_write,
    .fsync = bs_fsync,
    .readdir = bs_readdir,
    .init = bs_init,
};

static int parse_u64(const char* text, uint64_t* value) {
  char* end = NULL;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return 0;
  *value = v;
  return 1;
}

static int usage(const char* why) {
  if (why) fprintf(stderr, "badsectors: %s\n", why);
  fprintf(stderr,
          "usage: badsectors [--foreground] [--writable] [--bad START:LENGTH]... [--bad-write START:LENGTH]... "
          "[--drop-write START:LENGTH]... IMAGE MOUNTPOINT\n");
  return 2;
}

int main(int argc, char** argv) {
  int foreground = 0;
  const char* image = NULL;
  const char* mountpoint = NULL;
  g.bad = calloc((size_t)argc, sizeof *g.bad);
  g.badWrite = calloc((size_t)argc, sizeof *g.badWrite);
  g.dropWrite = calloc((size_t)argc, sizeof *g.dropWrite);
  if (!g.bad || !g.badWrite || !g.dropWrite) return 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--foreground") == 0 || strcmp(argv[i], "-f") == 0) {
      foreground = 1;
    } else if (strcmp(argv[i], "--writable") == 0) {
      g.writable = 1;
    } else if ((strcmp(argv[i], "--bad") == 0 || strcmp(argv[i], "--bad-write") == 0 ||
                strcmp(argv[i], "--drop-write") == 0) &&
               i + 1 < argc) {
      const char* option = argv[i];
      char* range = argv[++i];
      char* colon = strchr(range, ':');
      if (!colon) return usage("--bad, --bad-write and --drop-write take START:LENGTH in bytes");
      *colon = '\0';
      struct bad_range r;
      if (!parse_u64(range, &r.start) || !parse_u64(colon + 1, &r.length) || r.length == 0 ||
          r.start + r.length < r.start)
        return usage("--bad, --bad-write and --drop-write take START:LENGTH in bytes, LENGTH at least 1");
      if (strcmp(option, "--bad-write") == 0)
        g.badWrite[g.badWriteCount++] = r;
      else if (strcmp(option, "--drop-write") == 0)
        g.dropWrite[g.dropWriteCount++] = r;
      else
        g.bad[g.badCount++] = r;
    } else if (strcmp(argv[i], "--help") == 0) {
      usage(NULL);
      return 0;
    } else if (argv[i][0] == '-') {
      return usage("unknown option");
    } else if (!image) {
      image = argv[i];
    } else if (!mountpoint) {
      mountpoint = argv[i];
    } else {
      return usage("too many arguments");
    }
  }
  if (!image || !mountpoint) return usage(NULL);
  g.fd = open(image, (g.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  struct stat st;
  if (g.fd < 0 || fstat(g.fd, &st) != 0) {
    fprintf(stderr, "badsectors: cannot open %s: %s\n", image, strerror(errno));
    return 1;
  }
  g.size = (uint64_t)st.st_size;

  char* fuseArgs[] = {argv[0], "-o",
                      g.writable ? "rw,allow_other,max_idle_threads=8,max_threads=8,fsname=badsectors,subtype=badsectors"
                                 : "ro,allow_other,max_idle_threads=8,max_threads=8,fsname=badsectors,subtype=badsectors",
                      foreground ? "-f" : NULL, NULL, NULL};
  int fuseArgc = 3;
  if (foreground) ++fuseArgc;
  fuseArgs[fuseArgc++] = (char*)mountpoint;
  fuseArgs[fuseArgc] = NULL;
  const int rc = fuse_main(fuseArgc, fuseArgs, &kOperations, NULL);
  if (foreground)
    fprintf(stderr, "badsectors: %" PRIu64 " failed reads, %" PRIu64 " failed writes, %" PRIu64 " dropped writes\n",
            (uint64_t)atomic_load(&g.failed), (uint64_t)atomic_load(&g.failedWrites),
            (uint64_t)atomic_load(&g.droppedWrites));
  close(g.fd);
  free(g.bad);
  free(g.badWrite);
  free(g.dropWrite);
  return rc;
}

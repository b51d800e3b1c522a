/* The child of the end-to-end benchmark, and its watcher.
 *
 *   flood lines|lines8k|blocks BYTES
 *                              writes BYTES to stdout as fast as it can, then
 *                              "\nEND-OF-FLOOD\n": lines, 80-byte lines (79
 *                              letters and "\n"), one write per line; lines8k,
 *                              the same bytes in writes of 8192 bytes, as
 *                              stdio's buffer hands them to a pipe; blocks,
 *                              2400-byte writes of letters without a line
 *                              break
 *   flood check FILE SHAPE BYTES
 *                              counts the letters a-z in FILE from its second
 *                              line (a day file's first line is the task line)
 *                              to "END-OF-FLOOD", and ends 0 when they are the
 *                              letters of that flood (stamps and record ends
 *                              have none), else 1
 *   flood paced COUNT MS       writes COUNT lines "L <n> <ns>\n" MS ms apart,
 *                              <ns> the wall clock at the write, in ns
 *   flood silent MS            writes nothing for MS ms, then ends
 *   flood watch DIR COUNT      follows the one *.txt file that appears in DIR
 *                              (inotify) until it has seen COUNT "L <n> <ns>"
 *                              lines; prints, per line, the ns from the write
 *                              to the moment it was read from the file
 *
 * Built with mingw-w64 too, as the Windows twin's child (flood.exe): there it
 * has the flood modes only, and writes with WriteFile to its standard output
 * (no text mode turns "\n" into "\r\n").
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#ifdef _WIN32
static void write_all(const char *data, size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(out, data, (DWORD)size, &n, NULL) || n == 0) exit(3);
    data += n;
    size -= n;
  }
}
#else

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void write_all(const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(1, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) exit(3);
    data += n;
    size -= (size_t)n;
  }
}
#endif

/* Byte i of a lines flood: 79 letters, then a line break. */
static char line_byte(long long i) {
  return i % 80 == 79 ? '\n' : (char)('a' + (i % 80) % 26);
}

static int flood(const char *shape, long long total) {
  if (strcmp(shape, "lines8k") == 0) {
    /* Byte i depends on i % 80 only: each 8192-byte write starts in this
       buffer at the current offset's place in its line. */
    static char buf[8192 + 80];
    for (size_t i = 0; i < sizeof buf; ++i) buf[i] = line_byte((long long)i);
    long long at = 0;
    while (at < total) {
      size_t size = total - at < 8192 ? (size_t)(total - at) : 8192;
      write_all(buf + at % 80, size);
      at += (long long)size;
    }
  } else {
    const size_t unit = strcmp(shape, "lines") == 0 ? 80 : 2400;
    char piece[2400];
    for (size_t i = 0; i < unit; ++i) piece[i] = (char)('a' + i % 26);
    if (unit == 80) piece[79] = '\n';
    while (total > 0) {
      size_t size = total < (long long)unit ? (size_t)total : unit;
      write_all(piece, size);
      total -= (long long)size;
    }
  }
  write_all("\nEND-OF-FLOOD\n", 14);
  return 0;
}

static int is_shape(const char *s) {
  return strcmp(s, "lines") == 0 || strcmp(s, "lines8k") == 0 || strcmp(s, "blocks") == 0;
}

#ifndef _WIN32
static int check(const char *path, const char *shape, long long total) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  if (st.st_size == 0) return 1;
  const char *data = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return 2;
  const char *end = data + st.st_size;
  const char *p = memchr(data, '\n', (size_t)st.st_size);
  p = p ? p + 1 : end;
  const char *stop = memmem(p, (size_t)(end - p), "END-OF-FLOOD", 12);
  if (!stop) {
    fprintf(stderr, "check: no END-OF-FLOOD in %s\n", path);
    return 1;
  }
  long long letters = 0;
  for (; p < stop; ++p) letters += *p >= 'a' && *p <= 'z';
  long long want = total;
  if (strcmp(shape, "blocks") != 0) want = total / 80 * 79 + (total % 80 < 79 ? total % 80 : 79);
  if (letters != want) {
    fprintf(stderr, "check: %s has %lld of the flood's %lld letters\n", path, letters, want);
    return 1;
  }
  return 0;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

static int watch(const char *dir, long count) {
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || inotify_add_watch(in, dir, IN_MODIFY | IN_CREATE) < 0) return 2;
  char path[PATH_MAX] = "";
  int fd = -1;
  static char buf[1 << 16], line[4096];
  size_t used = 0;
  long seen = 0;
  char events[4096];
  while (seen < count) {
    if (fd < 0) {
      DIR *d = opendir(dir);
      struct dirent *e;
      while (d && (e = readdir(d)) != NULL) {
        size_t len = strlen(e->d_name);
        if (len > 4 && strcmp(e->d_name + len - 4, ".txt") == 0) {
          snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
          fd = open(path, O_RDONLY | O_CLOEXEC);
        }
      }
      if (d) closedir(d);
    }
    for (;;) {
      ssize_t n = fd < 0 ? 0 : read(fd, buf, sizeof buf);
      if (n <= 0) break;
      long long at = now_ns();
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          if (used + 1 < sizeof line) line[used++] = buf[i];
          continue;
        }
        line[used] = '\0';
        used = 0;
        char *l = strstr(line, "L ");
        long long n0, sent;
        if (l && sscanf(l, "L %lld %lld", &n0, &sent) == 2) {
          printf("%lld\n", at - sent);
          ++seen;
        }
      }
    }
    if (seen < count && read(in, events, sizeof events) < 0 && errno != EINTR) return 2;
  }
  return 0;
}

#endif

int main(int argc, char **argv) {
  if (argc >= 3 && is_shape(argv[1])) return flood(argv[1], atoll(argv[2]));
#ifndef _WIN32
  if (argc >= 5 && strcmp(argv[1], "check") == 0 && is_shape(argv[3]))
    return check(argv[2], argv[3], atoll(argv[4]));
  if (argc >= 4 && strcmp(argv[1], "paced") == 0) {
    long count = atol(argv[2]), ms = atol(argv[3]);
    char text[64];
    for (long n = 0; n < count; ++n) {
      int len = snprintf(text, sizeof text, "L %ld %lld\n", n, now_ns());
      write_all(text, (size_t)len);
      sleep_ms(ms);
    }
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "silent") == 0) {
    sleep_ms(atol(argv[2]));
    return 0;
  }
  if (argc >= 4 && strcmp(argv[1], "watch") == 0) return watch(argv[2], atol(argv[3]));
#endif
  fprintf(stderr, "usage: flood lines|lines8k|blocks BYTES"
#ifndef _WIN32
                  " | check FILE SHAPE BYTES | paced COUNT MS | silent MS | watch DIR COUNT"
#endif
                  "\n");
  return 2;
}

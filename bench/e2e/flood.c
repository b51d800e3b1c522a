/* The child of the end-to-end benchmark, and its watcher.
 *
 *   flood lines|blocks BYTES   writes BYTES to stdout as fast as it can, in
 *                              80-byte lines (79 letters and "\n") or in
 *                              2400-byte blocks without line breaks, then
 *                              "\nEND-OF-FLOOD\n"
 *   flood paced COUNT MS       writes COUNT lines "L <n> <ns>\n" MS ms apart,
 *                              <ns> the wall clock at the write, in ns
 *   flood silent MS            writes nothing for MS ms, then ends
 *   flood watch DIR COUNT      follows the one *.txt file that appears in DIR
 *                              (inotify) until it has seen COUNT "L <n> <ns>"
 *                              lines; prints, per line, the ns from the write
 *                              to the moment it was read from the file
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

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

int main(int argc, char **argv) {
  if (argc >= 3 && (strcmp(argv[1], "lines") == 0 || strcmp(argv[1], "blocks") == 0)) {
    const size_t unit = strcmp(argv[1], "lines") == 0 ? 80 : 2400;
    long long total = atoll(argv[2]);
    char piece[2400];
    for (size_t i = 0; i < unit; ++i) piece[i] = (char)('a' + i % 26);
    if (unit == 80) piece[79] = '\n';
    while (total > 0) {
      size_t size = total < (long long)unit ? (size_t)total : unit;
      write_all(piece, size);
      total -= (long long)size;
    }
    write_all("\nEND-OF-FLOOD\n", 14);
    return 0;
  }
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
  fprintf(stderr, "usage: flood lines|blocks BYTES | paced COUNT MS | silent MS | watch DIR COUNT\n");
  return 2;
}

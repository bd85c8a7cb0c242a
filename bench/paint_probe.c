/* paint_probe [-i] X Y RRGGBB[,RRGGBB...] TIMEOUT_MS PROGRAM [ARGS...]
 * Starts PROGRAM and polls the screen pixel at X,Y; prints one line
 *   map MS paint MS [MS...] hwm KIB
 * the milliseconds from just before exec to the first map of a top-level window
 * of at least 400 x 300 pixels (-1 if none was seen), to the first time the
 * pixel shows each colour (-1 for one never seen: a page may be replaced before
 * it paints), and the program's own peak resident size (VmHWM) when the last
 * colour shows. Then it asks the program to stop (SIGTERM) and waits for it.
 * Exit 1 when the last colour does not show in time.
 * -i: print "pid PID start MS" (CLOCK_MONOTONIC, the exec moment) at once, so a
 * caller can time other events against the same clock. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_COLOURS 8

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static unsigned long pixel_at(Display* d, int x, int y) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img)
    return 0xffffffffUL;
  unsigned long p = XGetPixel(img, 0, 0) & 0xffffffUL;
  XDestroyImage(img);
  return p;
}

static long peak_rss_kib(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  long kib = -1;
  if (!f)
    return -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld", &kib) == 1)
      break;
  fclose(f);
  return kib;
}

/* A window may be gone before its attributes are read. */
static int ignore_x_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

/* The program's window, not the small or hidden helpers toolkits map. */
static int is_main_map(Display* d, const XEvent* ev) {
  if (ev->type != MapNotify || ev->xmap.override_redirect)
    return 0;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, ev->xmap.window, &a))
    return 0;
  return a.width >= 400 && a.height >= 300;
}

int main(int argc, char** argv) {
  int info = 0;
  if (argc > 1 && strcmp(argv[1], "-i") == 0) {
    info = 1;
    ++argv;
    --argc;
  }
  if (argc < 6) {
    fprintf(stderr,
            "usage: paint_probe [-i] X Y RRGGBB[,RRGGBB...] TIMEOUT_MS PROGRAM [ARGS...]\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned long want[MAX_COLOURS];
  int colours = 0;
  for (char* s = argv[3]; *s && colours < MAX_COLOURS;) {
    char* end;
    want[colours++] = strtoul(s, &end, 16);
    s = *end == ',' ? end + 1 : end;
  }
  const double timeout = atof(argv[4]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "paint_probe: no display\n");
    return 2;
  }
  for (int i = 0; i < colours; ++i)
    if (pixel_at(d, x, y) == want[i]) {
      fprintf(stderr, "paint_probe: the pixel already shows %06lx\n", want[i]);
      return 2;
    }
  XSetErrorHandler(ignore_x_error);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, True);
  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    /* Standard output carries the report alone. */
    dup2(2, 1);
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  if (info) {
    printf("pid %d start %.3f\n", (int)child, start);
    fflush(stdout);
  }
  double map_at = -1, at[MAX_COLOURS];
  for (int i = 0; i < colours; ++i)
    at[i] = -1;
  int done = 0;
  while (!done && now_ms() - start < timeout) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (map_at < 0 && is_main_map(d, &ev))
        map_at = now_ms() - start;
    }
    const unsigned long shown = pixel_at(d, x, y);
    for (int i = 0; i < colours; ++i)
      if (at[i] < 0 && shown == want[i])
        at[i] = now_ms() - start;
    done = at[colours - 1] >= 0;
    if (done)
      break;
    if (waitpid(child, NULL, WNOHANG) == child) {
      fprintf(stderr, "paint_probe: %s ended early\n", argv[5]);
      return 1;
    }
    usleep(1000);
  }
  const long hwm = done ? peak_rss_kib(child) : -1;
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  XCloseDisplay(d);
  if (!done) {
    fprintf(stderr, "paint_probe: no %06lx within %.0f ms\n", want[colours - 1], timeout);
    return 1;
  }
  printf("map %.1f paint", map_at);
  for (int i = 0; i < colours; ++i)
    printf(" %.1f", at[i]);
  printf(" hwm %ld\n", hwm);
  return 0;
}

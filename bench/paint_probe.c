/* paint_probe X Y RRGGBB TIMEOUT_MS PROGRAM [ARGS...]
 * Starts PROGRAM and polls the screen pixel at X,Y until it shows RRGGBB; prints
 * the milliseconds from just before exec to that moment, then asks the program
 * to stop (SIGTERM) and waits for it. Exit 1 on time-out. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: paint_probe X Y RRGGBB TIMEOUT_MS PROGRAM [ARGS...]\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  const unsigned long want = strtoul(argv[3], NULL, 16);
  const double timeout = atof(argv[4]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "paint_probe: no display\n");
    return 2;
  }
  if (pixel_at(d, x, y) == want) {
    fprintf(stderr, "paint_probe: the pixel already shows the colour\n");
    return 2;
  }
  const double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  int found = 0;
  double at = 0;
  while (now_ms() - start < timeout) {
    if (pixel_at(d, x, y) == want) {
      at = now_ms() - start;
      found = 1;
      break;
    }
    if (waitpid(child, NULL, WNOHANG) == child) {
      fprintf(stderr, "paint_probe: %s ended early\n", argv[5]);
      return 1;
    }
    usleep(1000);
  }
  kill(child, SIGTERM);
  waitpid(child, NULL, 0);
  XCloseDisplay(d);
  if (!found) {
    fprintf(stderr, "paint_probe: no paint within %.0f ms\n", timeout);
    return 1;
  }
  printf("%.1f\n", at);
  return 0;
}

/* pixel_watch X Y RRGGBB TIMEOUT_MS: polls the screen pixel at X,Y about every
 * millisecond and prints each colour it shows, once per change, as rrggbb, until
 * it shows RRGGBB. Exit 0 then, 1 on time-out. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: pixel_watch X Y RRGGBB TIMEOUT_MS\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  const unsigned long want = strtoul(argv[3], NULL, 16);
  const double timeout = atof(argv[4]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "pixel_watch: no display\n");
    return 2;
  }
  const double start = now_ms();
  unsigned long last = 0xffffffffUL;
  while (now_ms() - start < timeout) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (img) {
      const unsigned long p = XGetPixel(img, 0, 0) & 0xffffffUL;
      XDestroyImage(img);
      if (p != last) {
        printf("%06lx\n", p);
        fflush(stdout);
        last = p;
      }
      if (p == want)
        return 0;
    }
    usleep(1000);
  }
  return 1;
}

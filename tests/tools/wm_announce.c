/* wm_announce: tells X clients that a window manager supporting the window-state
 * property runs (_NET_SUPPORTING_WM_CHECK and _NET_SUPPORTED on the root), and
 * stays connected until killed, so the announcement lasts. It manages nothing:
 * a test sets a window's state and size itself, as a manager would, with
 *   wm_announce state WINDOW-ID [ATOM...]
 * which replaces the window's _NET_WM_STATE (xprop sets only one atom). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int set_state(Display* display, int argc, char** argv) {
  Window window = (Window)strtoul(argv[2], NULL, 0);
  Atom atoms[16];
  int n = 0;
  for (int i = 3; i < argc && n < 16; ++i)
    atoms[n++] = XInternAtom(display, argv[i], False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, (unsigned char*)atoms, n);
  XSync(display, False);
  return 0;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "wm_announce: cannot open the display\n");
    return 1;
  }
  if (argc >= 3 && strcmp(argv[1], "state") == 0)
    return set_state(display, argc, argv);
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  Atom check_atom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display, check, check_atom, XA_WINDOW, 32, PropModeReplace,
                  (unsigned char*)&check, 1);
  XChangeProperty(display, root, check_atom, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check,
                  1);
  const char* names[] = {"_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
                         "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_HIDDEN"};
  Atom supported[4];
  for (int i = 0; i < 4; ++i)
    supported[i] = XInternAtom(display, names[i], False);
  XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32,
                  PropModeReplace, (unsigned char*)supported, 4);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;)
    pause();
}

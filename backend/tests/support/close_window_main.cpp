// Asks the windows of one process to close, as a window manager's close button does
// (WM_DELETE_WINDOW), for the window tests under an X server without a window manager.
// Usage: orv_close_window PID. Exits 0 once the request went to at least one window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Answers -1 when the window carries no usable process id, so such a window does not match an
// ordinary PID.
long window_pid(Display* d, Window w, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 1) {
    // Xlib hands over 32-bit property items as an array of longs, whatever the size of a long,
    // hence the cast.
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  // Xlib may have allocated data even when the type or count was not the one wanted, so it is
  // freed outside the check.
  if (data) XFree(data);
  return pid;
}

bool takes_delete(Display* d, Window w, Atom delete_atom) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(d, w, &protocols, &count)) {
    for (int i = 0; i < count; ++i) found = found || protocols[i] == delete_atom;
    XFree(protocols);
  }
  return found;
}

// Walks the window tree depth first from w and answers how many windows got the request. A window
// must both belong to the process and list WM_DELETE_WINDOW among its protocols, since other
// clients have not agreed to handle the message.
int close_under(Display* d, Window w, long pid, Atom pid_atom, Atom protocols_atom, Atom delete_atom) {
  int sent = 0;
  if (window_pid(d, w, pid_atom) == pid && takes_delete(d, w, delete_atom)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols_atom;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(delete_atom);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask and no propagation, the X server delivers the event to the client
    // that created the window.
    XSendEvent(d, w, False, NoEventMask, &e);
    ++sent;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) sent += close_under(d, children[i], pid, pid_atom, protocols_atom, delete_atom);
    if (children) XFree(children);
  }
  return sent;
}

}  // namespace

// Exit status 1 means that no window took the request, 2 that it could not be tried at all.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orv_close_window PID\n");
    return 2;
  }
  const long pid = std::strtol(argv[1], nullptr, 10);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "orv_close_window: no display\n");
    return 2;
  }
  const int sent = close_under(d, DefaultRootWindow(d), pid, XInternAtom(d, "_NET_WM_PID", False),
                               XInternAtom(d, "WM_PROTOCOLS", False), XInternAtom(d, "WM_DELETE_WINDOW", False));
  // XSendEvent only buffers the request, so it is pushed out before the connection closes.
  XFlush(d);
  XCloseDisplay(d);
  return sent > 0 ? 0 : 1;
}

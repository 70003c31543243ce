// Looks at the test display's top-level windows from outside the application.
//   zentil_x11_probe count TITLE     viewable windows with that title
//   zentil_x11_probe state TITLE     "normal", "iconic" or "none" for the first such window
//   zentil_x11_probe iconify TITLE   asks the window manager to minimize it
//   zentil_x11_probe close TITLE     asks the first such window to close, as its close button does
//   zentil_x11_probe size TITLE      "WIDTHxHEIGHT" of the first such window, in pixels
//   zentil_x11_probe window TITLE    shows a small window of another application until killed
//   zentil_x11_probe colours WINDOW  distinct colours the window (its id, as xdotool prints it) shows,
//                                    at most 256: an empty window shows one or two, a painted page many
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

std::string title_of(Display* dpy, Window w) {
  Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

void collect(Display* dpy, Window w, const std::string& title, std::vector<Window>& out) {
  if (title_of(dpy, w) == title) out.push_back(w);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) collect(dpy, children[i], title, out);
  if (children != nullptr) XFree(children);
}

long wm_state(Display* dpy, Window w) {
  Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  if (XGetWindowProperty(dpy, w, wm_state, 0, 2, False, wm_state, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    if (items > 0) state = reinterpret_cast<long*>(data)[0];
    XFree(data);
  }
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zentil_x11_probe count|state|size|iconify|close|window TITLE | colours WINDOW\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const std::string command = argv[1];
  if (command == "window") {
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40, 40, 300, 100, 0, 0, 0xffffff);
    XStoreName(dpy, w, argv[2]);
    XMapRaised(dpy, w);
    XSync(dpy, False);
    for (XEvent event;;) XNextEvent(dpy, &event);
  }
  std::vector<Window> windows;
  collect(dpy, DefaultRootWindow(dpy), argv[2], windows);
  if (command == "count") {
    int viewable = 0;
    for (Window w : windows) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable) ++viewable;
    }
    std::printf("%d\n", viewable);
  } else if (command == "state") {
    const long state = windows.empty() ? -1 : wm_state(dpy, windows.front());
    std::printf("%s\n", state == NormalState ? "normal" : state == IconicState ? "iconic" : "none");
  } else if (command == "size") {
    XWindowAttributes attrs{};
    if (windows.empty() || !XGetWindowAttributes(dpy, windows.front(), &attrs)) return 1;
    std::printf("%dx%d\n", attrs.width, attrs.height);
  } else if (command == "colours") {
    const Window w = std::strtoul(argv[2], nullptr, 0);
    XWindowAttributes attrs{};
    if (w == 0 || !XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) return 1;
    XImage* image = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    std::unordered_set<unsigned long> seen;
    for (int y = 0; y < image->height && seen.size() < 256; ++y)
      for (int x = 0; x < image->width && seen.size() < 256; ++x) seen.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    std::printf("%zu\n", seen.size());
  } else if (command == "iconify") {
    if (windows.empty() || !XIconifyWindow(dpy, windows.front(), DefaultScreen(dpy))) return 1;
    XSync(dpy, False);
  } else if (command == "close") {
    if (windows.empty()) return 1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windows.front();
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, windows.front(), False, NoEventMask, &event);
    XSync(dpy, False);
  } else {
    return 2;
  }
  XCloseDisplay(dpy);
  return 0;
}

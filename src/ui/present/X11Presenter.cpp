/*
 * Shows each shown form as its own X window, paints that window from the form's surface bitmap,
 * and turns X input into calls on the UI kernel. The display is opened lazily on the first
 * FormShown and is attempted only once. Once open, the connection's socket is watched on the
 * kernel's asio loop, and each readable wakeup runs ProcessEvents. Every call that talks to the
 * server ends with HandleQueuedLater, so events Xlib has already buffered are still handled. A
 * window counts as mapped only after the server reports MapNotify, and painting waits until then.
 */
#include "present/X11Presenter.h"

// Ours first: Xlib's macros (KeyPress, None, ...) would rewrite names in our headers.
#include "TextCodec.h"
#include "UiStartup.h"
#include "nvLogFile.h"
#include "win/Forms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

TShiftState ShiftStateFromX(unsigned state) {
  TShiftState s = 0;
  if (state & ShiftMask) s |= ssShift;
  if (state & ControlMask) s |= ssCtrl;
  if (state & Mod1Mask) s |= ssAlt;
  return s;
}

uint16_t VirtualKeyFromX(unsigned long keysym) {
  switch (keysym) {
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_End: return 0x23;
    case XK_Home: return 0x24;
    case XK_Return: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Tab:
    case XK_ISO_Left_Tab:  // Tab with Shift held
      return VK_TAB;
    case XK_space: return VK_SPACE;
    default: return 0;
  }
}

namespace {
// Builds a 256-entry lookup table that scales an 8-bit channel value to the width of the mask,
// rounding to nearest, and moves it into the mask's bit position.
void FillChannel(uint32_t (&table)[256], uint32_t mask) {
  // A zero mask gives shift 0 and max 0, so every entry is 0 and that channel never contributes to
  // a pixel.
  const int shift = mask ? std::countr_zero(mask) : 0;
  const uint32_t max = mask >> shift;
  // Example for a 5-bit red mask 0xF800: shift 11, max 31; v=255 gives (7905+127)/255=31, then
  // shifted to 0xF800; v=128 gives 4095/255=16.
  for (uint32_t v = 0; v < 256; ++v) table[v] = ((v * max + 127) / 255) << shift;
}
}  // namespace

TX11PixelPacker::TX11PixelPacker(uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
  FillChannel(FRed, redMask);
  FillChannel(FGreen, greenMask);
  FillChannel(FBlue, blueMask);
}

bool X11VisualServed(int visualClass, int bitsPerPixel) {
  return visualClass == TrueColor && (bitsPerPixel == 16 || bitsPerPixel == 32);
}

// Per-form X window record. Mapped follows MapNotify and UnmapNotify, and is cleared by
// FormHidden. Width and Height are the last client size requested or reported by ConfigureNotify.
struct TX11Presenter::TWindow {
  TForm* Form = nullptr;
  Window Win = 0;
  bool Mapped = false;
  int Width = 0;
  int Height = 0;
};

struct TX11Presenter::TState {
  Display* Dpy = nullptr;
  // Set on the first Open attempt so a missing or refused display is not retried, and the warning
  // is logged only once.
  bool Tried = false;
  // The default visual and how its pixels are made.
  Visual* Vis = nullptr;
  int Depth = 0;
  // Set from the pixmap format's bits per pixel once the visual is accepted, so it is 2 or 4 from
  // then on.
  int BytesPerPixel = 4;
  std::unique_ptr<TX11PixelPacker> Packer;
  Atom WmProtocols = 0, WmDelete = 0, NetWmName = 0, Utf8String = 0, NetWmWindowType = 0, NetWmTypeUtility = 0,
       NetWmState = 0, NetWmStateAbove = 0;
  // Keyed by form address; an entry exists from first FormShown until FormDestroyed or presenter
  // destruction.
  std::map<const TForm*, TWindow> Windows;
  std::unique_ptr<boost::asio::posix::stream_descriptor> Fd;
  // Scratch pixel buffer reused by every PutImage to avoid an allocation per paint; held as
  // uint32_t so the start is 4-byte aligned.
  std::vector<uint32_t> Buffer;
  // True while a HandleQueuedLater handler is waiting on the loop, so at most one is posted at a
  // time.
  bool HandlePosted = false;
  // Posted handlers hold it weakly, so none runs after the presenter is gone.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
};

TX11Presenter::TX11Presenter(TUiKernel& kernel) : FKernel(kernel), FState(std::make_unique<TState>()) {}

// Cancelling makes a pending async_wait complete with an error, so Watch's handler returns without
// touching this object.
TX11Presenter::~TX11Presenter() {
  if (FState->Fd) {
    boost::system::error_code ec;
    FState->Fd->cancel(ec);
    // release() detaches the socket without closing it; the descriptor belongs to the Display and
    // is closed by XCloseDisplay below.
    FState->Fd->release();
    FState->Fd.reset();
  }
  if (FState->Dpy) {
    // Windows are destroyed while the connection is still open, because they cannot be destroyed
    // after it closes.
    for (auto& [f, w] : FState->Windows) XDestroyWindow(FState->Dpy, w.Win);
    XCloseDisplay(FState->Dpy);
  }
}

bool TX11Presenter::Connected() const { return FState->Dpy != nullptr; }

bool TX11Presenter::Open() {
  if (FState->Dpy) return true;
  // After one failed attempt Open stays false for the life of the presenter, even if DISPLAY
  // changes later.
  if (FState->Tried) return false;
  FState->Tried = true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* d = XOpenDisplay(name);
  if (!d) return false;
  const int scr = DefaultScreen(d);
  Visual* vis = DefaultVisual(d, scr);
  const int depth = DefaultDepth(d, scr);
  int bpp = 0, count = 0;
  // Finds the bits per pixel used for the default depth; if several formats match, the last one
  // wins, and if none match bpp stays 0 and the visual is rejected below.
  if (XPixmapFormatValues* formats = XListPixmapFormats(d, &count)) {
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
    XFree(formats);
  }
  // Only TrueColor at 16 or 32 bpp is accepted, because PutImage writes only 2- or 4-byte pixels
  // through the packer.
  if (!X11VisualServed(vis->c_class, bpp)) {
    // The visual class is used as an index into kClass, with a range check, only to name the class
    // in the warning.
    static const char16_t* const kClass[] = {u"StaticGray", u"GrayScale", u"StaticColor",
                                             u"PseudoColor", u"TrueColor", u"DirectColor"};
    const int c = vis->c_class;
    LogMessage(u"X display " + Utf8ToUtf16(name) + u": windows not shown, its visual (depth " + IntToStr(depth) +
                   u", " + (c >= 0 && c < 6 ? kClass[c] : u"unknown") + u", " + IntToStr(bpp) +
                   u" bits per pixel) is not TrueColor at 16 or 32 bits per pixel",
               ilWarning);
    XCloseDisplay(d);
    return false;
  }
  FState->Dpy = d;
  FState->Vis = vis;
  FState->Depth = depth;
  // Dividing 16 or 32 by 8 gives 2 or 4, the two cases PutImage handles.
  FState->BytesPerPixel = bpp / 8;
  FState->Packer = std::make_unique<TX11PixelPacker>(uint32_t(vis->red_mask), uint32_t(vis->green_mask),
                                                     uint32_t(vis->blue_mask));
  // Atoms are interned once here and reused for every window's protocols, title and window-manager
  // hints.
  FState->WmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
  FState->WmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  FState->NetWmName = XInternAtom(d, "_NET_WM_NAME", False);
  FState->Utf8String = XInternAtom(d, "UTF8_STRING", False);
  FState->NetWmWindowType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  FState->NetWmTypeUtility = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
  FState->NetWmState = XInternAtom(d, "_NET_WM_STATE", False);
  FState->NetWmStateAbove = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  // Tells the kernel the screen size, so its screen rectangle matches the default screen.
  FKernel.SetScreenRect(Rect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))));
  // Wraps the X connection's socket so the kernel's asio loop can report when it is readable.
  FState->Fd = std::make_unique<boost::asio::posix::stream_descriptor>(FKernel.Loop(), ConnectionNumber(d));
  Watch();
  return true;
}

// Arms a single read-readiness wait and re-arms it after each batch, so the socket is watched
// continuously until cancelled.
void TX11Presenter::Watch() {
  if (!FState->Fd) return;
  FState->Fd->async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
    // An error such as operation_aborted from the destructor's cancel stops the re-arming.
    if (ec) return;
    ProcessEvents();
    Watch();
  });
}

// Any Xlib call may read events into Xlib's own queue; the socket then stays quiet and the watch
// never fires for them (a MapNotify read that way left a window unmapped for good).
void TX11Presenter::HandleQueuedLater() {
  Display* d = FState->Dpy;
  // Nothing is posted when there is no display, a handler is already pending, or Xlib's queue is
  // empty. QueuedAlready counts without reading the socket or flushing.
  if (!d || FState->HandlePosted || XEventsQueued(d, QueuedAlready) == 0) return;
  FState->HandlePosted = true;
  // The weak_ptr to Alive lets the posted handler detect that the presenter was destroyed before
  // the loop ran it.
  boost::asio::post(FKernel.Loop(), [this, alive = std::weak_ptr<int>(FState->Alive)] {
    if (alive.expired()) return;
    FState->HandlePosted = false;
    ProcessEvents();
  });
}

TX11Presenter::TWindow* TX11Presenter::Find(const TForm& form) const {
  auto it = FState->Windows.find(&form);
  return it == FState->Windows.end() ? nullptr : &it->second;
}

unsigned long TX11Presenter::WindowOf(const TForm& form) const {
  TWindow* w = Find(form);
  return w ? w->Win : 0;
}

bool TX11Presenter::Mapped(const TForm& form) const {
  TWindow* w = Find(form);
  return w && w->Mapped;
}

// Creates the X window on a form's first show and maps it on every show. The actual mapped state
// arrives later as MapNotify through ProcessEvents.
void TX11Presenter::FormShown(TForm& form) {
  if (!Open()) return;
  Display* d = FState->Dpy;
  TWindow* w = Find(form);
  // Zero-sized windows are invalid in X, so each dimension is at least 1.
  const int cw = std::max(1, form.ClientWidth());
  const int ch = std::max(1, form.ClientHeight());
  if (!w) {
    const int scr = DefaultScreen(d);
    // Centred on the screen.
    const int x = std::max(0, (DisplayWidth(d, scr) - cw) / 2);
    const int y = std::max(0, (DisplayHeight(d, scr) - ch) / 2);
    Window win = XCreateSimpleWindow(d, RootWindow(d, scr), x, y, unsigned(cw), unsigned(ch), 0,
                                     BlackPixel(d, scr), WhitePixel(d, scr));
    XSelectInput(d, win,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask | KeyPressMask |
                     KeyReleaseMask | StructureNotifyMask);
    // Opting into WM_DELETE_WINDOW makes the window manager send a ClientMessage for the close
    // button instead of killing the connection; ProcessEvents turns it into form.Close().
    XSetWMProtocols(d, win, &FState->WmDelete, 1);
    const std::string title = Utf16ToUtf8(form.Caption());
    XStoreName(d, win, title.c_str());
    // XStoreName sets the legacy title; _NET_WM_NAME carries the same text as UTF-8 for window
    // managers that read it.
    XChangeProperty(d, win, FState->NetWmName, FState->Utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XSizeHints hints{};
    hints.flags = PPosition | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = cw;
    hints.height = ch;
    // Equal minimum and maximum size hints ask the window manager not to let the user resize a
    // non-sizeable form.
    if (!form.Sizeable()) {
      hints.flags |= PMinSize | PMaxSize;
      hints.min_width = hints.max_width = cw;
      hints.min_height = hints.max_height = ch;
    }
    XSetWMNormalHints(d, win, &hints);
    // Both properties are written as one 32-bit Atom each, the format these window-manager hints
    // are read in.
    if (form.ToolWindow())
      XChangeProperty(d, win, FState->NetWmWindowType, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&FState->NetWmTypeUtility), 1);
    if (form.StayOnTop())
      XChangeProperty(d, win, FState->NetWmState, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&FState->NetWmStateAbove), 1);
    // The entry is created only after the window is fully set up; the pointer stays valid because
    // std::map nodes do not move.
    w = &FState->Windows[&form];
    w->Form = &form;
    w->Win = win;
    w->Width = cw;
    w->Height = ch;
  }
  // Mapped is not set here; FormPainted skips painting until MapNotify sets it and repaints the
  // whole window.
  XMapRaised(d, w->Win);
  XFlush(d);
  HandleQueuedLater();
}

void TX11Presenter::FormHidden(TForm& form) {
  TWindow* w = Find(form);
  if (!w) return;
  XUnmapWindow(FState->Dpy, w->Win);
  // Cleared immediately so paints between now and the UnmapNotify are skipped.
  w->Mapped = false;
  XFlush(FState->Dpy);
  HandleQueuedLater();
}

void TX11Presenter::FormDestroyed(TForm& form) {
  TWindow* w = Find(form);
  if (!w) return;
  XDestroyWindow(FState->Dpy, w->Win);
  // Erasing invalidates w, which is not used after this point.
  FState->Windows.erase(&form);
  XFlush(FState->Dpy);
  HandleQueuedLater();
}

void TX11Presenter::FormPainted(TForm& form, const TRect& r) {
  TWindow* w = Find(form);
  // Paints before MapNotify are dropped; the MapNotify handler then puts the whole surface at
  // once.
  if (!w || !w->Mapped) return;
  PutImage(*w, r);
  XFlush(FState->Dpy);
  HandleQueuedLater();
}

// Converts a rectangle of the form's 32-bit surface into server pixels and sends it with
// XPutImage, without keeping the image.
void TX11Presenter::PutImage(TWindow& w, const TRect& area) {
  const TBitmap32& s = w.Form->Surface();
  // Clips the request to the surface, so out-of-range or empty areas send nothing.
  TRect r = IntersectRect(area, Rect(0, 0, s.Width(), s.Height()));
  if (r.IsEmpty()) return;
  Display* d = FState->Dpy;
  const int scr = DefaultScreen(d);
  const int rw = r.Width();
  const int rh = r.Height();
  const int bytes = FState->BytesPerPixel;
  // Rows are padded to a multiple of 4 bytes to match the 32-bit scanline pad given to
  // XCreateImage. Example: 3 pixels at 2 bytes is 6 bytes, padded to 8.
  const int stride = (rw * bytes + 3) & ~3;
  auto& buf = FState->Buffer;
  // Size in uint32_t units, rounded up: an 8-byte stride and 5 rows is 40 bytes, which is 10
  // elements.
  buf.resize((size_t(stride) * size_t(rh) + 3) / 4);
  unsigned char* const bytesOut = reinterpret_cast<unsigned char*>(buf.data());
  const TX11PixelPacker& packer = *FState->Packer;
  for (int y = 0; y < rh; ++y) {
    const TColor* src = s.Row(r.Top + y) + r.Left;
    unsigned char* dst = bytesOut + size_t(y) * size_t(stride);
    if (bytes == 4) {
      for (int x = 0; x < rw; ++x) {
        const uint32_t p = packer.Pack(src[x]);
        std::memcpy(dst + size_t(x) * 4, &p, 4);
      }
    } else {
      for (int x = 0; x < rw; ++x) {
        const uint16_t p = uint16_t(packer.Pack(src[x]));
        std::memcpy(dst + size_t(x) * 2, &p, 2);
      }
    }
  }
  // The image borrows bytesOut as its data, so the buffer must not be resized or freed before
  // XDestroyImage.
  XImage* img = XCreateImage(d, FState->Vis, unsigned(FState->Depth), ZPixmap, 0, reinterpret_cast<char*>(bytesOut),
                             unsigned(rw), unsigned(rh), 32, stride);
  if (!img) return;
  // Pixels are written in our byte order; Xlib swaps them for a server of the other order.
  img->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  XPutImage(d, w.Win, DefaultGC(d, scr), img, 0, 0, r.Left, r.Top, unsigned(rw), unsigned(rh));
  img->data = nullptr;  // the buffer is ours
  XDestroyImage(img);
}

// Drains every event Xlib has or can read now, dispatching each one to the form whose window it
// names. Events for unknown windows, such as ones already destroyed, are skipped.
void TX11Presenter::ProcessEvents() {
  Display* d = FState->Dpy;
  if (!d) return;
  // XPending flushes output and reads available input, so events that arrive during the loop are
  // also handled before it returns.
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    TWindow* w = nullptr;
    // Linear search by X window id, since Windows is keyed by form and not by window.
    for (auto& [f, win] : FState->Windows)
      if (win.Win == e.xany.window) w = &win;
    if (!w) continue;
    TForm& form = *w->Form;
    switch (e.type) {
      case MapNotify:
        w->Mapped = true;
        // This first paint after mapping sends the whole surface, covering any FormPainted calls
        // skipped while unmapped.
        PutImage(*w, Rect(0, 0, w->Width, w->Height));
        break;
      case UnmapNotify:
        w->Mapped = false;
        break;
      case Expose:
        // Only the exposed part is resent from the retained surface; the form is not asked to
        // repaint.
        PutImage(*w, Bounds(e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height));
        break;
      case ConfigureNotify:
        // Only size changes are passed on, since moves alone do not change the form's client size.
        if (e.xconfigure.width != w->Width || e.xconfigure.height != w->Height) {
          w->Width = e.xconfigure.width;
          w->Height = e.xconfigure.height;
          form.SetClientSize(w->Width, w->Height);
        }
        break;
      case ButtonPress:
      case ButtonRelease: {
        const unsigned b = e.xbutton.button;
        FKernel.SetShiftState(ShiftStateFromX(e.xbutton.state));
        // X buttons 1, 2 and 3 are left, middle and right; 4 and 5 are the wheel.
        if (b >= 1 && b <= 3) {
          TMouseButton mb = b == 1 ? TMouseButton::mbLeft : b == 3 ? TMouseButton::mbRight : TMouseButton::mbMiddle;
          if (e.type == ButtonPress)
            FKernel.MouseDown(form, mb, e.xbutton.x, e.xbutton.y);
          else
            FKernel.MouseUp(form, mb, e.xbutton.x, e.xbutton.y);
        } else if ((b == 4 || b == 5) && e.type == ButtonPress) {
          // One wheel notch is reported as +120 up or -120 down, and only on press, so each notch
          // counts once.
          FKernel.MouseWheel(form, b == 4 ? 120 : -120, e.xbutton.x, e.xbutton.y);
        }
        break;
      }
      case MotionNotify:
        FKernel.SetShiftState(ShiftStateFromX(e.xmotion.state));
        FKernel.MouseMove(form, e.xmotion.x, e.xmotion.y);
        break;
      case LeaveNotify:
        FKernel.MouseLeave(form);
        break;
      case KeyPress:
      case KeyRelease: {
        char text[8] = {};
        KeySym sym = 0;
        // XLookupString gives both the keysym used for virtual keys and the text the key produces
        // with the current modifiers.
        int n = XLookupString(&e.xkey, text, sizeof(text), &sym, nullptr);
        const uint16_t vk = VirtualKeyFromX(sym);
        FKernel.SetShiftState(ShiftStateFromX(e.xkey.state));
        if (e.type == KeyPress) {
          if (vk) FKernel.KeyDown(vk);
          // A single byte at or above 0x20 becomes a char16_t of the same value; control bytes and
          // multi-byte results give no Char.
          if (n == 1 && static_cast<unsigned char>(text[0]) >= 0x20) FKernel.Char(char16_t(static_cast<unsigned char>(text[0])));
        } else if (vk) {
          FKernel.KeyUp(vk);
        }
        break;
      }
      case ClientMessage:
        // The close button only asks the form to close; the window goes away later through
        // FormHidden or FormDestroyed.
        if (Atom(e.xclient.message_type) == FState->WmProtocols && Atom(e.xclient.data.l[0]) == FState->WmDelete)
          form.Close();
        break;
      default:
        break;
    }
  }
}

void TX11Presenter::Sync() {
  if (!FState->Dpy) return;
  // XSync may read replies and events into Xlib's queue, so queued events are scheduled for
  // handling afterwards.
  XSync(FState->Dpy, False);
  HandleQueuedLater();
}

namespace {
std::unique_ptr<TX11Presenter> gPresenter;
}

// Creates a single process-wide presenter and installs it on the kernel; repeated calls do
// nothing.
void UseX11Presenter() {
  if (gPresenter) return;
  gPresenter = std::make_unique<TX11Presenter>(UiKernel());
  UiKernel().SetPresenter(gPresenter.get());
}

void DropX11Presenter() {
  if (!gPresenter) return;
  // The kernel's presenter is cleared only if it is still this one, so a presenter installed by
  // someone else is left alone.
  if (UiKernel().Presenter() == gPresenter.get()) UiKernel().SetPresenter(nullptr);
  gPresenter.reset();
}

// On X servers of our own (Xvfb at depths 24, 16, 30 and 8): the demo program opens the live log
// window with 400 lines; the window read back from the server shows the demo's off-screen picture
// of the same form (to the precision of the server's pixels), with its title, client size and
// stay-on-top hint, and keys with their modifiers, clicks and the wheel reach it. A visual that
// cannot be served is logged once and shows no window. Skipped only where Xvfb is not installed.
#include <gtest/gtest.h>
#include <poll.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gdi/BmpCodec.h"
#include "logging/LogTestSupport.h"
#include "present/X11Presenter.h"
#include "win/Forms.h"
#include "win/UiKernel.h"

// Xlib's names last: its macros would rewrite ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

std::string DemoPath() { return LU_LIVELOG_DEMO; }
std::string ArtifactDir() {
  const char* d = std::getenv("LU_ARTIFACT_DIR");
  return d && *d ? d : LU_ARTIFACT_DIR_DEFAULT;
}

// Polls the condition until it holds or the bound passes.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string FindXvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t i = 0;
  while (i <= dirs.size()) {
    size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    const std::string f = dirs.substr(i, j - i) + "/Xvfb";
    if (j > i && access(f.c_str(), X_OK) == 0) return f;
    i = j + 1;
  }
  return {};
}

// A line from the pipe, waiting at most timeoutMs; empty when none comes.
std::string ReadLine(int fd, std::string& pending, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return {};
    pending.append(buf, size_t(n));
  }
}

// A child process with its standard output on a pipe.
class TChild {
 public:
  ~TChild() { Stop(); }
  // Runs args with DISPLAY set to display (when given); stdErr false silences its errors.
  bool Start(const std::vector<std::string>& args, const std::string& display, bool stdErr = true) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      if (!stdErr) freopen("/dev/null", "w", stderr);
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    FOut = fds[0];
    return FPid > 0;
  }
  std::string ReadLine(int timeoutMs = 30000) { return ::ReadLine(FOut, FPending, timeoutMs); }
  // Ends it (SIGTERM) and gives its exit code, -1 when it did not exit normally.
  int Stop() {
    if (FPid <= 0) return -1;
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    close(FOut);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits for it to end by itself and gives its exit code.
  int Wait() {
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    close(FOut);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FPending;
};

// Xvfb with one screen of the given depth, on a display number it picks itself (-displayfd), so
// that tests running side by side never meet.
class TXvfb {
 public:
  // The display name, or empty when the server did not come up.
  std::string Start(const std::string& xvfb, int depth) {
    const std::string screen = "1024x768x" + std::to_string(depth);
    // The server writes its display number to our standard output once it accepts connections.
    // No reset when its last client leaves: a test connects again after the presenter has gone,
    // and a server in the middle of a reset refuses it. Only the abstract local socket: a socket
    // file would leave its folder behind in /tmp.
    if (!FServer.Start({xvfb, "-displayfd", "1", "-noreset", "-screen", "0", screen, "-nolisten", "tcp", "-nolisten",
                        "unix"},
                       "", false))
      return {};
    const std::string n = FServer.ReadLine(10000);
    return n.empty() ? n : ":" + n;
  }

 private:
  TChild FServer;
};

// A channel of an X pixel scaled to 0..255, and the largest error a channel of that mask has.
int Channel(unsigned long pixel, unsigned long mask) {
  const int shift = std::countr_zero(mask);
  return int(std::lround(double((pixel & mask) >> shift) * 255.0 / double(mask >> shift)));
}
int Tolerance(unsigned long mask) { return int(std::ceil(255.0 / 2 / double(mask >> std::countr_zero(mask)))); }

struct TWindowShot {
  Display* D;
  Window W;
  XImage* Img = nullptr;
  Visual* Vis = nullptr;
  TWindowShot(Display* d, Window w) : D(d), W(w) {
    XWindowAttributes wa{};
    XGetWindowAttributes(d, w, &wa);
    Vis = wa.visual;
    Img = XGetImage(d, w, 0, 0, unsigned(wa.width), unsigned(wa.height), AllPlanes, ZPixmap);
  }
  ~TWindowShot() {
    if (Img) XDestroyImage(Img);
  }
  TWindowShot(const TWindowShot&) = delete;
  TWindowShot& operator=(const TWindowShot&) = delete;
  // $BBGGRR, each channel scaled to 8 bits.
  TColor Pixel(int x, int y) const {
    const unsigned long p = XGetPixel(Img, x, y);
    return RGBColor(uint8_t(Channel(p, Vis->red_mask)), uint8_t(Channel(p, Vis->green_mask)),
                    uint8_t(Channel(p, Vis->blue_mask)));
  }
  bool SameIn(const TWindowShot& o, const TRect& r) const {
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x)
        if (XGetPixel(Img, x, y) != XGetPixel(o.Img, x, y)) return false;
    return true;
  }
  bool SavePng(const std::string& path) const {
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    p.width = png_uint_32(Img->width);
    p.height = png_uint_32(Img->height);
    p.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(size_t(Img->width) * size_t(Img->height) * 3);
    for (int y = 0; y < Img->height; ++y)
      for (int x = 0; x < Img->width; ++x) {
        const TColor c = Pixel(x, y);
        png_byte* o = &rgb[(size_t(y) * size_t(Img->width) + size_t(x)) * 3];
        o[0] = png_byte(c & 0xFF);
        o[1] = png_byte((c >> 8) & 0xFF);
        o[2] = png_byte((c >> 16) & 0xFF);
      }
    return png_image_write_to_file(&p, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  }
};

// The demo on a server of the given depth, up to its READY line: its window and its off-screen
// picture.
class DemoOnXvfb : public ::testing::Test {
 protected:
  void Open(int depth) {
    const std::string xvfb = FindXvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    Display = Server.Start(xvfb, depth);
    ASSERT_FALSE(Display.empty()) << "Xvfb did not start at depth " << depth;
    BmpPath = std::filesystem::temp_directory_path() /
              ("livelog-x11-" + std::to_string(getpid()) + "-" + std::to_string(depth) + ".bmp");
    ASSERT_TRUE(Demo.Start({DemoPath(), "--lines", "400", "--ready", BmpPath}, Display));
    const std::string line = Demo.ReadLine();
    ASSERT_EQ(line.rfind("READY ", 0), 0u) << "demo said: " << line;
    Win = std::stoul(line.substr(6));
    D = XOpenDisplay(Display.c_str());
    ASSERT_NE(D, nullptr);
    std::filesystem::create_directories(ArtifactDir());
  }
  void TearDown() override {
    if (D) XCloseDisplay(D);
    std::error_code ec;
    if (!BmpPath.empty()) std::filesystem::remove(BmpPath, ec);
  }

  TXvfb Server;
  TChild Demo;
  std::string Display;
  std::string BmpPath;
  Window Win = 0;
  ::Display* D = nullptr;
};

class DemoAtDepth : public DemoOnXvfb, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(DemoAtDepth, TheWindowShowsItsOffScreenPictureWithItsTitleSizeAndHints) {
  const int depth = GetParam();
  Open(depth);
  if (IsSkipped() || HasFatalFailure()) return;
  XWindowAttributes wa{};
  ASSERT_TRUE(XGetWindowAttributes(D, Win, &wa));
  EXPECT_EQ(wa.depth, depth);
  EXPECT_EQ(wa.width, 638);
  EXPECT_EQ(wa.height, 431);
  EXPECT_EQ(wa.map_state, IsViewable);

  // Title, as the window manager reads it both ways.
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(D, Win, &name));
  EXPECT_STREQ(name, "Lumora Live Log");
  XFree(name);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* prop = nullptr;
  ASSERT_EQ(XGetWindowProperty(D, Win, XInternAtom(D, "_NET_WM_NAME", False), 0, 64, False,
                               XInternAtom(D, "UTF8_STRING", False), &type, &format, &count, &after, &prop),
            Success);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(prop), count), "Lumora Live Log");
  XFree(prop);
  // Stay on top, as a tool window.
  ASSERT_EQ(XGetWindowProperty(D, Win, XInternAtom(D, "_NET_WM_STATE", False), 0, 8, False, XA_ATOM, &type, &format,
                               &count, &after, &prop),
            Success);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reinterpret_cast<Atom*>(prop)[0], XInternAtom(D, "_NET_WM_STATE_ABOVE", False));
  XFree(prop);
  ASSERT_EQ(XGetWindowProperty(D, Win, XInternAtom(D, "_NET_WM_WINDOW_TYPE", False), 0, 8, False, XA_ATOM, &type,
                               &format, &count, &after, &prop),
            Success);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reinterpret_cast<Atom*>(prop)[0], XInternAtom(D, "_NET_WM_WINDOW_TYPE_UTILITY", False));
  XFree(prop);

  TWindowShot shot(D, Win);
  ASSERT_NE(shot.Img, nullptr);
  EXPECT_TRUE(shot.SavePng(ArtifactDir() + "/livelog-window-" + std::to_string(depth) + ".png"));

  TBitmap32 expected;
  ASSERT_TRUE(LoadBmpFile(BmpPath, expected));
  ASSERT_EQ(expected.Width(), wa.width);
  ASSERT_EQ(expected.Height(), wa.height);
  // Each channel within half a step of the server's channel width (exact at 8 bits and more).
  const int tr = Tolerance(shot.Vis->red_mask), tg = Tolerance(shot.Vis->green_mask),
            tb = Tolerance(shot.Vis->blue_mask);
  int differ = 0;
  for (int y = 0; y < wa.height; ++y)
    for (int x = 0; x < wa.width; ++x) {
      const TColor got = shot.Pixel(x, y), want = expected.Pixel(x, y);
      const bool near = std::abs(int(got & 0xFF) - int(want & 0xFF)) <= (depth >= 24 ? 0 : tr) &&
                        std::abs(int((got >> 8) & 0xFF) - int((want >> 8) & 0xFF)) <= (depth >= 24 ? 0 : tg) &&
                        std::abs(int((got >> 16) & 0xFF) - int((want >> 16) & 0xFF)) <= (depth >= 24 ? 0 : tb);
      if (!near && differ++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " != " << want;
    }
  EXPECT_EQ(differ, 0);
  // The picture is the real window: rows in their colour, not an empty one.
  int rowPixels = 0;
  for (TColor c : expected.Pixels()) rowPixels += c == 0xC2C2C2 ? 1 : 0;
  EXPECT_GT(rowPixels, 100000);
  EXPECT_EQ(Demo.Stop(), 0) << "SIGTERM ends the demo's loop and it shuts down normally";
}

INSTANTIATE_TEST_SUITE_P(Depths, DemoAtDepth, ::testing::Values(24, 16, 30),
                         [](const ::testing::TestParamInfo<int>& i) { return "Depth" + std::to_string(i.param); });

namespace {
void SendKey(Display* d, Window w, KeySym sym, unsigned state) {
  XKeyEvent e{};
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.time = CurrentTime;
  e.state = state;
  e.keycode = XKeysymToKeycode(d, sym);
  e.same_screen = True;
  for (int type : {KeyPress, KeyRelease}) {
    e.type = type;
    XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
  }
  XFlush(d);
}

void SendButton(Display* d, Window w, unsigned button, int x, int y) {
  XButtonEvent e{};
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.time = CurrentTime;
  e.x = x;
  e.y = y;
  e.button = button;
  e.same_screen = True;
  for (int type : {ButtonPress, ButtonRelease}) {
    e.type = type;
    e.state = type == ButtonRelease ? (Button1Mask << (button - 1)) : 0;
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, reinterpret_cast<XEvent*>(&e));
  }
  XFlush(d);
}
}  // namespace

namespace {
// Pause's area and an area of the rows, in the window.
const TRect kPause = Rect(159, 404, 637, 431);
const TRect kRows = Rect(1, 20, 620, 380);

struct TKeyCase {
  const char* name;
  KeySym key;
  unsigned state;
  bool clicks;
};

void PrintTo(const TKeyCase& c, std::ostream* os) { *os << c.name; }

class KeysOnPause : public DemoOnXvfb, public ::testing::WithParamInterface<TKeyCase> {
 protected:
  // True once the rows differ from what they were in the given picture.
  bool RowsChangedFrom(const TWindowShot& before) {
    return WaitFor([&] { return !TWindowShot(D, Win).SameIn(before, kRows); });
  }
};
}  // namespace

// As a user drives the window: Tab to Pause, the key with its modifiers, Shift+Tab back to the
// list, which the wheel then scrolls. Only a plain Enter or Space clicks Pause ("Resume" shows).
TEST_P(KeysOnPause, OnlyPlainEnterAndSpaceClickAndShiftTabGoesBackToTheListForTheWheel) {
  const TKeyCase& c = GetParam();
  Open(24);
  if (IsSkipped() || HasFatalFailure()) return;
  TWindowShot start(D, Win);
  ASSERT_NE(start.Img, nullptr);
  SendKey(D, Win, XK_Tab, 0);
  SendKey(D, Win, c.key, c.state);
  SendKey(D, Win, XK_Tab, ShiftMask);
  SendButton(D, Win, 4, 300, 200);
  EXPECT_TRUE(RowsChangedFrom(start)) << "the wheel scrolls the list once Shift+Tab gave it the focus";
  // A second turn, sent once the first has been painted: by the time it shows, everything the
  // keys before it caused has reached the server.
  TWindowShot turned(D, Win);
  SendButton(D, Win, 4, 300, 200);
  EXPECT_TRUE(RowsChangedFrom(turned)) << "a second turn";
  EXPECT_EQ(!TWindowShot(D, Win).SameIn(start, kPause), c.clicks) << "Pause clicked";
  EXPECT_EQ(Demo.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysOnPause,
                         ::testing::Values(TKeyCase{"CtrlEnter", XK_Return, ControlMask, false},
                                           TKeyCase{"AltSpace", XK_space, Mod1Mask, false},
                                           TKeyCase{"Enter", XK_Return, 0, true},
                                           TKeyCase{"Space", XK_space, 0, true}),
                         [](const ::testing::TestParamInfo<TKeyCase>& i) { return std::string(i.param.name); });

// A click on Pause shows "Resume"; a click on a row gives the list the focus, and Home scrolls it
// to the top.
TEST_F(DemoOnXvfb, ClicksGiveTheFocusToWhatTheyPress) {
  Open(24);
  if (IsSkipped() || HasFatalFailure()) return;
  TWindowShot start(D, Win);
  ASSERT_NE(start.Img, nullptr);
  SendButton(D, Win, 1, 300, 417);
  EXPECT_TRUE(WaitFor([&] { return !TWindowShot(D, Win).SameIn(start, kPause); })) << "a click shows Resume";
  TWindowShot clicked(D, Win);
  SendButton(D, Win, 1, 300, 100);
  SendKey(D, Win, XK_Home, 0);
  EXPECT_TRUE(WaitFor([&] { return !TWindowShot(D, Win).SameIn(clicked, kRows); })) << "Home after a click on a row";
  EXPECT_TRUE(TWindowShot(D, Win).SavePng(ArtifactDir() + "/livelog-window-driven.png"));
  EXPECT_EQ(Demo.Stop(), 0);
}

// In this process, on servers of our own, with a log to read what the presenter reports.
class PresenterOnXvfb : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    const char* display = std::getenv("DISPLAY");
    SavedDisplay = display ? display : "";
    HadDisplay = display != nullptr;
    Xvfb = FindXvfb();
    if (Xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    SetUiKernel(&Kernel);
    Init();
  }
  void TearDown() override {
    SetUiKernel(nullptr);
    if (HadDisplay)
      setenv("DISPLAY", SavedDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
    LogFixture::TearDown();
  }
  void UseServer(int depth) {
    const std::string name = Server.Start(Xvfb, depth);
    ASSERT_FALSE(name.empty());
    setenv("DISPLAY", name.c_str(), 1);
  }

  std::string Xvfb, SavedDisplay;
  bool HadDisplay = false;
  TXvfb Server;
  boost::asio::io_context Loop;
  TUiKernel Kernel{Loop};
};

TEST_F(PresenterOnXvfb, AVisualThatCannotBeServedIsLoggedOnceAndShowsNoWindow) {
  UseServer(8);
  if (HasFatalFailure()) return;
  {
    TX11Presenter presenter(Kernel);
    Kernel.SetPresenter(&presenter);
    TForm form;
    form.SetBounds(0, 0, 200, 100);
    form.Show();
    form.Hide();
    form.Show();
    Kernel.ProcessMessages();
    EXPECT_FALSE(presenter.Connected());
    EXPECT_EQ(presenter.WindowOf(form), 0u);
    Kernel.SetPresenter(nullptr);
  }
  Sync();
  int said = 0;
  for (const auto& m : Probe.Msgs())
    if (m.find("X display") != std::string::npos) {
      ++said;
      EXPECT_NE(m.find("depth 8, PseudoColor"), std::string::npos) << m;
    }
  EXPECT_EQ(said, 1);
  // Nothing reached the server: no window of any kind.
  Display* d = XOpenDisplay(std::getenv("DISPLAY"));
  ASSERT_NE(d, nullptr);
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n));
  EXPECT_EQ(n, 0u);
  if (kids) XFree(kids);
  XCloseDisplay(d);
}

// Xlib reads whatever the server has sent while it waits for a reply; events read that way must
// still be handled, though nothing more arrives to wake the loop.
TEST_F(PresenterOnXvfb, EventsReadWhileWaitingForTheServerAreStillHandled) {
  UseServer(24);
  if (HasFatalFailure()) return;
  TX11Presenter presenter(Kernel);
  Kernel.SetPresenter(&presenter);
  {
    TForm form;
    form.SetBounds(0, 0, 200, 100);
    form.SetColor(0x336699);
    form.Show();
    presenter.Sync();  // the map's events arrive while Xlib waits, and are read
    ASSERT_TRUE(WaitFor([&] {
      Kernel.ProcessMessages();
      return presenter.Mapped(form);
    })) << "the window's map was never handled";
    // And the window shows the form.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = presenter.WindowOf(form);
    EXPECT_TRUE(WaitFor([&] {
      Kernel.ProcessMessages();
      return TWindowShot(d, w).Pixel(10, 10) == 0x336699u;
    }));
    XCloseDisplay(d);
  }
  Kernel.SetPresenter(nullptr);
}

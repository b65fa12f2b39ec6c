// Under an X server (ctest starts it with xvfb-run): the demo program opens the live log window
// with 400 lines; the window read back from the server equals the demo's off-screen picture of the
// same form, with its title, client size and stay-on-top hint. The window is kept as a PNG.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gdi/BmpCodec.h"

namespace {

std::string DemoPath() { return LU_LIVELOG_DEMO; }
std::string ArtifactDir() {
  const char* d = std::getenv("LU_ARTIFACT_DIR");
  return d && *d ? d : LU_ARTIFACT_DIR_DEFAULT;
}

// The demo as a child process with its standard output on a pipe.
struct TDemo {
  pid_t Pid = -1;
  FILE* Out = nullptr;
  bool Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    Pid = fork();
    if (Pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    Out = fdopen(fds[0], "r");
    return Pid > 0 && Out;
  }
  // The first line of output ("READY <window>"), or empty when the demo ends first.
  std::string ReadLine() {
    char buf[256];
    return Out && fgets(buf, sizeof(buf), Out) ? std::string(buf) : std::string();
  }
  int Stop() {
    if (Pid <= 0) return -1;
    kill(Pid, SIGTERM);
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = -1;
    if (Out) fclose(Out);
    Out = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~TDemo() { Stop(); }
};

bool SavePng(const std::string& path, const XImage& img) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = png_uint_32(img.width);
  p.height = png_uint_32(img.height);
  p.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(size_t(img.width) * size_t(img.height) * 3);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      unsigned long px = XGetPixel(const_cast<XImage*>(&img), x, y);
      png_byte* o = &rgb[(size_t(y) * size_t(img.width) + size_t(x)) * 3];
      o[0] = png_byte((px >> 16) & 0xFF);
      o[1] = png_byte((px >> 8) & 0xFF);
      o[2] = png_byte(px & 0xFF);
    }
  return png_image_write_to_file(&p, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace

TEST(LiveLogOnX, TheDemoWindowOnTheServerEqualsItsOffScreenPicture) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under an X server (xvfb-run)";
  const std::string bmpPath = std::filesystem::temp_directory_path() / ("livelog-x11-" + std::to_string(getpid()) + ".bmp");
  TDemo demo;
  ASSERT_TRUE(demo.Start({DemoPath(), "--lines", "400", "--ready", bmpPath}));
  const std::string line = demo.ReadLine();
  ASSERT_EQ(line.rfind("READY ", 0), 0u) << "demo said: " << line;
  const Window win = std::stoul(line.substr(6));

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XWindowAttributes wa{};
  ASSERT_TRUE(XGetWindowAttributes(d, win, &wa));
  EXPECT_EQ(wa.width, 638);
  EXPECT_EQ(wa.height, 431);
  EXPECT_EQ(wa.map_state, IsViewable);

  // Title, as the window manager reads it both ways.
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(d, win, &name));
  EXPECT_STREQ(name, "Lumora Live Log");
  XFree(name);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* prop = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), 0, 64, False,
                               XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &prop),
            Success);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(prop), count), "Lumora Live Log");
  XFree(prop);
  // Stay on top, as a tool window.
  ASSERT_EQ(XGetWindowProperty(d, win, XInternAtom(d, "_NET_WM_STATE", False), 0, 8, False, XA_ATOM, &type, &format,
                               &count, &after, &prop),
            Success);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reinterpret_cast<Atom*>(prop)[0], XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
  XFree(prop);
  ASSERT_EQ(XGetWindowProperty(d, win, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 8, False, XA_ATOM, &type,
                               &format, &count, &after, &prop),
            Success);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reinterpret_cast<Atom*>(prop)[0], XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False));
  XFree(prop);

  XImage* img = XGetImage(d, win, 0, 0, unsigned(wa.width), unsigned(wa.height), AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  std::filesystem::create_directories(ArtifactDir());
  EXPECT_TRUE(SavePng(ArtifactDir() + "/livelog-window.png", *img));

  TBitmap32 expected;
  ASSERT_TRUE(LoadBmpFile(bmpPath, expected));
  ASSERT_EQ(expected.Width(), wa.width);
  ASSERT_EQ(expected.Height(), wa.height);
  int differ = 0;
  for (int y = 0; y < wa.height; ++y)
    for (int x = 0; x < wa.width; ++x) {
      const unsigned long px = XGetPixel(img, x, y) & 0xFFFFFF;
      const TColor c = expected.Pixel(x, y);
      const unsigned long want = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      if (px != want && differ++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << px << " != " << want;
    }
  EXPECT_EQ(differ, 0);
  // The picture is the real window: rows in their colour, not an empty one.
  int rowPixels = 0;
  for (TColor c : expected.Pixels()) rowPixels += c == 0xC2C2C2 ? 1 : 0;
  EXPECT_GT(rowPixels, 100000);
  XDestroyImage(img);
  XCloseDisplay(d);
  std::filesystem::remove(bmpPath);
  EXPECT_EQ(demo.Stop(), 0) << "SIGTERM ends the demo's loop and it shuts down normally";
}

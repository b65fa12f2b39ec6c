/*
 * Names XDG base folders from the environment or the password database, creates chains of folders,
 * and finds the running executable through /proc/self/exe.
 */
#include "Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::string LocalAppDataFolder() { return XdgBaseFolder("XDG_DATA_HOME", "/.local/share"); }

std::string XdgBaseFolder(const char* variable, const char* homeSubfolder) {
  const char* xdg = std::getenv(variable);
  // An empty or relative value is ignored, and the home folder is used instead.
  if (xdg && xdg[0] == '/') return xdg;
  std::string home;
  const char* h = std::getenv("HOME");
  if (h && h[0] == '/') {
    home = h;
  } else {
    passwd pw{};
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    // If the lookup fails or gives no absolute folder, home stays empty and the result is empty.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
        res->pw_dir[0] == '/')
      home = res->pw_dir;
  }
  if (home.empty()) return {};
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Trailing slashes are removed so the subfolder's leading '/' does not double up. A home of "/"
  // becomes empty, giving "/.config" rather than "//.config".
  return (home == "/" ? std::string() : home) + homeSubfolder;
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  // Creates each prefix in turn. For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one
  // from the leading slash is skipped. EEXIST is accepted, so the final stat decides, because
  // EEXIST also covers an existing file.
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty()) {
      if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    i = next + 1;
  }
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink does not terminate the text and does not report truncation. A result that fills the
    // whole buffer may be cut, so the buffer is doubled and the call repeated.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

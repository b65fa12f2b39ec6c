#include "CoreTestSupport.h"

#include <spawn.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Application.h"

namespace fs = std::filesystem;

TTempFolder::TTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "lucore-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made) FPath = made;
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  if (!FPath.empty()) fs::remove_all(FPath, ec);
}

std::string LogFolderOf(const std::string& dataHome) { return dataHome + "/Norvane/Lumora/luStreamdeck/logs"; }

std::string PluginLogText(const std::string& dataHome) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(LogFolderOf(dataHome), ec)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  return text;
}

bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto& loop = Application().Loop();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return cond();
    loop.restart();
    if (loop.run_for(std::chrono::milliseconds(5)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

// Set before main, before any thread exists.
struct TProcessHome {
  TTempFolder Folder;
  std::string Config;
  TProcessHome() {
    Config = Folder.Path() + "/config";
    setenv("XDG_DATA_HOME", Folder.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
  }
};

TProcessHome& Home() {
  static TProcessHome home;
  return home;
}

const bool HomeReady = (Home(), true);

}  // namespace

const std::string& ProcessDataHome() { return Home().Folder.Path(); }

extern char** environ;

pid_t SpawnPlugin(const std::vector<std::string>& args, const std::string& dataHome,
                  const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("XDG_DATA_HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("LUSTREAMDECK_", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("XDG_DATA_HOME=" + dataHome);
  env.push_back("XDG_CONFIG_HOME=" + dataHome + "/config");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> argv = {LU_PLUGIN_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, LU_PLUGIN_EXE, nullptr, nullptr, a.data(), e.data()) == 0 ? pid : -1;
}

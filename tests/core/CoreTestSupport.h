#pragma once
// Shared pieces of the core tests: temporary folders, waiting on conditions, log files.
#include <chrono>
#include <functional>
#include <string>

// A fresh folder under the system's temporary folder, removed with the object.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Polls cond until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The text of every ".log" file in the plugin's log folder under an XDG data folder.
std::string PluginLogText(const std::string& dataHome);
std::string LogFolderOf(const std::string& dataHome);

// Runs the main loop (the application's io_context) on this thread until cond holds.
bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The folder this test process uses as XDG_DATA_HOME (and under which XDG_CONFIG_HOME lies);
// set before main runs, so no test reaches the user's real home.
const std::string& ProcessDataHome();

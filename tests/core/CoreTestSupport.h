#pragma once
// Shared pieces of the core tests: temporary folders, waiting on conditions, log files.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "WaitUntil.h"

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


// The text of every ".log" file in the plugin's log folder under an XDG data folder.
std::string PluginLogText(const std::string& dataHome);
std::string LogFolderOf(const std::string& dataHome);

// Runs the main loop (the application's io_context) on this thread until cond holds.
bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The folder this test process uses as XDG_DATA_HOME (and under which XDG_CONFIG_HOME lies);
// set before main runs, so no test reaches the user's real home.
const std::string& ProcessDataHome();

// Starts the plugin executable with args (argument 0 added), its XDG data folder dataHome and its
// config folder dataHome + "/config", and the test process's environment less any XDG folder or
// LUSTREAMDECK_ setting, plus extraEnv (NAME=value). The process id, or -1.
pid_t SpawnPlugin(const std::vector<std::string>& args, const std::string& dataHome,
                  const std::vector<std::string>& extraEnv = {});

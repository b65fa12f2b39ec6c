#pragma once
#include <string>

// The user's local application-data folder: $XDG_DATA_HOME when absolute, else
// $HOME/.local/share, else the home folder from the user database; empty when none can be named.
// No trailing separator.
std::string LocalAppDataFolder();

// An XDG base folder: the variable's value when absolute, else the home folder followed by
// homeSubfolder (e.g. "/.config"); empty when no home folder can be named.
std::string XdgBaseFolder(const char* variable, const char* homeSubfolder);

// Creates every missing level of the folder with mode 0700; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// Full path of the running executable (no length limit).
std::string ExecutablePath();

bool FileExists(const std::string& path);

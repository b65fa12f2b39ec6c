#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Exceptions.h"

// The current user's registry as a typed value store: each key is a folder under
// $XDG_CONFIG_HOME (default ~/.config) holding one file, values.reg, in the .reg syntax
// ("name"=dword:00000006, "name"=hex:01,02, "name"="text"). A leading "SOFTWARE" part of the
// key path is dropped, so SOFTWARE\Norvane\app lives in ~/.config/Norvane/app/values.reg.
// Key parts are percent-escaped, so no name can leave the store's folder. Every write replaces
// the file atomically and keeps the lines it does not understand (comments, broken lines) as they
// stand. A file that is not UTF-8 text (UTF-16 as the system's registry editor exports it) can
// be read but is never rewritten: writes to it raise ERegistryException.

class ERegistryException : public Exception {
  using Exception::Exception;
};

enum class TRegDataType { rdUnknown, rdString, rdInteger, rdBinary };

// Binary values of one key by name, in the order they stand in the store.
using TRegBinaryValues = std::vector<std::pair<std::u16string, std::vector<uint8_t>>>;

class TRegistry {
 public:
  // Opens the key (parts separated by "\"); with CanCreate, missing keys are created.
  bool OpenKey(const std::u16string& Key, bool CanCreate);
  void CloseKey();
  bool KeyExists(const std::u16string& Key) const;
  const std::u16string& CurrentPath() const { return FCurrentPath; }

  // Value names are compared without regard to letter case. The operations below need an open
  // key; reads raise ERegistryException for a missing value or one of another type.
  bool ValueExists(const std::u16string& Name) const;
  std::vector<std::u16string> GetValueNames() const;
  TRegDataType GetDataType(const std::u16string& Name) const;
  // Size in bytes; -1 when the value is missing.
  int32_t GetDataSize(const std::u16string& Name) const;

  int32_t ReadInteger(const std::u16string& Name) const;
  // Copies the value into buffer; raises when it does not fit.
  int32_t ReadBinaryData(const std::u16string& Name, void* buffer, int32_t bufSize) const;
  std::u16string ReadString(const std::u16string& Name) const;
  // Every value of the key, from one reading of the store; raises when one is not binary.
  TRegBinaryValues ReadAllBinaryData() const;

  void WriteInteger(const std::u16string& Name, int32_t value);
  void WriteBinaryData(const std::u16string& Name, const void* buffer, int32_t bufSize);
  void WriteString(const std::u16string& Name, const std::u16string& value);
  // Writes (adds or replaces) all of them in one write of the store.
  void WriteAllBinaryData(const TRegBinaryValues& Values);
  bool DeleteValue(const std::u16string& Name);

  // The store's folder: $XDG_CONFIG_HOME when absolute, else the home folder's .config; empty
  // when neither can be named.
  static std::string RootFolder();

 private:
  std::u16string FCurrentPath;
  std::string FFolder;  // the open key's folder; empty when no key is open
};

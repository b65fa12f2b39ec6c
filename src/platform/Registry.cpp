#include "Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Folders.h"
#include "TextCodec.h"

namespace {

constexpr const char* kValuesFile = "/values.reg";
constexpr const char* kFileHeader = "Windows Registry Editor Version 5.00\n\n";
constexpr char kHex[] = "0123456789ABCDEF";

struct TRegValue {
  std::u16string Name;
  TRegDataType Type = TRegDataType::rdUnknown;
  std::vector<uint8_t> Bytes;  // rdInteger (4 bytes, little-endian) and rdBinary
  std::u16string Text;         // rdString
  std::string Raw;             // rdUnknown: the text after '=', kept as it was
};

// Every read-modify-write of a values file in this process runs under it; never destroyed, so a
// log closed during process exit can still save.
std::mutex& StoreLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && LowerCaseText(a) == LowerCaseText(b);
}

// Key parts become folder names: only letters, digits, space, '_', '-' and non-ASCII bytes stand
// as they are, so "." , ".." and "/" can never appear.
std::string EscapePart(const std::u16string& part) {
  std::string out;
  for (unsigned char c : Utf16ToUtf8(part)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
        c == '-' || c >= 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The folder of a key, or empty when the key path is not usable.
std::string KeyFolder(const std::u16string& key, std::u16string* normalized = nullptr) {
  std::string root = TRegistry::RootFolder();
  if (root.empty()) return {};
  std::u16string k = key;
  if (!k.empty() && k.front() == u'\\') k.erase(0, 1);
  if (!k.empty() && k.back() == u'\\') k.pop_back();
  std::vector<std::u16string> parts;
  size_t i = 0;
  while (i <= k.size()) {
    size_t j = k.find(u'\\', i);
    if (j == std::u16string::npos) j = k.size();
    parts.push_back(k.substr(i, j - i));
    i = j + 1;
  }
  if (normalized) *normalized = k;
  size_t first = (!parts.empty() && SameTextAscii(parts[0], u"SOFTWARE")) ? 1 : 0;
  if (parts.size() <= first) return {};
  std::string folder = root;
  for (size_t p = first; p < parts.size(); ++p) {
    if (parts[p].empty()) return {};
    folder += '/';
    folder += EscapePart(parts[p]);
  }
  return folder;
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& pos, std::u16string& out) {
  std::string bytes;
  for (size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      out = Utf8ToUtf16(bytes);
      pos = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      if (n == 'x' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
        i += 2;
      } else {
        bytes.push_back(n);
      }
    } else {
      bytes.push_back(c);
    }
  }
  return false;
}

std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (unsigned char c : Utf16ToUtf8(text)) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

void ParseData(const std::string& data, TRegValue& v) {
  v.Raw = data;
  if (!data.empty() && data[0] == '"') {
    size_t pos = 0;
    if (ParseQuoted(data, pos, v.Text) && Trim(data.substr(pos)).empty()) v.Type = TRegDataType::rdString;
    return;
  }
  if (data.compare(0, 6, "dword:") == 0) {
    std::string digits = Trim(data.substr(6));
    if (digits.empty() || digits.size() > 8) return;
    uint32_t x = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) return;
      x = x * 16 + static_cast<uint32_t>(HexDigit(c));
    }
    v.Bytes = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
               static_cast<uint8_t>(x >> 24)};
    v.Type = TRegDataType::rdInteger;
    return;
  }
  if (data.compare(0, 4, "hex:") == 0) {
    std::vector<uint8_t> bytes;
    std::string rest = Trim(data.substr(4));
    size_t i = 0;
    while (i < rest.size()) {
      size_t j = rest.find(',', i);
      if (j == std::string::npos) j = rest.size();
      std::string item = Trim(rest.substr(i, j - i));
      if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return;
      bytes.push_back(static_cast<uint8_t>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
      i = j + 1;
    }
    v.Bytes = std::move(bytes);
    v.Type = TRegDataType::rdBinary;
  }
}

// Parses one values file. Lines that are no value are skipped; a value whose data cannot be read
// is kept as rdUnknown, so reading it raises like any value of another type.
std::vector<TRegValue> ParseValues(const std::string& text) {
  std::vector<TRegValue> values;
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    lines.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = Trim(lines[n]);
    TRegValue v;
    size_t pos = 0;
    if (line.size() > 1 && line[0] == '@') {
      pos = 1;
    } else if (line.empty() || line[0] != '"' || !ParseQuoted(line, pos, v.Name)) {
      continue;
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') continue;
    std::string data = Trim(line.substr(pos + 1));
    // Long binary values may go on over several lines, each ending in a backslash.
    if (data.compare(0, 4, "hex:") == 0) {
      while (!data.empty() && data.back() == '\\' && n + 1 < lines.size()) {
        data.pop_back();
        data += Trim(lines[++n]);
      }
    }
    ParseData(data, v);
    bool replaced = false;
    for (auto& old : values) {
      if (SameName(old.Name, v.Name)) {
        old = std::move(v);
        replaced = true;
        break;
      }
    }
    if (!replaced) values.push_back(std::move(v));
  }
  return values;
}

// False when the file exists but cannot be read.
bool LoadValues(const std::string& folder, std::vector<TRegValue>& values) {
  values.clear();
  std::string path = folder + kValuesFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  values = ParseValues(text);
  return true;
}

std::string FormatValue(const TRegValue& v) {
  static const char kLowerHex[] = "0123456789abcdef";  // as regedit writes data
  std::string line = v.Name.empty() ? std::string("@") : Quote(v.Name);
  line += '=';
  switch (v.Type) {
    case TRegDataType::rdString:
      line += Quote(v.Text);
      break;
    case TRegDataType::rdInteger: {
      uint32_t x = 0;
      for (size_t i = 0; i < 4 && i < v.Bytes.size(); ++i) x |= static_cast<uint32_t>(v.Bytes[i]) << (8 * i);
      line += "dword:";
      for (int s = 28; s >= 0; s -= 4) line.push_back(kLowerHex[(x >> s) & 15]);
      break;
    }
    case TRegDataType::rdBinary:
      line += "hex:";
      for (size_t i = 0; i < v.Bytes.size(); ++i) {
        if (i) line.push_back(',');
        line.push_back(kLowerHex[v.Bytes[i] >> 4]);
        line.push_back(kLowerHex[v.Bytes[i] & 15]);
      }
      break;
    case TRegDataType::rdUnknown:
      line += v.Raw;
      break;
  }
  line += '\n';
  return line;
}

// Replaces the values file through a temporary file in the same folder, so readers see the old
// file or the new one, never a part.
bool SaveValues(const std::string& folder, const std::u16string& keyPath, const std::vector<TRegValue>& values) {
  std::string text = kFileHeader;
  text += "[HKEY_CURRENT_USER\\" + Utf16ToUtf8(keyPath) + "]\n";
  for (const auto& v : values) text += FormatValue(v);
  std::string path = folder + kValuesFile;
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

const TRegValue* FindValue(const std::vector<TRegValue>& values, const std::u16string& name) {
  for (const auto& v : values)
    if (SameName(v.Name, name)) return &v;
  return nullptr;
}

[[noreturn]] void RaiseInvalidType(const std::u16string& name) {
  throw ERegistryException(u"Invalid data type for '" + name + u"'");
}

}  // namespace

std::string TRegistry::RootFolder() { return XdgBaseFolder("XDG_CONFIG_HOME", "/.config"); }

bool TRegistry::OpenKey(const std::u16string& Key, bool CanCreate) {
  CloseKey();
  std::u16string path;
  std::string folder = KeyFolder(Key, &path);
  if (folder.empty()) return false;
  if (!IsFolder(folder)) {
    if (!CanCreate || !ForceDirectories(folder)) return false;
    std::lock_guard<std::mutex> g(StoreLock());
    if (!FileExists(folder + kValuesFile) && !SaveValues(folder, path, {})) return false;
  }
  FFolder = folder;
  FCurrentPath = path;
  return true;
}

void TRegistry::CloseKey() {
  FFolder.clear();
  FCurrentPath.clear();
}

bool TRegistry::KeyExists(const std::u16string& Key) const {
  std::string folder = KeyFolder(Key);
  return !folder.empty() && IsFolder(folder);
}

bool TRegistry::ValueExists(const std::u16string& Name) const { return GetDataSize(Name) >= 0; }

std::vector<std::u16string> TRegistry::GetValueNames() const {
  std::vector<std::u16string> names;
  if (FFolder.empty()) return names;
  std::vector<TRegValue> values;
  {
    std::lock_guard<std::mutex> g(StoreLock());
    LoadValues(FFolder, values);
  }
  for (auto& v : values) names.push_back(v.Name);
  return names;
}

TRegDataType TRegistry::GetDataType(const std::u16string& Name) const {
  if (FFolder.empty()) return TRegDataType::rdUnknown;
  std::vector<TRegValue> values;
  std::lock_guard<std::mutex> g(StoreLock());
  LoadValues(FFolder, values);
  const TRegValue* v = FindValue(values, Name);
  return v ? v->Type : TRegDataType::rdUnknown;
}

int32_t TRegistry::GetDataSize(const std::u16string& Name) const {
  if (FFolder.empty()) return -1;
  std::vector<TRegValue> values;
  std::lock_guard<std::mutex> g(StoreLock());
  LoadValues(FFolder, values);
  const TRegValue* v = FindValue(values, Name);
  if (!v) return -1;
  switch (v->Type) {
    case TRegDataType::rdString:
      return static_cast<int32_t>((v->Text.size() + 1) * 2);
    case TRegDataType::rdUnknown:
      return static_cast<int32_t>(v->Raw.size());
    default:
      return static_cast<int32_t>(v->Bytes.size());
  }
}

namespace {

TRegValue ReadValue(const std::string& folder, const std::u16string& name, TRegDataType type) {
  std::vector<TRegValue> values;
  {
    std::lock_guard<std::mutex> g(StoreLock());
    if (folder.empty() || !LoadValues(folder, values))
      throw ERegistryException(u"Failed to get data for '" + name + u"'");
  }
  const TRegValue* v = FindValue(values, name);
  if (!v) throw ERegistryException(u"Failed to get data for '" + name + u"'");
  if (v->Type != type) RaiseInvalidType(name);
  return *v;
}

void WriteValue(const std::string& folder, const std::u16string& keyPath, TRegValue value) {
  const std::u16string failure = u"Failed to set data for '" + value.Name + u"'";
  std::lock_guard<std::mutex> g(StoreLock());
  std::vector<TRegValue> values;
  if (folder.empty() || !LoadValues(folder, values)) throw ERegistryException(failure);
  bool replaced = false;
  for (auto& v : values) {
    if (SameName(v.Name, value.Name)) {
      value.Name = v.Name;
      v = std::move(value);
      replaced = true;
      break;
    }
  }
  if (!replaced) values.push_back(std::move(value));
  if (!SaveValues(folder, keyPath, values)) throw ERegistryException(failure);
}

}  // namespace

int32_t TRegistry::ReadInteger(const std::u16string& Name) const {
  TRegValue v = ReadValue(FFolder, Name, TRegDataType::rdInteger);
  uint32_t x = 0;
  for (size_t i = 0; i < 4; ++i) x |= static_cast<uint32_t>(v.Bytes[i]) << (8 * i);
  return static_cast<int32_t>(x);
}

int32_t TRegistry::ReadBinaryData(const std::u16string& Name, void* buffer, int32_t bufSize) const {
  TRegValue v = ReadValue(FFolder, Name, TRegDataType::rdBinary);
  if (bufSize < 0 || v.Bytes.size() > static_cast<size_t>(bufSize)) RaiseInvalidType(Name);
  if (!v.Bytes.empty()) std::memcpy(buffer, v.Bytes.data(), v.Bytes.size());
  return static_cast<int32_t>(v.Bytes.size());
}

std::u16string TRegistry::ReadString(const std::u16string& Name) const {
  return ReadValue(FFolder, Name, TRegDataType::rdString).Text;
}

void TRegistry::WriteInteger(const std::u16string& Name, int32_t value) {
  TRegValue v;
  v.Name = Name;
  v.Type = TRegDataType::rdInteger;
  auto x = static_cast<uint32_t>(value);
  v.Bytes = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
             static_cast<uint8_t>(x >> 24)};
  WriteValue(FFolder, FCurrentPath, std::move(v));
}

void TRegistry::WriteBinaryData(const std::u16string& Name, const void* buffer, int32_t bufSize) {
  TRegValue v;
  v.Name = Name;
  v.Type = TRegDataType::rdBinary;
  if (bufSize > 0) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    v.Bytes.assign(p, p + bufSize);
  }
  WriteValue(FFolder, FCurrentPath, std::move(v));
}

void TRegistry::WriteString(const std::u16string& Name, const std::u16string& value) {
  TRegValue v;
  v.Name = Name;
  v.Type = TRegDataType::rdString;
  v.Text = value;
  WriteValue(FFolder, FCurrentPath, std::move(v));
}

bool TRegistry::DeleteValue(const std::u16string& Name) {
  if (FFolder.empty()) return false;
  std::lock_guard<std::mutex> g(StoreLock());
  std::vector<TRegValue> values;
  if (!LoadValues(FFolder, values)) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    if (SameName(values[i].Name, Name)) {
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
      return SaveValues(FFolder, FCurrentPath, values);
    }
  }
  return false;
}

/*
 * Stores registry-style keys as folders under the XDG config folder. Each folder holds one values
 * file in the registry-export text format. Every read loads and parses the whole file into a
 * TRegDocument, and every change loads it, edits it and replaces the file in one write, all under
 * one process-wide mutex. TRegistry keeps only the open key's folder and normalised path between
 * calls. Lines that are not recognised are kept verbatim, so a rewrite changes only the values
 * written. Missing values and wrong types raise ERegistryException; DeleteValue and the query
 * methods answer by their results instead.
 */
#include "Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "Folders.h"
#include "TextCodec.h"

namespace {

// Appended directly to a key folder, hence the leading slash.
constexpr const char* kValuesFile = "/values.reg";
// Written only when a document has no lines left; see SaveDocument.
constexpr const char* kFileHeader = "Windows Registry Editor Version 5.00\n\n";
constexpr char kHex[] = "0123456789ABCDEF";

struct TRegValue {
  std::u16string Name;
  TRegDataType Type = TRegDataType::rdUnknown;
  std::vector<uint8_t> Bytes;  // rdInteger (4 bytes, little-endian) and rdBinary
  std::u16string Text;         // rdString
  // FormatValue writes this back unchanged after the '=' when the type is rdUnknown.
  std::string Raw;             // rdUnknown: the text after '=', kept as it was
};

// Every read-modify-write of a values file in this process runs under it; never destroyed, so a
// log closed during process exit can still save.
std::mutex& StoreLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// Key parts become folder names: only letters, digits, space, '_', '-' and non-ASCII bytes stand
// as they are, so "." , ".." and "/" can never appear.
std::string EscapePart(const std::u16string& part) {
  // Every other byte becomes %XX in upper-case hex. Example: "a.b/c" gives "a%2Eb%2Fc".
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
  // Example: "\SOFTWARE\Vendor\App\" loses its outer backslashes and gives root + "/Vendor/App",
  // with normalized = "SOFTWARE\Vendor\App". An empty key, "SOFTWARE" alone, or a doubled
  // backslash gives an empty result.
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
  // A leading SOFTWARE in any ASCII case is dropped, so "Software\A" and "A" map to the same
  // folder.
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

std::string Trim(const std::string& s) {
  // Trims only spaces, tabs and CR; the CR of CR LF lines goes here.
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Reads a quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& pos, std::u16string& out) {
  std::string bytes;
  // "\xNN" with two hex digits gives that byte. Any other escaped character is taken literally,
  // which covers \" and \\. Without a closing quote it returns false and leaves out and pos
  // unchanged.
  for (size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      out = Utf8ToUtf16(bytes);
      pos = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      if (n == 'x' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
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
    // The inverse of ParseQuoted. Control bytes become \xNN in upper-case hex, and bytes from 0x80
    // up pass through unchanged.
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
  // Trailing text after the closing quote leaves the type as rdUnknown, so the value survives only
  // through Raw.
  if (!data.empty() && data[0] == '"') {
    size_t pos = 0;
    if (ParseQuoted(data, pos, v.Text) && Trim(data.substr(pos)).empty()) v.Type = TRegDataType::rdString;
    return;
  }
  if (data.compare(0, 6, "dword:") == 0) {
    std::string digits = Trim(data.substr(6));
    // Allows 1 to 8 hex digits. Example: "dword:0000001f" gives the bytes 1F 00 00 00.
    if (digits.empty() || digits.size() > 8) return;
    uint32_t x = 0;
    for (char c : digits) {
      if (HexDigitValue(c) < 0) return;
      x = x * 16 + static_cast<uint32_t>(HexDigitValue(c));
    }
    v.Bytes = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
               static_cast<uint8_t>(x >> 24)};
    v.Type = TRegDataType::rdInteger;
    return;
  }
  // Each comma-separated item must be exactly two hex digits; one bad item leaves rdUnknown.
  // "hex:" with nothing after it is an empty binary value, while forms such as "hex(2):" do not
  // match and stay rdUnknown.
  if (data.compare(0, 4, "hex:") == 0) {
    std::vector<uint8_t> bytes;
    std::string rest = Trim(data.substr(4));
    size_t i = 0;
    while (i < rest.size()) {
      size_t j = rest.find(',', i);
      if (j == std::string::npos) j = rest.size();
      std::string item = Trim(rest.substr(i, j - i));
      if (item.size() != 2 || HexDigitValue(item[0]) < 0 || HexDigitValue(item[1]) < 0) return;
      bytes.push_back(static_cast<uint8_t>(HexDigitValue(item[0]) * 16 + HexDigitValue(item[1])));
      i = j + 1;
    }
    v.Bytes = std::move(bytes);
    v.Type = TRegDataType::rdBinary;
  }
}

// One values file as read: its lines in order, each a value or a line kept as it stands
// (header, key line, comments, blank and broken lines), so a rewrite changes only the values
// written. Names are found through a map; of a name given twice the last one counts.
struct TRegEntry {
  std::string Raw;  // the line(s) as read, without the final line break; empty once changed
  bool IsValue = false;
  // A duplicate that was overridden, or a value that was removed. It stays in Entries so the
  // positions stored in Index remain valid.
  bool Dropped = false;
  TRegValue Value;
};

struct TRegDocument {
  bool Utf8 = true;  // false: the file is no UTF-8 text and is never rewritten
  std::string Bom;   // a UTF-8 byte-order mark the file starts with, kept
  bool CrLf = false;  // the file's lines end in CR LF: values written end so too
  std::vector<TRegEntry> Entries;
  std::unordered_map<std::u16string, size_t> Index;  // lower-cased name -> entry

  const TRegValue* Find(const std::u16string& name) const {
    // Names match case-insensitively through LowerCaseText.
    auto it = Index.find(LowerCaseText(name));
    return it == Index.end() ? nullptr : &Entries[it->second].Value;
  }

  // Replaces the value of that name where it stands (keeping the stored spelling) or appends it.
  void Put(TRegValue value) {
    std::u16string key = LowerCaseText(value.Name);
    auto it = Index.find(key);
    if (it != Index.end()) {
      TRegEntry& e = Entries[it->second];
      // Keeps the spelling already in the file. Clearing Raw makes SaveDocument format the entry
      // anew.
      value.Name = e.Value.Name;
      e.Value = std::move(value);
      e.Raw.clear();
      return;
    }
    TRegEntry e;
    e.IsValue = true;
    e.Value = std::move(value);
    // A new name is appended after all existing lines.
    Index.emplace(std::move(key), Entries.size());
    Entries.push_back(std::move(e));
  }

  bool Remove(const std::u16string& name) {
    auto it = Index.find(LowerCaseText(name));
    if (it == Index.end()) return false;
    // Marked only; the entry stays, so the other indices in Index remain correct.
    Entries[it->second].Dropped = true;
    Index.erase(it);
    return true;
  }

  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const auto& e : Entries)
      if (e.IsValue && !e.Dropped) names.push_back(e.Value.Name);
    return names;
  }
};

// Strictly valid UTF-8 with no NUL byte (NULs mark UTF-16 text without a byte-order mark).
bool IsUtf8Text(std::string_view s) {
  // The lowest code point each length may encode, which rejects overlong forms. Example: C0 80
  // decodes to 0, below 0x80.
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    uint32_t cp = c & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// UTF-16 text after its byte-order mark (as the system's registry editor exports), as UTF-8.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // Starts at 2 to skip the byte-order mark. An odd last byte is ignored.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    text.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
  }
  return Utf16ToUtf8(text);
}

TRegDocument ParseDocument(std::string text) {
  TRegDocument doc;
  // FF FE means little-endian and FE FF big-endian. Such a document can be read but, with Utf8
  // false, is never written back.
  if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
    doc.Utf8 = false;
    text = DecodeUtf16(text, text[0] == '\xFE');
  } else {
    // The check runs before the byte-order mark is removed; EF BB BF is itself valid UTF-8.
    doc.Utf8 = IsUtf8Text(text);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      doc.Bom = text.substr(0, 3);
      text.erase(0, 3);
    }
  }
  std::vector<std::string_view> lines;
  const std::string_view all(text);
  size_t i = 0;
  while (i < all.size()) {
    // Splits on LF only; the CR of CR LF lines stays in Raw. A final LF adds no empty line, and a
    // last line without LF is still taken.
    size_t j = all.find('\n', i);
    if (j == std::string_view::npos) j = all.size();
    lines.push_back(all.substr(i, j - i));
    i = j + 1;
  }
  // CR LF is judged from the first line alone.
  doc.CrLf = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r';
  doc.Entries.reserve(lines.size());
  doc.Index.reserve(lines.size());
  for (size_t n = 0; n < lines.size(); ++n) {
    TRegEntry e;
    e.Raw = std::string(lines[n]);
    const std::string line = Trim(e.Raw);
    size_t pos = 0;
    bool named = false;
    // '@' stands for the default value, whose name is empty. It needs at least one more character
    // after it.
    if (line.size() > 1 && line[0] == '@') {
      pos = 1;
      named = true;
    } else if (!line.empty() && line[0] == '"') {
      named = ParseQuoted(line, pos, e.Value.Name);
    }
    while (named && pos < line.size() && line[pos] == ' ') ++pos;
    if (!named || pos >= line.size() || line[pos] != '=') {
      // Resets the value, because ParseQuoted may already have filled Name.
      e.Value = TRegValue{};
      doc.Entries.push_back(std::move(e));
      continue;
    }
    std::string data = Trim(line.substr(pos + 1));
    // Long binary values may go on over several lines, each ending in a backslash.
    if (data.compare(0, 4, "hex:") == 0) {
      // Joins continued lines. Example: "hex:01,\" followed by "  02" becomes "hex:01,02". Raw
      // keeps both lines joined by LF, so an unchanged value is written back as it was.
      while (!data.empty() && data.back() == '\\' && n + 1 < lines.size()) {
        data.pop_back();
        ++n;
        data += Trim(std::string(lines[n]));
        e.Raw += '\n';
        e.Raw += lines[n];
      }
    }
    ParseData(data, e.Value);
    e.IsValue = true;
    // When the name appears again, the later line wins and the earlier entry is marked dropped.
    auto [it, inserted] = doc.Index.emplace(LowerCaseText(e.Value.Name), doc.Entries.size());
    if (!inserted) {
      // The earlier one has no effect; a rewrite leaves it out.
      doc.Entries[it->second].Dropped = true;
      it->second = doc.Entries.size();
    }
    doc.Entries.push_back(std::move(e));
  }
  return doc;
}

// False when the file exists but cannot be read; a missing file gives an empty document.
bool LoadDocument(const std::string& folder, TRegDocument& doc) {
  // Reset first, so a failed load leaves an empty document.
  doc = TRegDocument{};
  std::string path = folder + kValuesFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file counts as success with an empty document; any other open error is a failure.
  if (fd < 0) return errno == ENOENT;
  std::string text;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  doc = ParseDocument(std::move(text));
  return true;
}

std::string FormatValue(const TRegValue& v) {
  static const char kLowerHex[] = "0123456789abcdef";  // as regedit writes data
  // An empty name is written as '@', which ParseDocument reads back as the empty name.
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
      // Always writes eight digits. Example: −1 gives "dword:ffffffff".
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
      // The name is quoted again, but the data goes back exactly as it was read.
      line += v.Raw;
      break;
  }
  line += '\n';
  return line;
}

// Writes the text through a temporary file in the same folder, so readers see the old file or
// the new one, never a part.
bool ReplaceFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".XXXXXX";
  // The temporary file sits in the same folder, so the rename stays on one file system.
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
  // fsync runs before the rename, so the new name never points at data that has not reached the
  // disk.
  ok = ok && ::fsync(fd) == 0;
  // A failed close also counts as a failure.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed and the old file stays as it was.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// The whole document in one write. A new or empty file gets the header and the key line first.
bool SaveDocument(const std::string& folder, const std::u16string& keyPath, const TRegDocument& doc) {
  std::string text = doc.Bom;
  bool anyLine = false;
  // True unless every entry is dropped or there are none at all.
  for (const auto& e : doc.Entries) anyLine = anyLine || !e.Dropped;
  if (!anyLine) {
    text += kFileHeader;
    text += "[HKEY_CURRENT_USER\\" + Utf16ToUtf8(keyPath) + "]\n";
  }
  for (const auto& e : doc.Entries) {
    if (e.Dropped) continue;
    // An empty Raw marks a changed or new value, which is formatted anew. Other lines go out
    // verbatim.
    if (e.IsValue && e.Raw.empty()) {
      text += FormatValue(e.Value);
      // The CR goes before the LF that FormatValue ended the line with.
      if (doc.CrLf) text.insert(text.size() - 1, 1, '\r');
    } else {
      text += e.Raw;
      text += '\n';
    }
  }
  return ReplaceFile(folder + kValuesFile, text);
}

[[noreturn]] void RaiseInvalidType(const std::u16string& name) {
  throw ERegistryException(u"Invalid data type for '" + name + u"'");
}

// A value already found in a document, checked against the type asked for.
const TRegValue& Checked(const TRegDocument& doc, const std::u16string& name, TRegDataType type) {
  const TRegValue* v = doc.Find(name);
  // A missing file gives an empty document, so it also ends up here.
  if (!v) throw ERegistryException(u"Failed to get data for '" + name + u"'");
  if (v->Type != type) RaiseInvalidType(name);
  return *v;
}

TRegDocument LoadForRead(const std::string& folder, const std::u16string& name) {
  TRegDocument doc;
  std::lock_guard<std::mutex> g(StoreLock());
  // An empty folder means no key is open.
  if (folder.empty() || !LoadDocument(folder, doc)) throw ERegistryException(u"Failed to get data for '" + name + u"'");
  return doc;
}

// Loads, changes and saves the document under the store's lock. A file that is no UTF-8 text is
// never rewritten: that would lose what it holds.
template <class Change>
void ChangeDocument(const std::string& folder, const std::u16string& keyPath, const std::u16string& failure,
                    Change change) {
  // The whole load, change and save runs under one lock, so two writers in this process cannot
  // lose each other's values.
  std::lock_guard<std::mutex> g(StoreLock());
  TRegDocument doc;
  if (folder.empty() || !LoadDocument(folder, doc)) throw ERegistryException(failure);
  if (!doc.Utf8) throw ERegistryException(failure + u": the key's file is not UTF-8 text");
  change(doc);
  if (!SaveDocument(folder, keyPath, doc)) throw ERegistryException(failure);
}

TRegValue BinaryValue(const std::u16string& name, const void* buffer, int32_t bufSize) {
  TRegValue v;
  v.Name = name;
  v.Type = TRegDataType::rdBinary;
  // A size of zero or less gives an empty binary value.
  if (bufSize > 0) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    v.Bytes.assign(p, p + bufSize);
  }
  return v;
}

}  // namespace

std::string TRegistry::RootFolder() { return XdgBaseFolder("XDG_CONFIG_HOME", "/.config"); }

bool TRegistry::OpenKey(const std::u16string& Key, bool CanCreate) {
  // Closes first, so a failed open leaves no key open.
  CloseKey();
  std::u16string path;
  std::string folder = KeyFolder(Key, &path);
  if (folder.empty()) return false;
  // An existing folder is opened without touching its file. A new one is created, then given a
  // file with only the header and key line if it has none.
  if (!IsFolder(folder)) {
    if (!CanCreate || !ForceDirectories(folder)) return false;
    std::lock_guard<std::mutex> g(StoreLock());
    if (!FileExists(folder + kValuesFile) && !SaveDocument(folder, path, {})) return false;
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
  // Tests only the folder; the values file need not exist.
  return !folder.empty() && IsFolder(folder);
}

bool TRegistry::ValueExists(const std::u16string& Name) const { return GetDataSize(Name) >= 0; }

std::vector<std::u16string> TRegistry::GetValueNames() const {
  if (FFolder.empty()) return {};
  TRegDocument doc;
  {
    std::lock_guard<std::mutex> g(StoreLock());
    // A failed load is ignored, so an unreadable file gives an empty list.
    LoadDocument(FFolder, doc);
  }
  return doc.Names();
}

TRegDataType TRegistry::GetDataType(const std::u16string& Name) const {
  if (FFolder.empty()) return TRegDataType::rdUnknown;
  TRegDocument doc;
  {
    std::lock_guard<std::mutex> g(StoreLock());
    LoadDocument(FFolder, doc);
  }
  const TRegValue* v = doc.Find(Name);
  return v ? v->Type : TRegDataType::rdUnknown;
}

int32_t TRegistry::GetDataSize(const std::u16string& Name) const {
  if (FFolder.empty()) return -1;
  TRegDocument doc;
  {
    std::lock_guard<std::mutex> g(StoreLock());
    LoadDocument(FFolder, doc);
  }
  const TRegValue* v = doc.Find(Name);
  if (!v) return -1;
  switch (v->Type) {
    case TRegDataType::rdString:
      // Counts UTF-16 bytes including a terminating NUL. Example: "abc" gives (3 + 1) × 2 = 8.
      return static_cast<int32_t>((v->Text.size() + 1) * 2);
    case TRegDataType::rdUnknown:
      return static_cast<int32_t>(v->Raw.size());
    default:
      return static_cast<int32_t>(v->Bytes.size());
  }
}

int32_t TRegistry::ReadInteger(const std::u16string& Name) const {
  const TRegDocument doc = LoadForRead(FFolder, Name);
  const TRegValue& v = Checked(doc, Name, TRegDataType::rdInteger);
  uint32_t x = 0;
  // rdInteger values always carry four bytes, because both ParseData and WriteInteger build them
  // so.
  for (size_t i = 0; i < 4; ++i) x |= static_cast<uint32_t>(v.Bytes[i]) << (8 * i);
  return static_cast<int32_t>(x);
}

int32_t TRegistry::ReadBinaryData(const std::u16string& Name, void* buffer, int32_t bufSize) const {
  const TRegDocument doc = LoadForRead(FFolder, Name);
  const TRegValue& v = Checked(doc, Name, TRegDataType::rdBinary);
  // A buffer too small for the data raises the invalid-type error; a buffer of exactly the data
  // size is enough.
  if (bufSize < 0 || v.Bytes.size() > static_cast<size_t>(bufSize)) RaiseInvalidType(Name);
  if (!v.Bytes.empty()) std::memcpy(buffer, v.Bytes.data(), v.Bytes.size());
  return static_cast<int32_t>(v.Bytes.size());
}

TRegBinaryValues TRegistry::ReadAllBinaryData() const {
  // The empty name is used only for the error message when loading fails.
  const TRegDocument doc = LoadForRead(FFolder, u"");
  TRegBinaryValues values;
  for (const auto& e : doc.Entries) {
    if (!e.IsValue || e.Dropped) continue;
    // Any non-binary value in the key makes the whole read fail.
    if (e.Value.Type != TRegDataType::rdBinary) RaiseInvalidType(e.Value.Name);
    values.emplace_back(e.Value.Name, e.Value.Bytes);
  }
  return values;
}

std::u16string TRegistry::ReadString(const std::u16string& Name) const {
  const TRegDocument doc = LoadForRead(FFolder, Name);
  return Checked(doc, Name, TRegDataType::rdString).Text;
}

void TRegistry::WriteInteger(const std::u16string& Name, int32_t value) {
  TRegValue v;
  v.Name = Name;
  v.Type = TRegDataType::rdInteger;
  auto x = static_cast<uint32_t>(value);
  v.Bytes = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
             static_cast<uint8_t>(x >> 24)};
  // The lambda runs inside ChangeDocument, under the lock, on a freshly loaded document.
  ChangeDocument(FFolder, FCurrentPath, u"Failed to set data for '" + Name + u"'",
                 [&](TRegDocument& doc) { doc.Put(std::move(v)); });
}

void TRegistry::WriteBinaryData(const std::u16string& Name, const void* buffer, int32_t bufSize) {
  ChangeDocument(FFolder, FCurrentPath, u"Failed to set data for '" + Name + u"'",
                 [&](TRegDocument& doc) { doc.Put(BinaryValue(Name, buffer, bufSize)); });
}

void TRegistry::WriteAllBinaryData(const TRegBinaryValues& Values) {
  if (Values.empty()) return;
  // All values go into one load and save. The failure message names only the first one.
  ChangeDocument(FFolder, FCurrentPath, u"Failed to set data for '" + Values.front().first + u"'",
                 [&](TRegDocument& doc) {
                   for (const auto& [name, bytes] : Values)
                     doc.Put(BinaryValue(name, bytes.data(), static_cast<int32_t>(bytes.size())));
                 });
}

void TRegistry::WriteString(const std::u16string& Name, const std::u16string& value) {
  TRegValue v;
  v.Name = Name;
  v.Type = TRegDataType::rdString;
  v.Text = value;
  ChangeDocument(FFolder, FCurrentPath, u"Failed to set data for '" + Name + u"'",
                 [&](TRegDocument& doc) { doc.Put(std::move(v)); });
}

// Reports failure by its result rather than throwing: no open key, an unreadable or non-UTF-8
// file, an unknown name, or a failed save.
bool TRegistry::DeleteValue(const std::u16string& Name) {
  if (FFolder.empty()) return false;
  std::lock_guard<std::mutex> g(StoreLock());
  TRegDocument doc;
  if (!LoadDocument(FFolder, doc) || !doc.Utf8 || !doc.Remove(Name)) return false;
  return SaveDocument(FFolder, FCurrentPath, doc);
}

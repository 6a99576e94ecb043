// The native stand-in for HKEY_CLASSES_ROOT: the Reg* functions over one file that every
// process of the user shares. A read loads the whole file; a change loads it under an exclusive
// advisory lock on a companion ".lock" file, applies itself, writes a temporary file, flushes it
// and renames it over the registry. Readers take no lock: rename replaces the file atomically, so
// they always see one whole version, and a writer that dies half-way leaves only its temporary
// file behind. The last line of the file closes it, so a file cut short is recognised as corrupt
// (ERROR_BADDB) and is never silently rewritten.
#include "ZelPlatform.h"

#include "Win32Internal.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using zel::win32::Utf8ToWideEscaped;
using zel::win32::WideToUtf8;

// Must be the exact first line of the file. Parse refuses any other text, so changing it makes
// existing registries unreadable (ERROR_BADDB).
const char kFileHeader[] = "zel-registry 1";

// These types are converted between character widths and stored as escaped text. Every other type
// is kept as raw bytes and written in hexadecimal.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Names compare with ASCII letters folded, like _wcsicmp here.
std::string Fold(const std::string& s) {
  // Works byte by byte on UTF-8, which is sound because the bytes of a multi-byte character are
  // all 0x80 or above and never fall in A to Z. Accented letters therefore stay case-sensitive.
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One named value of a key. The default value is the one with an empty name.
struct Value {
  std::string name;  // as first written
  DWORD type = REG_NONE;
  std::string data;  // string types: UTF-8 text without its last terminator; others: raw bytes
};

// One registry key. The map key is for lookup only; path and Value::name keep the spelling that
// callers get back.
struct Key {
  std::string path;                     // full path from the root, as created
  std::map<std::string, Value> values;  // by folded name
};

// The root ("") is implicit and holds no values; every other key is listed with its parents.
typedef std::map<std::string, Key> Hive;  // by folded full path

// --- file format -------------------------------------------------------------------------------
// "zel-registry 1", then per key a line "key PATH" followed by its "val NAME<TAB>TYPE<TAB>DATA"
// lines, then "end N" with N the number of keys. Names and string data escape bytes below 0x20,
// '%' and 0x7F as %XX; other data is hexadecimal.

void AppendEscaped(const std::string& s, std::string* out) {
  // Example: the text 50% followed by a tab becomes 50%25%09. Escaping tabs and line feeds is what
  // lets the file use them as separators.
  static const char kHex[] = "0123456789ABCDEF";
  // The unsigned type matters: with a signed char, UTF-8 bytes from 0x80 up would be negative,
  // pass the test for control characters and index kHex out of range.
  for (unsigned char c : s) {
    if (c < 0x20 || c == '%' || c == 0x7F) {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

// Takes both cases because escapes are written in capitals and binary data in small letters.
// Returns -1 for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    // An escape needs two more characters after the percent sign. For "%41" at i = 0 the test is 2
    // >= 3, so it passes; "%4" gives 2 >= 2 and is refused.
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]);
    const int lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

std::string ToHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

// Reverses ToHex and refuses an odd length or a foreign character, so damaged data fails the whole
// load instead of being shortened.
bool FromHex(const std::string& s, std::string* out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = HexDigit(s[i]);
    const int lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Writes keys in folded-path order, so the same content gives the same bytes and a parent comes
// before its subkeys.
std::string Serialize(const Hive& hive) {
  std::string out(kFileHeader);
  out.push_back('\n');
  for (const auto& entry : hive) {
    out += "key ";
    AppendEscaped(entry.second.path, &out);
    out.push_back('\n');
    for (const auto& v : entry.second.values) {
      out += "val ";
      AppendEscaped(v.second.name, &out);
      out.push_back('\t');
      out += std::to_string(v.second.type);
      out.push_back('\t');
      if (IsStringType(v.second.type)) {
        AppendEscaped(v.second.data, &out);
      } else {
        out += ToHex(v.second.data);
      }
      out.push_back('\n');
    }
  }
  // The count is checked again by Parse. Together with the final line feed it shows that the file
  // is complete.
  out += "end " + std::to_string(hive.size()) + "\n";
  return out;
}

bool ParseType(const std::string& s, DWORD* type) {
  // Ten digits are enough for 4294967295, and no ten-digit number can overflow the 64-bit sum. The
  // range test after the loop then refuses 4294967296 and above.
  if (s.empty() || s.size() > 10) return false;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *type = static_cast<DWORD>(v);
  return true;
}

// Accepts a file only as a whole. On failure the hive may already hold some keys, so callers must
// look at the result before using it.
bool Parse(const std::string& text, Hive* hive) {
  hive->clear();
  size_t pos = 0;
  auto nextLine = [&](std::string* line) {
    const size_t nl = text.find('\n', pos);
    // A last line without its line feed counts as missing, which catches a file cut off inside the
    // "end" line.
    if (nl == std::string::npos) return false;
    line->assign(text, pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string line;
  if (!nextLine(&line) || line != kFileHeader) return false;
  // The key that following "val" lines belong to. The pointer survives later insertions because
  // std::map does not move its nodes.
  Key* current = nullptr;
  while (nextLine(&line)) {
    if (line.compare(0, 4, "key ") == 0) {
      std::string path;
      if (!Unescape(line.substr(4), &path) || path.empty()) return false;
      Key& key = (*hive)[Fold(path)];
      key.path = path;
      current = &key;
    } else if (line.compare(0, 4, "val ") == 0) {
      // A value before the first key has no owner.
      if (current == nullptr) return false;
      const size_t tab1 = line.find('\t', 4);
      // Searches for the second tab only when the first exists; otherwise npos is passed on and
      // the next test refuses the line.
      const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
      if (tab2 == std::string::npos) return false;
      Value v;
      if (!Unescape(line.substr(4, tab1 - 4), &v.name) ||
          !ParseType(line.substr(tab1 + 1, tab2 - tab1 - 1), &v.type)) {
        return false;
      }
      const std::string data = line.substr(tab2 + 1);
      // The type decides the encoding, so it has to be parsed before the data.
      if (!(IsStringType(v.type) ? Unescape(data, &v.data) : FromHex(data, &v.data))) return false;
      current->values[Fold(v.name)] = v;
    } else if (line.compare(0, 4, "end ") == 0) {
      // The count must match the distinct keys read and nothing may follow. A file with two "key"
      // lines that fold to the same path ends up one short and is refused.
      return line.substr(4) == std::to_string(hive->size()) && pos == text.size();
    } else {
      return false;
    }
  }
  // The lines ran out before an "end" line was met.
  return false;
}

// --- the file ----------------------------------------------------------------------------------

std::string RegistryPath() {
  // Looked up on each operation, so a changed environment takes effect at the next call.
  // ZEL_REGISTRY is used exactly as given, even when relative; XDG_DATA_HOME and HOME count only
  // when absolute.
  const char* explicitPath = getenv("ZEL_REGISTRY");
  if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/zelpushsource/registry";
  const char* home = getenv("HOME");
  std::string base;
  if (home != nullptr && home[0] == '/') {
    base = home;
  } else {
    // Without a usable HOME the folder comes from the user database, and from /tmp when that has
    // no entry either.
    const struct passwd* pw = getpwuid(getuid());
    base = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/tmp";
  }
  return base + "/.local/share/zelpushsource/registry";
}

LSTATUS ErrnoStatus(int err) { return static_cast<LSTATUS>(ZelWin32ErrorFromErrno(err)); }

// Creates the folders above the file (mkdir -p of its directory).
LSTATUS MakeParentFolders(const std::string& file) {
  // Starts at 1 to skip the leading slash. For "/home/u/data/registry" it makes "/home", "/home/u"
  // and "/home/u/data"; the last component is the file itself and is left alone.
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    // An existing folder is the normal case and no error. New folders are open to the user alone.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoStatus(errno);
  }
  return ERROR_SUCCESS;
}

// A missing file is an empty registry.
LSTATUS LoadFile(const std::string& file, Hive* hive) {
  hive->clear();
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file counts as empty. A file that exists with no bytes in it lacks the header
  // and ends as ERROR_BADDB.
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ErrnoStatus(errno);
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      const int err = errno;
      close(fd);
      return ErrnoStatus(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return Parse(text, hive) ? ERROR_SUCCESS : ERROR_BADDB;
}

// Repeats until everything is out, since write may accept only part of the data or be interrupted
// by a signal.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Lock rule: the caller holds the exclusive lock, so the one temporary name is ours alone.
LSTATUS StoreFile(const std::string& file, const Hive& hive) {
  // Placed next to the registry so that both are in one directory, because rename cannot replace a
  // file across file systems.
  const std::string temp = file + ".tmp";
  // O_TRUNC clears whatever a writer that died earlier left under this name.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoStatus(errno);
  // The data must be flushed before the rename. Otherwise a crash could leave the registry name
  // pointing at contents that never reached the disk.
  const bool written = WriteAll(fd, Serialize(hive)) && fsync(fd) == 0;
  const int err = errno;
  close(fd);
  if (!written || rename(temp.c_str(), file.c_str()) != 0) {
    // Picks the errno of the step that failed: the one saved before close for a write or flush,
    // the current one for the rename.
    const int renameErr = written ? errno : err;
    unlink(temp.c_str());
    // A write that returns 0 may set no errno, so EIO stands in and a failure is not reported as
    // success.
    return ErrnoStatus(renameErr != 0 ? renameErr : EIO);
  }
  return ERROR_SUCCESS;
}

// Holds the exclusive advisory lock of one registry file. flock locks belong to the open file
// description, so two threads of one process exclude each other as two processes do.
class CFileLock {
 public:
  explicit CFileLock(const std::string& file) {
    m_status = MakeParentFolders(file);
    if (m_status != ERROR_SUCCESS) return;
    // The lock needs a file of its own. StoreFile replaces the registry by rename, so a lock on
    // that file would stay with the old one while the next writer locked the new.
    m_fd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
      m_status = ErrnoStatus(errno);
      return;
    }
    // Blocks until the current holder lets go. A signal only restarts the wait.
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_status = ErrnoStatus(errno);
        return;
      }
    }
  }
  ~CFileLock() {
    // Closing the descriptor releases the lock. The ".lock" file stays behind, because removing it
    // would let two writers lock two different files of the same name.
    if (m_fd >= 0) close(m_fd);
  }
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;
  LSTATUS Status() const { return m_status; }

 private:
  int m_fd = -1;
  LSTATUS m_status = ERROR_SUCCESS;
};

// Reads the registry as it is now.
LSTATUS Snapshot(Hive* hive) { return LoadFile(RegistryPath(), hive); }

// Applies change(hive) -> LSTATUS to the current registry and stores the result when the change
// succeeded and reports that it modified something (*modified).
template <class Change>
LSTATUS Modify(Change change) {
  // Resolved once, so the lock, the read and the write all concern the same file.
  const std::string file = RegistryPath();
  CFileLock lock(file);
  if (lock.Status() != ERROR_SUCCESS) return lock.Status();
  Hive hive;
  // Loaded only after the lock is held, so no other writer's change can slip in between this read
  // and the store and be lost. The change itself must not call Modify: it would wait for the lock
  // its own caller holds.
  LSTATUS status = LoadFile(file, &hive);
  if (status != ERROR_SUCCESS) return status;
  bool modified = false;
  status = change(&hive, &modified);
  // A failed change is dropped with the local hive, so a half-applied one never reaches the file.
  // An unmodified hive saves the rewrite.
  if (status != ERROR_SUCCESS || !modified) return status;
  return StoreFile(file, hive);
}

// --- key handles -------------------------------------------------------------------------------

struct OpenKey {
  // A handle stores a path, not a pointer into a hive, because each operation loads a new hive.
  // The key can therefore vanish while handles to it are open, which the operations report as
  // ERROR_KEY_DELETED.
  std::string path;  // full path as stored when opened
  REGSAM access;
};

// Guards g_handles, the set of handles now open in this process.
std::mutex g_handlesLock;
std::set<const OpenKey*> g_handles;

bool IsRoot(HKEY hKey) { return hKey == HKEY_CLASSES_ROOT; }

// The key a handle names: the root, or a live handle from RegOpenKeyEx/RegCreateKeyEx.
bool ResolveHandle(HKEY hKey, std::string* path, REGSAM* access) {
  // The root is a predefined constant that is never in g_handles. It resolves to the empty path
  // with full access.
  if (IsRoot(hKey)) {
    path->clear();
    *access = KEY_ALL_ACCESS;
    return true;
  }
  std::lock_guard<std::mutex> lock(g_handlesLock);
  const OpenKey* key = reinterpret_cast<const OpenKey*>(hKey);
  // The pointer is looked up before it is dereferenced, so a closed or made-up handle is refused
  // without touching its memory.
  if (g_handles.count(key) == 0) return false;
  *path = key->path;
  *access = key->access;
  return true;
}

LSTATUS NewHandle(const std::string& path, REGSAM access, PHKEY phkResult) {
  // Owned by the caller through the handle until RegCloseKey deletes it.
  OpenKey* key = new OpenKey{path, access};
  {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    g_handles.insert(key);
  }
  *phkResult = reinterpret_cast<HKEY>(key);
  return ERROR_SUCCESS;
}

// Splits a relative key name into components. Empty components (a leading, doubled or
// trailing backslash) are refused, except that one trailing backslash is ignored.
bool SplitSubKey(const std::string& subKey, std::vector<std::string>* parts) {
  // Examples: "a\b\" gives a and b; "a\\b" and "\a" are refused. An empty name gives no parts and
  // succeeds, which means the base key itself.
  parts->clear();
  std::string rest = subKey;
  if (!rest.empty() && rest.back() == '\\') rest.pop_back();
  // Reached with a non-empty subKey only for a lone backslash, which is refused.
  if (rest.empty()) return subKey.empty();
  size_t start = 0;
  for (;;) {
    const size_t slash = rest.find('\\', start);
    const std::string part = rest.substr(start, slash == std::string::npos ? slash : slash - start);
    // The limit of 255 counts UTF-8 bytes, so a name with non-ASCII letters reaches it with fewer
    // characters.
    if (part.empty() || part.size() > 255) return false;
    parts->push_back(part);
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// The root has an empty path, so its children get no leading backslash.
std::string Join(const std::string& base, const std::string& part) {
  return base.empty() ? part : base + "\\" + part;
}

bool KeyExists(const Hive& hive, const std::string& path) {
  return path.empty() || hive.count(Fold(path)) != 0;
}

// The stored path of hKey's subkey, when every component exists.
bool FindSubKey(const Hive& hive, const std::string& base, const std::vector<std::string>& parts,
                std::string* path) {
  std::string current = base;
  for (const std::string& part : parts) {
    const auto it = hive.find(Fold(Join(current, part)));
    if (it == hive.end()) return false;
    // Continues with the stored spelling, so opening "clsid" under a key created as "CLSID" yields
    // "CLSID".
    current = it->second.path;
  }
  *path = current;
  return true;
}

// The direct subkeys of path, in folded-name order.
std::vector<const Key*> Children(const Hive& hive, const std::string& path) {
  // The pointers lead into the given hive and hold only while it lives and the keys are not
  // erased.
  std::vector<const Key*> out;
  const std::string prefix = path.empty() ? std::string() : Fold(path) + "\\";
  for (auto it = hive.lower_bound(prefix); it != hive.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // Keys with the same prefix lie together in the map. A further backslash marks a deeper level:
    // for the prefix "a\" the key "a\b" is taken and "a\b\c" is not.
    if (it->first.find('\\', prefix.size()) == std::string::npos) out.push_back(&it->second);
  }
  return out;
}

void EraseTree(Hive* hive, const std::string& path) {
  const std::string folded = Fold(path);
  const std::string prefix = folded + "\\";
  // The subtree need not follow its key directly: "a-b" sorts between "a" and "a\x" because '-' is
  // below the backslash. The loop therefore walks every name that starts with the folded path and
  // erases only real descendants.
  for (auto it = hive->lower_bound(folded); it != hive->end();) {
    if (it->first == folded || it->first.compare(0, prefix.size(), prefix) == 0) {
      it = hive->erase(it);
    } else if (it->first.compare(0, folded.size(), folded) == 0) {
      ++it;  // a sibling sharing the prefix ("ab" after "a"): keep looking
    } else {
      break;
    }
  }
}

// --- text of names and data --------------------------------------------------------------------

struct CNarrowText {
  // The narrow and wide text structs offer the same static functions, which the operation
  // templates call to move between caller text and stored UTF-8. A null name becomes the empty
  // one.
  static bool Name(const char* in, std::string* out) {
    out->assign(in != nullptr ? in : "");
    return true;
  }
  // Data written: text in bytes; the last terminator, if any, is not stored.
  static bool TextIn(const BYTE* data, DWORD cb, std::string* out) {
    out->assign(reinterpret_cast<const char*>(data), cb);
    // Removes one terminator only. The multi-string a\0b\0\0 is stored as a\0b\0, and TextOut puts
    // the last one back.
    if (!out->empty() && out->back() == '\0') out->pop_back();
    return true;
  }
  // Adds the terminator even when the writer sent none, so two bytes written as "ab" read back as
  // three.
  static std::string TextOut(const std::string& text) { return text + std::string(1, '\0'); }
  static bool CopyName(const std::string& name, char* buffer, DWORD* cch) {
    // On entry cch is the room with the terminator, on success the length without it. The name
    // "clsid" needs at least 6 and returns 5; when it does not fit, cch is left alone.
    if (buffer == nullptr || *cch <= name.size()) return false;
    name.copy(buffer, name.size());
    buffer[name.size()] = '\0';
    *cch = static_cast<DWORD>(name.size());
    return true;
  }
};

struct CWideText {
  static bool Name(const WCHAR* in, std::string* out) {
    DWORD error = ERROR_SUCCESS;
    if (in == nullptr) {
      out->clear();
      return true;
    }
    // A name that cannot be converted returns false, which the callers turn into
    // ERROR_INVALID_PARAMETER.
    return WideToUtf8(in, out, &error);
  }
  static bool TextIn(const BYTE* data, DWORD cb, std::string* out) {
    // The division drops an incomplete character at the end of the data.
    std::wstring text(cb / sizeof(WCHAR), L'\0');
    if (!text.empty()) memcpy(&text[0], data, text.size() * sizeof(WCHAR));
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    DWORD error = ERROR_SUCCESS;
    return WideToUtf8(text.data(), text.size(), out, &error);
  }
  static std::string TextOut(const std::string& text) {
    // Sizes reported to wide callers come from this converted text, not from the stored UTF-8
    // length.
    std::wstring wide = Utf8ToWideEscaped(text);
    wide.push_back(L'\0');
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(WCHAR));
  }
  static bool CopyName(const std::string& name, WCHAR* buffer, DWORD* cch) {
    const std::wstring wide = Utf8ToWideEscaped(name);
    if (buffer == nullptr || *cch <= wide.size()) return false;
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = L'\0';
    *cch = static_cast<DWORD>(wide.size());
    return true;
  }
};

// --- the operations, written once for both character widths ------------------------------------

template <class Text, class Char>
LSTATUS CreateKey(HKEY hKey, const Char* lpSubKey, DWORD reserved, Char* lpClass, DWORD options,
                  REGSAM sam, LPSECURITY_ATTRIBUTES security, PHKEY phkResult,
                  LPDWORD disposition) {
  if (phkResult == nullptr || lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // Only plain, non-volatile keys with no class name and no security attributes are supported; an
  // empty class string is let through.
  if (reserved != 0 || options != REG_OPTION_NON_VOLATILE || security != nullptr ||
      (lpClass != nullptr && lpClass[0] != 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string base, subKey;
  REGSAM baseAccess = 0;
  std::vector<std::string> parts;
  if (!ResolveHandle(hKey, &base, &baseAccess)) return ERROR_INVALID_HANDLE;
  if (!Text::Name(lpSubKey, &subKey) || !SplitSubKey(subKey, &parts)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string path;
  bool created = false;
  const LSTATUS status = Modify([&](Hive* hive, bool* modified) -> LSTATUS {
    if (!KeyExists(*hive, base)) return ERROR_KEY_DELETED;
    // Walks down from the base key and creates each missing component, so parents are always
    // listed. With no components it simply yields another handle to the base key.
    path = base;
    for (const std::string& part : parts) {
      const std::string next = Join(path, part);
      auto it = hive->find(Fold(next));
      if (it == hive->end()) {
        // The right is needed only when something has to be created, so opening an existing path
        // works without it. The test comes before the first insertion.
        if ((baseAccess & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        Key key;
        key.path = next;
        it = hive->emplace(Fold(next), key).first;
        created = true;
        *modified = true;
      }
      path = it->second.path;
    }
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  // Reports a new key if any component was created. If none was, modified stays false and the file
  // is not rewritten.
  if (disposition != nullptr) {
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  // There is one registry view, so the WOW64 flags are removed. The remaining rights are stored
  // and checked when the handle is used.
  return NewHandle(path, sam & ~static_cast<REGSAM>(KEY_WOW64_32KEY | KEY_WOW64_64KEY), phkResult);
}

template <class Text, class Char>
LSTATUS OpenKeyEx(HKEY hKey, const Char* lpSubKey, DWORD options, REGSAM sam, PHKEY phkResult) {
  // Unlike CreateKey, a null subkey name is accepted here and opens the base key again with the
  // newly requested rights.
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::string base, subKey;
  REGSAM baseAccess = 0;
  std::vector<std::string> parts;
  if (!ResolveHandle(hKey, &base, &baseAccess)) return ERROR_INVALID_HANDLE;
  if (!Text::Name(lpSubKey, &subKey) || !SplitSubKey(subKey, &parts)) {
    return ERROR_INVALID_PARAMETER;
  }
  Hive hive;
  // Reads without the lock, and a missing component is an error instead of being created.
  const LSTATUS status = Snapshot(&hive);
  if (status != ERROR_SUCCESS) return status;
  if (!KeyExists(hive, base)) return ERROR_KEY_DELETED;
  std::string path;
  if (!FindSubKey(hive, base, parts, &path)) return ERROR_FILE_NOT_FOUND;
  return NewHandle(path, sam & ~static_cast<REGSAM>(KEY_WOW64_32KEY | KEY_WOW64_64KEY), phkResult);
}

template <class Text, class Char>
LSTATUS SetValue(HKEY hKey, const Char* lpValueName, DWORD reserved, DWORD type, const BYTE* data,
                 DWORD cb) {
  std::string path, name, stored;
  REGSAM access = 0;
  if (!ResolveHandle(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (reserved != 0 || (data == nullptr && cb != 0) || !Text::Name(lpValueName, &name)) {
    return ERROR_INVALID_PARAMETER;
  }
  // The type chooses the conversion: text is turned into UTF-8 without its last terminator,
  // everything else is copied unchanged.
  if (IsStringType(type)) {
    if (!Text::TextIn(data, cb, &stored)) return ERROR_INVALID_PARAMETER;
  } else if (cb != 0) {
    stored.assign(reinterpret_cast<const char*>(data), cb);
  }
  if (path.empty()) return ERROR_ACCESS_DENIED;  // the root holds no values here
  return Modify([&](Hive* hive, bool* modified) -> LSTATUS {
    auto it = hive->find(Fold(path));
    if (it == hive->end()) return ERROR_KEY_DELETED;
    // Finds or inserts the value under its folded name. Overwriting replaces type and data but
    // keeps the first spelling of the name.
    Value& value = it->second.values[Fold(name)];
    if (value.name.empty()) value.name = name;
    value.type = type;
    value.data = stored;
    *modified = true;
    return ERROR_SUCCESS;
  });
}

template <class Text, class Char>
LSTATUS QueryValue(HKEY hKey, const Char* lpValueName, LPDWORD reserved, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  std::string path, name;
  REGSAM access = 0;
  if (!ResolveHandle(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (reserved != nullptr || (lpData != nullptr && lpcbData == nullptr) ||
      !Text::Name(lpValueName, &name)) {
    return ERROR_INVALID_PARAMETER;
  }
  Hive hive;
  const LSTATUS status = Snapshot(&hive);
  if (status != ERROR_SUCCESS) return status;
  if (!KeyExists(hive, path)) return ERROR_KEY_DELETED;
  // The root passes KeyExists but has no entry in the hive, so it must leave before hive.at, which
  // would throw.
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  const Key& key = hive.at(Fold(path));
  const auto it = key.values.find(Fold(name));
  if (it == key.values.end()) return ERROR_FILE_NOT_FOUND;
  // Built in the caller's width, so the size depends on it: "abc" takes 4 bytes for a narrow
  // caller and 4 * sizeof(WCHAR) for a wide one.
  const std::string bytes =
      IsStringType(it->second.type) ? Text::TextOut(it->second.data) : it->second.data;
  if (lpType != nullptr) *lpType = it->second.type;
  if (lpcbData == nullptr) return ERROR_SUCCESS;
  // The room is read before the same variable receives the needed size. A null data pointer thus
  // asks for the size alone, and ERROR_MORE_DATA also tells how much to provide.
  const DWORD room = *lpcbData;
  *lpcbData = static_cast<DWORD>(bytes.size());
  if (lpData == nullptr) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  bytes.copy(reinterpret_cast<char*>(lpData), bytes.size());
  return ERROR_SUCCESS;
}

template <class Text, class Char>
LSTATUS DeleteValue(HKEY hKey, const Char* lpValueName) {
  std::string path, name;
  REGSAM access = 0;
  if (!ResolveHandle(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (!Text::Name(lpValueName, &name)) return ERROR_INVALID_PARAMETER;
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  return Modify([&](Hive* hive, bool* modified) -> LSTATUS {
    auto it = hive->find(Fold(path));
    if (it == hive->end()) return ERROR_KEY_DELETED;
    // Nothing was erased, so the error keeps Modify from rewriting the file.
    if (it->second.values.erase(Fold(name)) == 0) return ERROR_FILE_NOT_FOUND;
    *modified = true;
    return ERROR_SUCCESS;
  });
}

// tree: the subkey goes with everything below it (or, for a null subkey, only what is below).
template <class Text, class Char>
LSTATUS DeleteKey(HKEY hKey, const Char* lpSubKey, bool tree) {
  std::string base, subKey;
  REGSAM access = 0;
  std::vector<std::string> parts;
  if (!ResolveHandle(hKey, &base, &access)) return ERROR_INVALID_HANDLE;
  if ((!tree && lpSubKey == nullptr) || !Text::Name(lpSubKey, &subKey) ||
      !SplitSubKey(subKey, &parts)) {
    return ERROR_INVALID_PARAMETER;
  }
  // Only a null name means contents only. An empty but non-null name refers to the key itself and
  // removes it as well.
  const bool contentsOnly = tree && lpSubKey == nullptr;
  return Modify([&](Hive* hive, bool* modified) -> LSTATUS {
    if (!KeyExists(*hive, base)) return ERROR_KEY_DELETED;
    std::string path;
    if (!FindSubKey(*hive, base, parts, &path)) return ERROR_FILE_NOT_FOUND;
    if (contentsOnly) {
      for (const Key* child : Children(*hive, path)) {
        // Children returns pointers into the hive. Erasing one subtree leaves the nodes of its
        // siblings in place, so the remaining pointers stay valid; the path is copied because its
        // own Key is destroyed.
        const std::string childPath = child->path;
        EraseTree(hive, childPath);
      }
      // The key stays but loses its own values too. The root has no entry to clear.
      if (!path.empty()) hive->at(Fold(path)).values.clear();
      *modified = true;
      return ERROR_SUCCESS;
    }
    if (path.empty()) return ERROR_ACCESS_DENIED;  // the root itself cannot go
    // A plain delete refuses a key that still has subkeys; values alone do not stop it.
    if (!tree && !Children(*hive, path).empty()) return ERROR_ACCESS_DENIED;
    EraseTree(hive, path);
    *modified = true;
    return ERROR_SUCCESS;
  });
}

template <class Text, class Char>
LSTATUS EnumKey(HKEY hKey, DWORD index, Char* lpName, LPDWORD lpcchName, LPDWORD reserved,
                Char* lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  std::string path;
  REGSAM access = 0;
  if (!ResolveHandle(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
  if ((access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  if (lpName == nullptr || lpcchName == nullptr || reserved != nullptr ||
      (lpClass != nullptr && lpcchClass == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  Hive hive;
  const LSTATUS status = Snapshot(&hive);
  if (status != ERROR_SUCCESS) return status;
  if (!KeyExists(hive, path)) return ERROR_KEY_DELETED;
  // Every call reads the registry anew and indexes the sorted children of that moment. A caller
  // that deletes keys while counting upward skips some, so it should repeat index 0 or count down.
  const std::vector<const Key*> children = Children(hive, path);
  if (index >= children.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& full = children[index]->path;
  const size_t slash = full.rfind('\\');
  // Only the last component is returned; a key directly under the root has no backslash and is
  // returned whole.
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  if (!Text::CopyName(name, lpName, lpcchName)) return ERROR_MORE_DATA;
  if (lpClass != nullptr) {
    if (*lpcchClass == 0) return ERROR_MORE_DATA;
    // Classes are not stored, so the class is always empty.
    lpClass[0] = 0;
    *lpcchClass = 0;
  }
  // No write times are kept, so the time is always zero.
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

// The exported functions only choose the text struct for their character width. Both widths work
// on the same UTF-8 file, so a value written through one can be read through the other.
LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
  return CreateKey<CNarrowText>(hKey, lpSubKey, Reserved, lpClass, dwOptions, samDesired,
                                lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
  return CreateKey<CWideText>(hKey, lpSubKey, Reserved, lpClass, dwOptions, samDesired,
                              lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
  return OpenKeyEx<CNarrowText>(hKey, lpSubKey, ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
  return OpenKeyEx<CWideText>(hKey, lpSubKey, ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  // The root is never allocated, so closing it does nothing and it stays usable.
  if (IsRoot(hKey)) return ERROR_SUCCESS;
  const OpenKey* key = reinterpret_cast<const OpenKey*>(hKey);
  {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    // Taking the handle out of the set under the lock lets exactly one caller reach the delete. A
    // second close of the same handle finds nothing and gets an error.
    if (g_handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
  return SetValue<CNarrowText>(hKey, lpValueName, Reserved, dwType, lpData, cbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
  return SetValue<CWideText>(hKey, lpValueName, Reserved, dwType, lpData, cbData);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  return QueryValue<CNarrowText>(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  return QueryValue<CWideText>(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return DeleteValue<CNarrowText>(hKey, lpValueName);
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return DeleteValue<CWideText>(hKey, lpValueName);
}

// The false asks for a single key without subkeys; the RegDeleteTree functions pass true to take
// the whole branch.
LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return DeleteKey<CNarrowText>(hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return DeleteKey<CWideText>(hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  return DeleteKey<CNarrowText>(hKey, lpSubKey, true);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return DeleteKey<CWideText>(hKey, lpSubKey, true);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
  return EnumKey<CNarrowText>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                              lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
  return EnumKey<CWideText>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                            lpftLastWriteTime);
}

}  // extern "C"

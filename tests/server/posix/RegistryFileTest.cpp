// The native registry's file: where it lives, and that it stays whole and loses nothing when
// several processes use it at once, when a writer died half-way, or when it was damaged by
// something else (reported, never overwritten). Native only: on Windows the registry is the
// system's. Child processes are forked before the test starts any thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../ServerTestUtil.h"

namespace {

// Exercises the registry calls from this process and from forked children, which inherit
// ZEL_REGISTRY and so share one file. SetString and GetString open and close their key on each
// call, so no handle is held between steps. ReadAll and WriteAll go round the registry calls, to
// plant damage and to compare bytes. The fixture supplies a private file; the location test has
// none and sets and restores the environment itself.
const size_t kPayload = 64 * 1024;

// Needs ZEL_REGISTRY to be set, as the sandbox does: a std::string must not be built from a null
// pointer.
std::string RegistryPath() { return getenv("ZEL_REGISTRY"); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller's next registry call.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns the first failing status, so a damaged file can already show up when the key is created.
// The stored size includes the terminating null.
LONG SetString(const std::string& key, const char* name, const std::string& value) {
  HKEY hKey = nullptr;
  LONG status = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE, nullptr, &hKey, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
  RegCloseKey(hKey);
  return status;
}

// Leaves *pValue untouched on failure. The buffer holds the largest value used here: 65536
// characters and a null make 65537 bytes, and it has 65552. Assigning from c_str() drops the
// unused tail.
LONG GetString(const std::string& key, const char* name, std::string* pValue) {
  HKEY hKey = nullptr;
  LONG status = RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &hKey);
  if (status != ERROR_SUCCESS) return status;
  std::string buffer(kPayload + 16, '\0');
  DWORD cb = static_cast<DWORD>(buffer.size());
  status = RegQueryValueExA(hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&buffer[0]), &cb);
  RegCloseKey(hKey);
  if (status == ERROR_SUCCESS) pValue->assign(buffer.c_str());
  return status;
}

// Runs body in a child process; its exit status is body's result (0 for success).
pid_t Spawn(int (*body)(int), int arg) {
  const pid_t pid = fork();
  // _exit keeps the child from returning into the test, where the sandbox's destructor would
  // delete the file the parent still uses. It also skips exit handlers and the flushing of
  // inherited output buffers.
  if (pid == 0) _exit(body(arg));
  return pid;
}

// A child killed by a signal gives -1, which no normal exit status (0 to 255) can equal.
int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

const int kKeysPerWriter = 40;

// Values identify their writer and key: writer 2 stores "2007" under Key7. The two writers share
// no key, so a missing one means that one writer's update discarded the other's.
int WriteOwnKeys(int writer) {
  for (int i = 0; i < kKeysPerWriter; ++i) {
    const std::string key = "Writer" + std::to_string(writer) + "\\Key" + std::to_string(i);
    if (SetString(key, "Value", std::to_string(writer * 1000 + i)) != ERROR_SUCCESS) return 1;
  }
  return 0;
}

// Starts with 'b' because the parent has already stored 'a', so the first round changes the
// contents too.
int AlternatePayload(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    const std::string value(kPayload, i % 2 == 0 ? 'b' : 'a');
    if (SetString("Payload", "Data", value) != ERROR_SUCCESS) return 1;
  }
  return 0;
}

class RegistryFile : public ::testing::Test {
 protected:
  servertest::RegistrySandbox m_sandbox;
};

TEST_F(RegistryFile, ConcurrentWritersLoseNoChange) {
  const pid_t first = Spawn(WriteOwnKeys, 1);
  const pid_t second = Spawn(WriteOwnKeys, 2);
  ASSERT_EQ(0, ExitCodeOf(first));
  ASSERT_EQ(0, ExitCodeOf(second));
  for (int writer = 1; writer <= 2; ++writer) {
    for (int i = 0; i < kKeysPerWriter; ++i) {
      const std::string key = "Writer" + std::to_string(writer) + "\\Key" + std::to_string(i);
      std::string value;
      ASSERT_EQ(ERROR_SUCCESS, GetString(key, "Value", &value)) << key;
      EXPECT_EQ(std::to_string(writer * 1000 + i), value);
    }
  }
}

TEST_F(RegistryFile, AReaderNeverSeesAHalfWrittenFile) {
  // Stored before the fork, so the reader's first query cannot fail merely because the child has
  // not written yet.
  ASSERT_EQ(ERROR_SUCCESS, SetString("Payload", "Data", std::string(kPayload, 'a')));
  const pid_t writer = Spawn(AlternatePayload, 200);
  int reads = 0;
  int status = 0;
  pid_t done = 0;
  // The read comes before the poll, so at least one takes place even if the child finishes at
  // once. waitpid with WNOHANG gives 0 while the child runs; an error gives -1, which ends the
  // loop and fails the check after it.
  while (done == 0) {
    std::string value;
    ASSERT_EQ(ERROR_SUCCESS, GetString("Payload", "Data", &value));
    ASSERT_EQ(kPayload, value.size());
    // Each payload repeats a single letter, so any character unlike the first means parts of two
    // writes were combined.
    ASSERT_EQ(std::string::npos, value.find_first_not_of(value[0])) << "a mixed value";
    ++reads;
    done = waitpid(writer, &status, WNOHANG);
  }
  ASSERT_EQ(writer, done);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(reads, 0);
}

TEST_F(RegistryFile, AWriterThatDiedMidWayLeavesTheRegistryIntact) {
  ASSERT_EQ(ERROR_SUCCESS, SetString("Kept", "Value", "before"));
  // What a writer killed after starting its temporary file leaves behind.
  WriteAll(RegistryPath() + ".tmp", "zel-registry 1\nkey Kept\nval Value\t1\tdiff");
  std::string value;
  ASSERT_EQ(ERROR_SUCCESS, GetString("Kept", "Value", &value));
  EXPECT_EQ("before", value);
  // This write meets the leftover temporary file. Reading "before" afterwards shows that the torn
  // "diff" record was not taken over.
  ASSERT_EQ(ERROR_SUCCESS, SetString("Kept", "Other", "after"));
  ASSERT_EQ(ERROR_SUCCESS, GetString("Kept", "Value", &value));
  EXPECT_EQ("before", value);
  ASSERT_EQ(ERROR_SUCCESS, GetString("Kept", "Other", &value));
  EXPECT_EQ("after", value);
}

TEST_F(RegistryFile, ADamagedFileIsReportedAndLeftAsItIs) {
  ASSERT_EQ(ERROR_SUCCESS, SetString("Kept", "Value", "whole"));
  const std::string whole = ReadAll(RegistryPath());
  const std::string damaged = whole.substr(0, whole.size() - 4);  // cut inside the last line
  WriteAll(RegistryPath(), damaged);

  std::string value;
  EXPECT_EQ(ERROR_BADDB, GetString("Kept", "Value", &value));
  // Writing must be refused as well, since saving would replace the damaged contents; the byte
  // comparison at the end checks that they survive.
  EXPECT_EQ(ERROR_BADDB, SetString("Other", "Value", "x"));
  std::string error;
  const servertest::ServerModule* pModule = servertest::LoadServerModule(&error);
  ASSERT_NE(nullptr, pModule) << error;
  const HRESULT kBadDb = HRESULT_FROM_WIN32(ERROR_BADDB);
  EXPECT_EQ(kBadDb, pModule->pfnRegisterServer());
  EXPECT_EQ(kBadDb, pModule->pfnUnregisterServer());
  EXPECT_EQ(damaged, ReadAll(RegistryPath()));
}

// Each case: environment (null means unset) and where, under the test's folder, the file goes.
TEST(RegistryLocation, FollowsTheEnvironment) {
  // Must be a writable array: mkdtemp replaces the X characters in place.
  char folderTemplate[] = "/tmp/zelregloc-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folderTemplate));
  const std::string root = folderTemplate;
  const struct {
    const char* label;
    const char* explicitPath;
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"ZEL_REGISTRY first", "explicit.reg", "xdg", "home", "explicit.reg"},
      {"then XDG_DATA_HOME", nullptr, "xdg", "home", "xdg/zelpushsource/registry"},
      {"a relative XDG_DATA_HOME is ignored", nullptr, "relative", "home",
       "home/.local/share/zelpushsource/registry"},
      {"then HOME", nullptr, nullptr, "home", "home/.local/share/zelpushsource/registry"},
  };
  const char* names[] = {"ZEL_REGISTRY", "XDG_DATA_HOME", "HOME"};
  // Copies are kept because later setenv and unsetenv calls may invalidate the pointers getenv
  // returned.
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = getenv(names[i]);
    had[i] = v != nullptr;
    if (had[i]) saved[i] = v;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const char* values[] = {c.explicitPath, c.xdg, c.home};
    for (int i = 0; i < 3; ++i) {
      if (values[i] == nullptr) {
        unsetenv(names[i]);
      } else if (std::string(values[i]) == "relative") {
        // Set without the root prefix, so that the path really is relative; the other values
        // become absolute paths under root.
        setenv(names[i], values[i], 1);
      } else {
        setenv(names[i], (root + "/" + values[i]).c_str(), 1);
      }
    }
    // EXPECT rather than ASSERT, so a failing case still reaches the code that restores the
    // environment and removes the folder.
    EXPECT_EQ(ERROR_SUCCESS, SetString("Where", "Value", c.label));
    struct stat st;
    EXPECT_EQ(0, stat((root + "/" + c.expected).c_str(), &st));
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
  std::error_code error;
  std::filesystem::remove_all(root, error);
  EXPECT_FALSE(error);
}

}  // namespace

// The native side of the server tests' platform helpers: the .so's name, the GCC name of
// GetOwner, and a registry file of the test's own (ZEL_REGISTRY) that is removed afterwards.
#include <stdlib.h>
#include <unistd.h>

#include "../ServerTestUtil.h"

namespace servertest {

const wchar_t kModuleFileName[] = L"ZelPushSource.so";
const char kGetOwnerExport[] = "_ZN16CLumLightUnknown8GetOwnerEv";

RegistrySandbox::RegistrySandbox() {
  static int s_counter = 0;
  const char* tmp = getenv("TMPDIR");
  m_file = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelreg-" +
           std::to_string(getpid()) + "-" + std::to_string(++s_counter);
  const char* previous = getenv("ZEL_REGISTRY");
  m_hadPrevious = previous != nullptr;
  if (m_hadPrevious) m_previous = previous;
  setenv("ZEL_REGISTRY", m_file.c_str(), 1);
}

RegistrySandbox::~RegistrySandbox() {
  for (const char* suffix : {"", ".lock", ".tmp"}) unlink((m_file + suffix).c_str());
  if (m_hadPrevious) {
    setenv("ZEL_REGISTRY", m_previous.c_str(), 1);
  } else {
    unsetenv("ZEL_REGISTRY");
  }
}

}  // namespace servertest

// The Windows side of the server tests' platform helpers: the DLL's name and the decorated name
// under which it exports GetOwner. The registry is the real one: the sandbox changes nothing,
// and tests that register unregister before they end.
#include "../ServerTestUtil.h"

namespace servertest {

const wchar_t kModuleFileName[] = L"ZelPushSource.dll";
// The Microsoft compiler's names of `IUnknown* const CLumLightUnknown::GetOwner(void)`: x64
// (__cdecl, __ptr64) and x86 (__thiscall).
#ifdef _WIN64
const char kGetOwnerExport[] = "?GetOwner@CLumLightUnknown@@QEAAQEAUIUnknown@@XZ";
#else
const char kGetOwnerExport[] = "?GetOwner@CLumLightUnknown@@QAEQAUIUnknown@@XZ";
#endif

RegistrySandbox::RegistrySandbox() = default;
RegistrySandbox::~RegistrySandbox() = default;

}  // namespace servertest

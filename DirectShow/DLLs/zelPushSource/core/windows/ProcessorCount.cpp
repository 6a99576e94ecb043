// The processors of the process's affinity mask, from GetProcessAffinityMask.
#include "core/ProcessorCount.h"

DWORD UsableProcessorCount() {
  DWORD_PTR dwProcess = 0;
  DWORD_PTR dwSystem = 0;
  DWORD nCount = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &dwProcess, &dwSystem)) {
    for (; dwProcess != 0; dwProcess &= dwProcess - 1) ++nCount;
  }
  return nCount > 0 ? nCount : 1;
}

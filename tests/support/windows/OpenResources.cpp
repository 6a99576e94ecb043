// Windows: the process's handle count where the system reports one (Wine answers 0, which counts
// nothing); file descriptors are not a Windows notion.
#include "OpenResources.h"

OpenResources CountOpenResources() {
  DWORD dwHandles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &dwHandles) || dwHandles == 0) return {-1, -1};
  return {static_cast<long>(dwHandles), -1};
}

// Native: the open handles of our platform's handle table and the process's file descriptors
// (/proc/self/fd).
#include "OpenResources.h"

#include <dirent.h>

OpenResources CountOpenResources() {
  OpenResources counts = {ZelOpenHandleCount(), -1};
  DIR* pDir = opendir("/proc/self/fd");
  if (!pDir) return counts;
  long lEntries = 0;
  while (const dirent* pEntry = readdir(pDir)) {
    if (pEntry->d_name[0] != '.') ++lEntries;
  }
  closedir(pDir);
  counts.lDescriptors = lEntries - 1;  // the descriptor of the listing itself
  return counts;
}

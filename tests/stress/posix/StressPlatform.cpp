// Native sizes of the stress runs, and the open handles (our platform's table) and file
// descriptors (/proc/self/fd) of the process.
#include "../StressSupport.h"

#include <dirent.h>

const StressSizes kStressSizes = {300, 16, 1000, 3000, 100};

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

// Sizes of the stress runs under the real graph of the Windows build.
#include "../StressSupport.h"

const StressSizes kStressSizes = {300, 16, 1000, 3000, 100};

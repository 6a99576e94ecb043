// Native sizes of the stress runs.
#include "../StressSupport.h"

const StressSizes kStressSizes = {300, 16, 1000, 3000, 100};

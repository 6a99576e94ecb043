// How our allocator refuses a bad alignment.
#include "../FaultSupport.h"

const bool kAllocatorRefusesBadAlignmentAtSetProperties = true;

// The real allocator takes any alignment in SetProperties and refuses a bad one only when it
// commits.
#include "../FaultSupport.h"

const bool kAllocatorRefusesBadAlignmentAtSetProperties = false;

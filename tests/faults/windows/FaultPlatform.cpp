// Under the real runtime the process's handle count moves with the system's own threads and
// caches from one test to the next, so the fault tests count nothing there; a released file is
// shown by deleting it instead. The real allocator takes any alignment in SetProperties and
// refuses a bad one only when it commits.
#include "../FaultSupport.h"

const bool kAllocatorRefusesBadAlignmentAtSetProperties = false;

OpenResources CountOpenResources() { return {-1, -1}; }

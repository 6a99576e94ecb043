// Natively a name is used as it is.
#include "../PinPlatform.h"

const bool kTrailingDotsAndSpacesAreStripped = false;

// Windows opens "clip.ves " as clip.ves.
#include "../PinPlatform.h"

const bool kTrailingDotsAndSpacesAreStripped = true;

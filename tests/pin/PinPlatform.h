// What the pin tests expect differently of the two targets.
#pragma once

// Whether the system opens a path without its trailing dots and spaces, so that the extension is
// taken from the name without them: Windows does; natively a name is used as it is.
extern const bool kTrailingDotsAndSpacesAreStripped;

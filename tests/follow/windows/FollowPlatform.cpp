// What the follow tests expect of this platform's change notifications: the folder's change
// notification is watched.
#include "../FollowSupport.h"

const bool kFolderIsWatched = true;

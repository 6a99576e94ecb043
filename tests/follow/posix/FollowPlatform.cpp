// What the follow tests expect of this platform's change notifications: inotify watches the file.
#include "../FollowSupport.h"

const bool kFolderIsWatched = false;

#include "store/local_store.h"
#include "playback/player.h"
#include "player.h"

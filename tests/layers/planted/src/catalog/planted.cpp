#include "store/local_store.h"
#include "playback/engine/player.h"
#include "player.h"

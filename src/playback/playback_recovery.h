#pragma once

// What an automatic recovery step does: the next route of the session, a fresh resolve, or give up.
enum class PlaybackRecoveryAction { Alternative, Refresh, Stop };

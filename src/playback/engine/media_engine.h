#pragma once

#include "core/failures.h"

// libmpv, or something it needs, cannot be used: the application cannot start.
KAVELIN_FAILURE_KIND(MediaEngineError, Failure);

// The one-time start of the media engine, run by the entry before anything plays.
namespace MediaEngine {

// Checks that the libmpv the process loaded speaks the client API this build was written against and that a
// player core can be created and started. The first success is kept: later calls do nothing. Raises
// MediaEngineError otherwise. Call on the UI thread after the application object exists.
void initialize();

[[nodiscard]] bool initialized();

} // namespace MediaEngine

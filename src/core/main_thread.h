#pragma once

#include <functional>

// Queues `call` to run on the UI loop. Safe from any thread, also while the application shuts down: once the
// application object is gone, calls are dropped.
void postToMainThread(std::function<void()> call);

// Creates the receiver; call it on the UI thread before starting a worker that posts back (cheap when done).
void installMainThreadReceiver();

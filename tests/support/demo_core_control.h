#pragma once

#include "core/json.h"

#include <QString>

// Test-side handle on the demo core loaded beside the test executable: its test controls (delays, failures,
// envelope faults, warnings in replies, the "allSources" answer, clip length, job pace, plan lifetime, the source
// status override; for downloads `downloadRate` in bytes per second of each transfer (0 unlimited),
// `downloadsHeld` (no transfer starts), `downloadFaults` {"<drama id>#<episode>": "fail" | "failOnce" |
// "truncate"}, `syntheticJobs` (made-up jobs listed after the real ones) and `removingMs`) and plain requests.
class DemoCoreControl
{
public:
    // Applies a control object and returns the controls in force, with "port", "activeReads" and "media".
    static Json apply(const Json &control);
    // The defaults, with clips of `clipSeconds`, fast source jobs and removals that show "removing" for 100 ms.
    static Json reset(int clipSeconds = 4);

    // One request through the C interface; the reply envelope as parsed JSON.
    static Json envelope(const Json &request);
    // The "data" of a successful reply; raises the AppFailure of a failed one.
    static Json data(const Json &request);

    // The build tree's demo media of `clipSeconds` clips, shared by every test process that asks for it (the
    // "mediaFolder" control): whichever comes first makes each item under the folder's lock file, the others find it.
    static QString sharedMediaFolder(int clipSeconds = 4);

    // Waits until every clip is made (true) or one failed or the time ran out (false).
    static bool waitForMedia(int timeoutMs);
};

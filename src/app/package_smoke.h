#pragma once

#include <QStringList>

// The packaging self-test, run instead of the application. `arguments` are the command-line arguments after
// the executable's name: "--package-smoke", the result file, a sample video of about 3 s. It loads the native
// core, probes the sample, remuxes its first video stream into "remuxed.mkv" beside the result file, probes that
// and plays it with the player until 0.4 s have played, then writes the result file: {"ok": true, "nativeCore":
// true, "ffprobe": true, "remux": true, "player": true}, or {"ok": false, "error": <the failure's text>}.
// Runs the application's event loop until done and returns the process's exit code: 0 every check passed,
// 1 a check failed (or the result could not be written), 2 not exactly three arguments (nothing is written).
int runPackageSmoke(const QStringList &arguments);

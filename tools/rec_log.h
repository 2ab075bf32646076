// Local times on the recorder's log: every line written to standard error from then on, by any
// part of the program, reaches the real standard error with its local time in ISO-8601 in front
// ("2026-12-13T10:41:02+01:00 kv4r_rec: ..."). A small helper process does the stamping, so that
// what the recorder wrote before a crash or a SIGKILL still comes out whole; it ends when the
// recorder's side of its pipe closes, and it ignores the stop signals, which the recorder handles.
//
// Call startLogTimes while the process has a single thread (before Qt or any session starts), and
// stopLogTimes before the process ends; main thread.
#pragma once

namespace kv4r::tools {

// 1 when standard error now goes through the stamper, or a negative errno value when it could not
// be set up (standard error is then left as it was).
[[nodiscard]] int startLogTimes();

// Gives standard error back and waits until the stamper has written every line. Idempotent.
void stopLogTimes();

}  // namespace kv4r::tools

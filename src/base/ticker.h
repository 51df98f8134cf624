// The process's one thread for cached clock values (the Date of answers, the
// time of day of log lines): each cache hands it a refresh and a period
// instead of running a thread of its own.
#pragma once

#include <chrono>

namespace base {

// Calls `refresh` on the ticker thread every `period`, the first time one
// period from now, for the life of the process; the first call starts the
// thread. False when the thread could not be started: the caller then keeps
// its value fresh itself. Refreshes run one at a time, never two at once.
bool RefreshEvery(std::chrono::milliseconds period, void (*refresh)());

}  // namespace base

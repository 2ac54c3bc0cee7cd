// The application's own threads: each is named after its job (the name shows
// in /proc, top and debuggers) and detached. Starting one can fail when the
// system is out of threads; the caller says what that means for its work.
#pragma once

#include <functional>
#include <string>

namespace quorvala::thread {

// Names the calling thread, cut to the 15 bytes the platform keeps.
void set_name(const std::string& name);

// Starts `fn` on a detached thread named `name`. False when no thread could be
// started: `fn` has not run and never will, and the caller decides what
// follows (skip the work, do it now, report an error).
[[nodiscard]] bool start_detached(std::string name, std::function<void()> fn);

// start_detached as a value, for code whose tests make a start fail.
using Starter = std::function<bool(std::string name, std::function<void()> fn)>;

// start_detached for work the application cannot go on without: when no
// thread can be started it prints "failed to spawn thread" and aborts.
void start_detached_or_abort(std::string name, std::function<void()> fn);

}  // namespace quorvala::thread

/*
 * Starts detached threads that name themselves before running their work; a failed start comes
 * back as false or, through the aborting variant, ends the process.
 */
#include "core/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace quorvala::thread {

void set_name(const std::string& name) {
    // Linux rejects a longer name with ERANGE instead of cutting it, and the old name would stay.
    const std::string cut = name.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

bool start_detached(std::string name, std::function<void()> fn) {
    try {
        // The catch below covers the start only: an exception that leaves fn is on the new thread
        // and terminates the process.
        std::thread([name = std::move(name), fn = std::move(fn)] {
            set_name(name);
            fn();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void start_detached_or_abort(std::string name, std::function<void()> fn) {
    if (start_detached(std::move(name), std::move(fn))) return;
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
}

}  // namespace quorvala::thread

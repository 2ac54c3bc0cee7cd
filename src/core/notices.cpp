/*
 * Keeps a process-wide list of distinct texts and one listener, both guarded by one mutex. A
 * listener set late is not sent earlier texts; those come from all().
 */
#include "core/notices.hpp"

#include <algorithm>
#include <mutex>

namespace quorvala::notices {

namespace {

struct Kept {
    std::mutex m;
    std::vector<std::string> texts;
    std::function<void(const std::string&)> listener;
};

Kept& kept() {
    static Kept k;
    return k;
}

}  // namespace

void add(const std::string& text) {
    std::function<void(const std::string&)> listener;
    {
        auto& k = kept();
        std::lock_guard g(k.m);
        if (std::find(k.texts.begin(), k.texts.end(), text) != k.texts.end()) return;
        k.texts.push_back(text);
        listener = k.listener;
    }
    // Called on a copy after the lock is released, so the listener may itself call add or all
    // without deadlock.
    if (listener) listener(text);
}

std::vector<std::string> all() {
    auto& k = kept();
    std::lock_guard g(k.m);
    return k.texts;
}

void set_listener(std::function<void(const std::string&)> listener) {
    auto& k = kept();
    std::lock_guard g(k.m);
    k.listener = std::move(listener);
}

void reset() {
    auto& k = kept();
    std::lock_guard g(k.m);
    k.texts.clear();
    k.listener = nullptr;
}

}  // namespace quorvala::notices

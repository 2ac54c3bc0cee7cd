// Puts the default logger back as it was when the test is done with its own.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace quorvala::test {

class KeepDefaultLogger {
public:
    KeepDefaultLogger() : previous_(spdlog::default_logger()) {}
    ~KeepDefaultLogger() { spdlog::set_default_logger(previous_); }
    KeepDefaultLogger(const KeepDefaultLogger&) = delete;
    KeepDefaultLogger& operator=(const KeepDefaultLogger&) = delete;

private:
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace quorvala::test

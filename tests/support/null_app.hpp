// A shell stand-in that does nothing: for benchmarks and fuzz targets that run
// the back end without a window and without looking at what it sends.
#pragma once

#include "core/app.hpp"

namespace quorvala::test {

class NullApp : public App {
public:
    void emit_text(const std::string&, std::string) override {}
    void run_on_main(std::function<void()> fn) override { fn(); }
    std::shared_ptr<OutputChannel> channel(uint64_t) override { return nullptr; }
    void exit(int) override {}
    bool close_window(const std::string&) override { return false; }
    bool confirm_dialog(DialogLevel, const std::string&, const std::string&) override { return false; }
    Result<void, std::string> notify(const std::string&, const std::string&) override { return {}; }
    Result<std::optional<std::string>, std::string> clipboard_text() override { return std::optional<std::string>(); }
    Result<std::optional<RgbaImage>, std::string> clipboard_image() override { return std::optional<RgbaImage>(); }
    Result<void, std::string> set_clipboard_image(const RgbaImage&) override { return {}; }
};

}  // namespace quorvala::test

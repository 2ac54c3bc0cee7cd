// The one error type of every IPC command and bee operation, and the small
// result type that carries it.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvala {

class YollError {
public:
    enum class Kind { ProcessNotFound, Pty, Config, Io, InvalidInput };

    static YollError process_not_found(std::string id) { return {Kind::ProcessNotFound, std::move(id)}; }
    static YollError pty(std::string msg) { return {Kind::Pty, std::move(msg)}; }
    static YollError config(std::string msg) { return {Kind::Config, std::move(msg)}; }
    static YollError invalid_input(std::string msg) { return {Kind::InvalidInput, std::move(msg)}; }
    // An operating-system error: "{strerror} (os error {errno})".
    static YollError io(int err) { return {Kind::Io, os_error_text(err)}; }
    // An I/O error whose description is already a text.
    static YollError io_text(std::string text) { return {Kind::Io, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The payload: message text, bee id, or the I/O error's description.
    const std::string& message() const { return message_; }
    // "Process not found: {}", "PTY error: {}", ...
    std::string display() const;

    // The platform's description of an error number, in the form
    // "{message} (os error {n})".
    static std::string os_error_text(int err);

private:
    YollError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
    Kind kind_;
    std::string message_;
};

// A value or an error. Kept deliberately small: ok(), value(), error().
template <typename T, typename E = YollError>
class Result {
public:
    Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

struct Unit {};

template <typename E>
class Result<void, E> {
public:
    Result() = default;
    Result(E e) : err_(std::move(e)), has_err_(true) {}
    bool ok() const { return !has_err_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *err_; }

private:
    std::optional<E> err_;
    bool has_err_ = false;
};

using VoidResult = Result<void>;

}  // namespace quorvala

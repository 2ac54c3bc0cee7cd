/*
 * Builds the texts that errors show to the page: a prefix for the kind, then the message.
 */
#include "core/error.hpp"

#include <cstring>

namespace quorvala {

std::string YollError::os_error_text(int err) {
    char buf[256];
    // This variant may return a static string and leave `buf` untouched, so only `msg` may be
    // read. ENOENT gives "No such file or directory (os error 2)".
    const char* msg = strerror_r(err, buf, sizeof buf);  // GNU variant
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string YollError::display() const {
    switch (kind_) {
        case Kind::ProcessNotFound: return "Process not found: " + message_;
        case Kind::Pty: return "PTY error: " + message_;
        case Kind::Config: return "Config error: " + message_;
        case Kind::Io: return "IO error: " + message_;
        case Kind::InvalidInput: return "Invalid input: " + message_;
    }
    return message_;
}

}  // namespace quorvala

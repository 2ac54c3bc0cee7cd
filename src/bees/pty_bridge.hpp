// Puts a bee's process into a pseudo-terminal and carries its output to the
// bee's output ring and channel.
#pragma once

#include "bees/bee_table.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/thread.hpp"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvala::pty_bridge {

struct PtyHandle {
    std::shared_ptr<PtyEnd> master;  // non-blocking master (resize, reader clone)
    std::shared_ptr<PtyEnd> writer;  // the child's input
    pid_t child = -1;                // leader of its own session and group
};

// Opens a cols x rows pseudo-terminal and starts `command` in it: through the
// login shell's SHELL (else /bin/sh) with "-c", or, when `direct`, split at
// white space and started as a program. Environment layers: the application's,
// the login environment, `env`, then TERM and COLORTERM. A relative program is
// looked for in the working folder, then in PATH (a relative PATH entry counts
// from the working folder), and started by its absolute path.
Result<PtyHandle> spawn_pty(const std::string& command, const std::optional<std::string>& working_dir,
                            const std::map<std::string, std::string>& env, uint16_t cols, uint16_t rows,
                            bool direct);

// Starts the detached "pty-read-{id}" thread (through `start_thread`): reads
// the master in chunks of at most 4096 bytes until end of output (EIO),
// appends each to `output` and sends it to the channel in `slot`.
Result<void> spawn_read_loop(std::string bee_id, const PtyEnd& master, std::shared_ptr<ChannelSlot> slot,
                             std::shared_ptr<OutputState> output,
                             const thread::Starter& start_thread = thread::start_detached);

// Sets the terminal size (pixel sizes 0).
Result<void> resize(const PtyEnd& master, uint16_t cols, uint16_t rows);

// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string> split_words(const std::string& command);

}  // namespace quorvala::pty_bridge

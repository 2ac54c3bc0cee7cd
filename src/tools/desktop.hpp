// The desktop around the window: copies of dropped files, opening a path in a
// code editor, showing a path in the file manager, and the user's shell.
#pragma once

#include "core/error.hpp"

#include <string>

namespace quorvala::tools {

// The canonical text of `path`, refused when it does not exist or when it
// leads into a .ssh folder or to the system's password files.
Result<std::string> guard_path(const std::string& path);

// The launcher started for an editor name ("code" for any unknown name).
const char* editor_launcher(const std::string& editor);

// Starts the editor's launcher with the canonical path, looked up on the login
// shell's PATH; not waited for (but reaped).
VoidResult open_in_editor(const std::string& path, const std::string& editor);

// Shows the path selected in the file manager through the freedesktop call
// org.freedesktop.FileManager1.ShowItems (gdbus); when that is unavailable or
// fails, opens the containing folder with xdg-open. Not waited for.
VoidResult reveal_in_finder(const std::string& path);

// Copies a dropped file into <temp>/quorvala-drops as "drop-{ms}.{ext}".
Result<std::string> copy_file_to_temp(const std::string& source_path);

// SHELL of the login environment, "/bin/bash" when it has none.
std::string get_user_shell();

// "file://" URI of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string file_uri(const std::string& absolute_path);

}  // namespace quorvala::tools

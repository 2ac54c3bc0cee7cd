// Suggests bees for a project folder from the marker files at its top level.
#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace quorvala {

struct SuggestedBee {
    std::string name;
    std::string command;
    std::string type = "command";
};

struct DetectedStack {
    std::string name;
    std::vector<SuggestedBee> bees;

    OrderedJson to_ordered_json() const;  // name, bees; each bee name, command, type
};

namespace stack_detect {

// Never fails: unreadable markers count as absent.
DetectedStack detect_stack(const std::string& dir);

// The last named component of a path: trailing slashes and "." components
// are passed over; none for "..", "/" or an empty path.
std::optional<std::string> last_component(const std::string& path);

}  // namespace stack_detect
}  // namespace quorvala

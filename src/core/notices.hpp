// What the user must hear of that went wrong outside any command the page
// sent (at start: the agents' files could not take the MCP server, the port
// could not be bound): kept for the page to ask for at every page start, and
// passed to a listener (the window shell's event to a page already running).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvala::notices {

// Keeps `text` (once: the same text again is not kept twice) and passes it to
// the listener. Thread-safe.
void add(const std::string& text);

// Every text kept so far, oldest first.
std::vector<std::string> all();

// Called with every text added from now on (from the adding thread); an empty
// function removes it.
void set_listener(std::function<void(const std::string&)> listener);

// Forgets the texts and the listener (for tests).
void reset();

}  // namespace quorvala::notices

#pragma once

// Every thread of the process starts through `spawn_thread`: it names the thread (for the log and
// for failure reports) and catches a fatal failure so that it ends only that thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tuvel_base {

// Starts `body` on a new thread named `name` (an empty name leaves the thread unnamed).
std::thread spawn_thread(std::string name, std::function<void()> body);

// Names the calling thread (used once for the main thread, "main").
void set_current_thread_name(std::string name);

// The calling thread's name, or "unnamed" when it has none.
std::string_view current_thread_name();

// The calling thread's name, or nothing when it was never given one.
std::optional<std::string_view> current_thread_name_if_set();

}  // namespace tuvel_base

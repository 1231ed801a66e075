#pragma once

#include <array>
#include <string_view>

#include "shell/dispatcher.h"

namespace ovrin {

// The page's 35 command names.
extern const std::array<std::string_view, 35> kStudioCommandNames;

// Registers the 35 studio commands with their bodies. Blocking ones (loads,
// dialogs, downloads, renders, whole-track hand-overs) run on the pool.
void register_studio_commands(Dispatcher& dispatcher);

}  // namespace ovrin

#pragma once

#include <array>
#include <string_view>

#include "shell/dispatcher.h"

namespace ovrin {

// The page's 35 command names.
extern const std::array<std::string_view, 35> kStudioCommandNames;

// Registers every studio command: the ones this build carries with their
// bodies, the others answering as unknown until their bodies are added.
// Wiring one is a single add_sync/add_async line here.
void register_studio_commands(Dispatcher& dispatcher);

}  // namespace ovrin

#pragma once

// The native menu bar as data: submenus, their entries in order, labels with
// GTK mnemonics (an underscore before the access key) and accelerators in
// GTK's notation. The window builds its menu from this table; the ids of the
// program's own items reach the page as `ovrin://menu-action`.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovrin {

inline constexpr const char* kMenuActionEvent = "ovrin://menu-action";

enum class MenuEntryKind { item, separator, quit, cut, copy, paste, select_all };

struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::item;
    std::string_view id;           // program items only
    std::string_view label;        // with its mnemonic; empty for a separator
    std::string_view accelerator;  // gtk_accelerator_parse notation; empty: none
};

struct Submenu {
    std::string_view title;
    std::span<const MenuEntry> entries;
};

// File, Edit, Help.
std::span<const Submenu> studio_menu();

// The five ids the page is told about.
inline constexpr std::array<std::string_view, 5> kMenuActionIds = {
    "app_about", "file_open", "file_export", "open_catalog", "app_check_updates"};

// The payload of `ovrin://menu-action` for a menu id (the id as a JSON
// string), or none for an id that is not one of the five.
std::optional<std::string> menu_action_payload(std::string_view id);

}  // namespace ovrin

/*
 * Keeps the menu bar as constant tables and turns a menu id into the payload sent to the page. The
 * tables have static storage, so the spans handed out stay valid for the whole run.
 */
#include "shell/menu_model.h"

#include <algorithm>

#include "text/json_text.h"

namespace ovrin {
namespace {

// An `item` id must also stand in kMenuActionIds, otherwise menu_action_payload returns none for
// it.
constexpr MenuEntry kFileEntries[] = {
    {MenuEntryKind::item, "file_open", "_Open Audio File\u2026", "<Control>o"},
    {MenuEntryKind::item, "open_catalog", "Browse Studio _Catalog\u2026", "<Control>k"},
    {MenuEntryKind::item, "file_export", "_Export Practice WAV\u2026", "<Control>e"},
    {MenuEntryKind::separator, "", "", ""},
    {MenuEntryKind::quit, "", "_Quit", "<Control>q"},
};

// No accelerators of their own: the web view's editing keys stay its own.
constexpr MenuEntry kEditEntries[] = {
    {MenuEntryKind::cut, "", "Cu_t", ""},
    {MenuEntryKind::copy, "", "_Copy", ""},
    {MenuEntryKind::paste, "", "_Paste", ""},
    {MenuEntryKind::select_all, "", "Select _All", ""},
};

constexpr MenuEntry kHelpEntries[] = {
    {MenuEntryKind::item, "app_check_updates", "Check for _Updates\u2026", ""},
    {MenuEntryKind::separator, "", "", ""},
    {MenuEntryKind::item, "app_about", "_About Ovrin", ""},
};

constexpr Submenu kMenu[] = {
    {"_File", kFileEntries},
    {"_Edit", kEditEntries},
    {"_Help", kHelpEntries},
};

}  // namespace

std::span<const Submenu> studio_menu() { return kMenu; }

std::optional<std::string> menu_action_payload(std::string_view id) {
    // Entries without an id end here too, since the empty string is not in the list. A listed id
    // gains its JSON quotes: file_open becomes "file_open".
    if (std::find(kMenuActionIds.begin(), kMenuActionIds.end(), id) == kMenuActionIds.end()) {
        return std::nullopt;
    }
    std::string payload;
    append_json_string(payload, id);
    return payload;
}

}  // namespace ovrin

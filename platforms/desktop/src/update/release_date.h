#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ovrin {

// Turns an RFC 3339 date-time ("2025-03-05T12:00:00Z") into the text the page
// shows for a release date: "2025-03-05 12:00:00.0 +00:00:00" (hour without a
// leading zero, one to nine fraction digits, offset with seconds). The date
// and time stay in the offset they were given in.
std::expected<std::string, std::string> release_date_text(std::string_view rfc3339);

}  // namespace ovrin

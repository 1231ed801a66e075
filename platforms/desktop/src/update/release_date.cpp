/*
 * Validates an RFC 3339 timestamp and rewrites it in one fixed layout, keeping the local time and
 * its offset rather than converting to UTC. Reader moves through the text from left to right, and
 * release_date_text checks the ranges of each group before reading on, so the first problem
 * decides the error. For example, "2024-05-01T09:07:30.250Z" becomes "2024-05-01 9:07:30.25
 * +00:00:00".
 */
#include "update/release_date.h"

namespace ovrin {
namespace {

// A cursor over text it does not own. A read that fails leaves the position where it was, though
// number may already have changed `value`.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads exactly `digits` decimal digits.
    bool number(int digits, int& value) {
        if (pos_ + static_cast<std::size_t>(digits) > text_.size()) return false;
        value = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(digits);
        return true;
    }
    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool any_of(std::string_view chars, char& got) {
        if (pos_ < text_.size() && chars.find(text_[pos_]) != std::string_view::npos) {
            got = text_[pos_++];
            return true;
        }
        return false;
    }
    // All the digits that follow (at least one).
    bool digits(std::string& out) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        out = std::string(text_.substr(start, pos_ - start));
        return !out.empty();
    }
    bool at_end() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// For 0 to 99 only; the year is printed as two such halves.
std::string two_digits(int value) {
    return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

std::expected<std::string, std::string> release_date_text(std::string_view rfc3339) {
    const auto fail = [&](const char* cause) {
        // Quotes at most 64 characters, so a long input cannot swell the message.
        return std::unexpected("invalid release date \"" + std::string(rfc3339.substr(0, 64)) +
                               "\": " + cause);
    };
    Reader in(rfc3339);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    if (!in.number(4, year) || !in.literal('-') || !in.number(2, month) || !in.literal('-') ||
        !in.number(2, day)) {
        return fail("expected YYYY-MM-DD");
    }
    // The month is tested before days_in_month uses it. 2023-02-29 fails here, 2024-02-29 passes.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return fail("no such day");
    }
    if (!in.any_of("Tt ", separator)) {
        return fail("expected a time after the date");
    }
    if (!in.number(2, hour) || !in.literal(':') || !in.number(2, minute) || !in.literal(':') ||
        !in.number(2, second)) {
        return fail("expected HH:MM:SS");
    }
    // A leap second written as 60 is refused.
    if (hour > 23 || minute > 59 || second > 59) {
        return fail("no such time");
    }
    // Stays "0" when there is no fraction. Digits past the ninth are cut, not rounded, and
    // trailing zeros go, but one digit remains: ".000" gives "0".
    std::string fraction = "0";
    if (in.literal('.')) {
        if (!in.digits(fraction)) {
            return fail("expected digits after the decimal point");
        }
        // Nanoseconds are the finest unit kept.
        fraction.resize(std::min<std::size_t>(fraction.size(), 9));
        while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    }
    char zone = 0;
    int offset_hours = 0, offset_minutes = 0;
    if (!in.any_of("Zz+-", zone)) {
        return fail("expected Z or a UTC offset");
    }
    // Z carries no digits and leaves both offset parts at zero.
    if (zone == '+' || zone == '-') {
        if (!in.number(2, offset_hours) || !in.literal(':') || !in.number(2, offset_minutes)) {
            return fail("expected an offset of the form +HH:MM");
        }
        if (offset_hours > 23 || offset_minutes > 59) {
            return fail("no such offset");
        }
    }
    // Checked last, so even a trailing space makes the date invalid.
    if (!in.at_end()) {
        return fail("unexpected text after the date");
    }
    // A zero offset is printed with a plus sign, so "-00:00", "+00:00" and "Z" give the same text.
    const bool negative = zone == '-' && (offset_hours != 0 || offset_minutes != 0);
    std::string out = two_digits(year / 100) + two_digits(year % 100) + "-" + two_digits(month) + "-" + two_digits(day) + " ";
    // The hour is the one part of the time written without a leading zero.
    out += std::to_string(hour) + ":" + two_digits(minute) + ":" + two_digits(second) + "." + fraction;
    out += negative ? " -" : " +";
    out += two_digits(offset_hours) + ":" + two_digits(offset_minutes) + ":00";
    return out;
}

}  // namespace ovrin

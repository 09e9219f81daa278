#include "channel_name.h"

#include <utf8cpp/utf8.h>

#include <iterator>

namespace tools {

std::string channel_name_problem(const std::string &utf8) {
    if (utf8.empty()) {
        return "the name is empty";
    }
    if (utf8.size() > 255) {
        return "the name is longer than 255 bytes";
    }
    if (!utf8::is_valid(utf8.begin(), utf8.end())) {
        return "the name is not valid UTF-8";
    }
    if (utf8.find('/') != std::string::npos) {
        return "the name holds '/'";
    }
    if (utf8 == "." || utf8 == "..") {
        return "the name is '.' or '..'";
    }
    return {};
}

std::optional<ChannelName> to_channel_name(const std::string &utf8) {
    if (!channel_name_problem(utf8).empty()) {
        return std::nullopt;
    }
    std::u16string units;
    utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(units));
    return ChannelName(units.begin(), units.end());
}

std::string to_utf8(const char16_t *units, size_t count) {
    std::u16string valid;
    utf8::replace_invalid(units, units + count, std::back_inserter(valid));
    std::string out;
    utf8::utf16to8(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

} // namespace tools

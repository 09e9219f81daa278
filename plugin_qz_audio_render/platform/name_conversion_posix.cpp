// UTF-8 to UTF-16 with utfcpp.
#include "name_conversion.h"

#include <utf8.h>

#include <cstring>
#include <iterator>

namespace name_conversion {

ChannelName Utf8ToChannelName(const std::string &utf8) {
    // Like a C string given to MultiByteToWideChar with length -1: stop at the first zero byte.
    const std::string text(utf8.c_str(), std::strlen(utf8.c_str()));
    std::string valid;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid), 0xFFFDu);
    ChannelName out;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

} // namespace name_conversion

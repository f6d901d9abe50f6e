#pragma once

// The one escape of JSON Pointer reference tokens (RFC 6901), shared by the places that name a
// spot in a request: the typed layer's error paths and the envelopes' binary values.

#include <string>
#include <string_view>

namespace korvel::detail {

// Appends "/" and \a token, with "~" written "~0" and "/" written "~1", to the pointer \a at.
inline void appendPointerToken(std::string &at, std::string_view token)
{
    at += '/';
    for (const char c : token) {
        if (c == '~')
            at += "~0";
        else if (c == '/')
            at += "~1";
        else
            at += c;
    }
}

} // namespace korvel::detail

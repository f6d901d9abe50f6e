#pragma once

// Bytes that the byte transport hands to the page: read-only once made, kept alive by their
// owner for as long as a transfer reads them, on whichever thread it runs.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvel::transport {

struct Bytes
{
    // keeps data alive: a binary value or a text, moved in whole
    std::shared_ptr<const void> owner;
    const char *data = nullptr;
    std::size_t size = 0;
};

// The bytes of \a container (a std::vector<std::uint8_t> or a std::string), moved, not copied.
template <typename Container> Bytes bytesOf(Container &&container)
{
    auto held = std::make_shared<const std::decay_t<Container>>(std::forward<Container>(container));
    return Bytes{held, reinterpret_cast<const char *>(held->data()), held->size()};
}

} // namespace korvel::transport

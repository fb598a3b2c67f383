// libFuzzer target: the text form of property bags. Whatever parses must write back as text
// that parses to the same keys and values.

#include "platform/activex/property_bag.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bag = ax::MemoryPropertyBag::fromText(text);
    if (!bag)
        return 0;
    auto again = ax::MemoryPropertyBag::fromText(bag->toText());
    if (!again || again->keys() != bag->keys())
        __builtin_trap();
    for (const auto& key : bag->keys())
        if (!again->get(key)->sameValue(*bag->get(key)))
            __builtin_trap();
    return 0;
}

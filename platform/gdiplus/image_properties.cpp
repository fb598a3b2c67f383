/*
 * Implements the property-item API over the active frame's property list. Every entry point
 * resolves the handle with peekImage, so reading or editing properties never decodes deferred
 * pixels. Getters work in two calls: a size query (GdipGetPropertyItemSize, GdipGetPropertySize)
 * gives the bytes the caller must provide, and the matching fetch fills a buffer of
 * GdipPropertyItem headers followed by the value bytes they point into. Setters edit the list in
 * place. Each body runs inside guarded, so an allocation failure becomes OutOfMemory.
 */
#include "platform/gdiplus/gdiplus.h"
#include "platform/gdiplus/image_object.h"

#include <algorithm>
#include <cstring>

namespace gp {

namespace {

// Properties belong to the active frame, so a multi-frame image shows a different list after the
// active frame changes.
std::vector<PropertyItem>& itemsOf(Image& image) {
    return image.active().properties;
}

// Returns the first item with the id. When ids repeat, size and item queries report only that
// first one.
const PropertyItem* findItem(const std::vector<PropertyItem>& items, PROPID id) {
    for (const PropertyItem& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}

// The caller must have room for value.size() bytes at `value`. An empty value leaves the header's
// pointer null and copies nothing.
void writeHeader(GdipPropertyItem& header, const PropertyItem& item, uint8_t* value) {
    header.id = item.id;
    header.length = static_cast<uint32_t>(item.value.size());
    header.type = item.type;
    header.value = item.value.empty() ? nullptr : value;
    if (!item.value.empty())
        std::memcpy(value, item.value.data(), item.value.size());
}

} // namespace

Status GdipGetPropertyCount(GpImage image, UINT* count) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !count)
            return InvalidParameter;
        *count = static_cast<UINT>(itemsOf(*i).size());
        return Ok;
    });
}

Status GdipGetPropertyIdList(GpImage image, UINT count, PROPID* list) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !list)
            return InvalidParameter;
        const auto& items = itemsOf(*i);
        // The count must equal the list size exactly, as GdipGetPropertyCount reported it. A
        // larger count is refused too.
        if (count != items.size())
            return InvalidParameter;
        for (size_t k = 0; k < items.size(); ++k)
            list[k] = items[k].id;
        return Ok;
    });
}

Status GdipGetPropertyItemSize(GpImage image, PROPID id, UINT* size) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !size)
            return InvalidParameter;
        const PropertyItem* item = findItem(itemsOf(*i), id);
        if (!item)
            return PropertyNotFound;
        *size = static_cast<UINT>(sizeof(GdipPropertyItem) + item->value.size());
        return Ok;
    });
}

Status GdipGetPropertyItem(GpImage image, PROPID id, UINT size, GdipPropertyItem* buffer) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !buffer)
            return InvalidParameter;
        const PropertyItem* item = findItem(itemsOf(*i), id);
        if (!item)
            return PropertyNotFound;
        // The value is written directly behind the header (buffer + 1), so the buffer must hold
        // both.
        if (size < sizeof(GdipPropertyItem) + item->value.size())
            return InvalidParameter;
        writeHeader(*buffer, *item, reinterpret_cast<uint8_t*>(buffer + 1));
        return Ok;
    });
}

Status GdipGetPropertySize(GpImage image, UINT* totalBufferSize, UINT* count) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !totalBufferSize || !count)
            return InvalidParameter;
        const auto& items = itemsOf(*i);
        // All headers come first as one array, then every value. For example, 3 items with values
        // of 2, 0 and 8 bytes need 3 headers plus 10 bytes.
        size_t total = items.size() * sizeof(GdipPropertyItem);
        for (const PropertyItem& item : items)
            total += item.value.size();
        *totalBufferSize = static_cast<UINT>(total);
        *count = static_cast<UINT>(items.size());
        return Ok;
    });
}

Status GdipGetAllPropertyItems(GpImage image, UINT totalBufferSize, UINT count,
                               GdipPropertyItem* items) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !items)
            return InvalidParameter;
        const auto& own = itemsOf(*i);
        size_t total = own.size() * sizeof(GdipPropertyItem);
        for (const PropertyItem& item : own)
            total += item.value.size();
        // The size is recomputed from the current list, so a size obtained before a set or remove
        // is refused when it has become too small.
        if (count != own.size() || totalBufferSize < total)
            return InvalidParameter;
        // Values start after the whole header array and are packed in list order. Each header
        // points at its own slice.
        uint8_t* values = reinterpret_cast<uint8_t*>(items + own.size());
        for (size_t k = 0; k < own.size(); ++k) {
            writeHeader(items[k], own[k], values);
            values += own[k].value.size();
        }
        return Ok;
    });
}

Status GdipSetPropertyItem(GpImage image, const GdipPropertyItem* item) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i || !item)
            return InvalidParameter;
        // Only bitmaps accept new properties. Removal makes no such check.
        if (!i->isBitmap())
            return PropertyNotSupported;
        // The type must lie in the Byte through Double tag range. A nonzero length needs a value
        // pointer. Length 0 with a null pointer stores an empty value.
        if (item->type < PropertyTagTypeByte || item->type > PropertyTagTypeDouble ||
            (item->length > 0 && !item->value))
            return InvalidParameter;
        PropertyItem copy;
        copy.id = item->id;
        copy.type = item->type;
        const auto* bytes = static_cast<const uint8_t*>(item->value);
        copy.value.assign(bytes, bytes + item->length);
        auto& items = itemsOf(*i);
        // An item with the same id is replaced in place and keeps its position. Otherwise the new
        // item is appended.
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const PropertyItem& p) { return p.id == item->id; });
        if (it != items.end())
            *it = std::move(copy);
        else
            items.push_back(std::move(copy));
        return Ok;
    });
}

Status GdipRemovePropertyItem(GpImage image, PROPID id) {
    return guarded([&] {
        Image* i = peekImage(image);
        if (!i)
            return InvalidParameter;
        auto& items = itemsOf(*i);
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const PropertyItem& p) { return p.id == id; });
        if (it == items.end())
            return PropertyNotFound;
        items.erase(it);
        return Ok;
    });
}

} // namespace gp

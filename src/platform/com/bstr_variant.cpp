// Strings carry their length in bytes in the four bytes before the first character, as
// automation strings do, so SysStringLen needs no scan.

#include <cstdlib>
#include <cstring>

#include <objbase.h>

// One malloc block holds a four-byte byte count, then length characters, then a zero; the pointer
// returned is the first character, past the count. For length 3 the block is 4 + 4 *
// sizeof(OLECHAR) bytes and the count is 3 * sizeof(OLECHAR).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    auto* block = static_cast<std::uint8_t*>(
        std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    const std::uint32_t bytes = length * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
    // A null text with a nonzero length gives a zero-filled string of that length rather than a
    // failure.
    if (text && length)
        std::memcpy(chars, text, bytes);
    else if (length)
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    UINT length = 0;
    while (text[length]) ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    // Steps back over the count to the start of the malloc block, so only strings from
    // SysAllocStringLen may come here.
    if (text) std::free(reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t),
                sizeof bytes);
    // Zeros inside the string count too, since the length comes from the prefix and not from a
    // scan.
    return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* variant) {
    if (!variant) return;
    std::memset(variant, 0, sizeof *variant);
    variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
    if (!variant) return E_INVALIDARG;
    switch (variant->vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I4:
            break;
        case VT_BSTR:
            SysFreeString(variant->bstrVal);
            break;
        case VT_UNKNOWN:
            if (variant->punkVal) variant->punkVal->Release();
            break;
        // Only the four kinds above are understood; any other vt leaves the variant untouched.
        default:
            return DISP_E_BADVARTYPE;
    }
    // Resetting to VT_EMPTY means a second clear frees nothing again.
    VariantInit(variant);
    return S_OK;
}

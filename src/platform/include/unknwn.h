#pragma once
// GUIDs and IUnknown: the identity and reference counting every COM object has.

#include <windows.h>

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return IsEqualGUID(a, b);
}
constexpr bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// This platform's identifiers: only their equality matters, so they are numbered in one block
// of our own rather than taken from anywhere.
#define TAVREL_GUID(n)                                     \
    GUID {                                                 \
        0x7a3e0000u + (n), 0x5d1c, 0x4b8e, {               \
            0x9a, 0x61, 0x54, 0x41, 0x56, 0x52, 0x45, 0x4c \
        }                                                  \
    }

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);

#define STDMETHODCALLTYPE

inline constexpr IID IID_IUnknown = TAVREL_GUID(0x001);

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    // Objects go away through Release, never through delete on an interface.
    virtual ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

namespace tavrel::com {

// The identifier and base of each interface, so that one QueryInterface can answer for an
// interface and everything it derives from.
template <typename Interface>
struct InterfaceTraits;

template <>
struct InterfaceTraits<IUnknown> {
    static constexpr const IID& iid = IID_IUnknown;
    using Base = void;
};

}  // namespace tavrel::com

// Declares interface I, derived from B, with identifier IID_I numbered n. Global scope only.
#define TAVREL_INTERFACE(I, B, n)                  \
    struct I;                                      \
    inline constexpr IID IID_##I = TAVREL_GUID(n); \
    template <>                                    \
    struct tavrel::com::InterfaceTraits<I> {       \
        static constexpr const IID& iid = IID_##I; \
        using Base = B;                            \
    };

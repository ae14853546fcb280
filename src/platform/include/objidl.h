#pragma once
// Monikers and property bags: how a device is listed and bound.

#include "oleauto.h"

struct IBindCtx;
TAVREL_INTERFACE(IErrorLog, IUnknown, 0x002)
TAVREL_INTERFACE(IPropertyBag, IUnknown, 0x003)
TAVREL_INTERFACE(IMoniker, IUnknown, 0x004)
TAVREL_INTERFACE(IEnumMoniker, IUnknown, 0x005)

struct IErrorLog : IUnknown {};

struct IPropertyBag : IUnknown {
    // The variant's type, set by the caller, asks for that type (VT_EMPTY: whatever it is).
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;
};

struct IMoniker : IUnknown {
    virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID riid, void** result) = 0;
    virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID riid,
                                  void** result) = 0;
    virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;
};

struct IEnumMoniker : IUnknown {
    // S_OK when all `count` came, S_FALSE when fewer did.
    virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** copy) = 0;
};

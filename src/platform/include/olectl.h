#pragma once
// Property pages and the modal frame that shows them.

#include "objidl.h"

using LCID = DWORD;

struct CAUUID {
    ULONG cElems;
    GUID* pElems;  // CoTaskMemAlloc'ed; the caller frees it with CoTaskMemFree
};

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;  // CoTaskMemAlloc'ed
    SIZE size;          // dialog units
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

TAVREL_INTERFACE(ISpecifyPropertyPages, IUnknown, 0x006)
TAVREL_INTERFACE(IPropertyPage, IUnknown, 0x007)

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// A page shown in the property frame. There are no child dialogs on this platform, so a page
// describes its controls as a dialog template, and the frame lays them out above OK and Cancel.
struct IPropertyPage : IUnknown {
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    // The page's controls; the frame adds its own buttons below them.
    virtual HRESULT GetControls(DialogTemplate* controls) = 0;
    // The frame's dialog is up: the page sets its controls from the objects.
    virtual HRESULT Activate(HWND frame, LPCRECT rect, BOOL modal) = 0;
    virtual HRESULT Deactivate() = 0;
    // A control of the page was used (WM_COMMAND's wParam).
    virtual HRESULT Command(WPARAM wParam) = 0;
    virtual HRESULT IsPageDirty() = 0;
    // OK: the page writes its controls back into the objects.
    virtual HRESULT Apply() = 0;
};

// Shows the pages for the objects as one modal dialog owned by `owner`, and returns when the
// person closes it. Every page is applied on OK; Cancel changes nothing.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, LPCLSID pages, LCID locale,
                               DWORD reserved, LPVOID reservedPointer);

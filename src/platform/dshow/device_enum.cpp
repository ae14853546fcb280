// The system device enumerator over the installed camera provider: one moniker per device,
// each with a property bag naming it and binding to a DV capture filter for it.

#include <map>
#include <string>

#include "dshow/capture_filter.h"
#include "dshow/classes.h"
#include "dshow/dshow_platform.h"
#include "dshow/filter_base.h"
#include "system/codepage.h"

namespace tavrel::dshow {
namespace {

using com::Ref;

// Device strings arrive as UTF-8 and the COM interfaces take UTF-16; the conversion goes through a
// codepage::Lossy.
std::u16string wide(const std::string& utf8) {
    codepage::Lossy lossy;
    return codepage::utf8ToUtf16(utf8, lossy);
}

class PropertyBag final : public com::Object<IPropertyBag> {
  public:
    explicit PropertyBag(std::map<std::u16string, std::u16string> values)
        : values_(std::move(values)) {}

    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        if (!name || !value) return E_POINTER;
        auto it = values_.find(name);
        if (it == values_.end()) return E_INVALIDARG;
        // Only an empty or string VARIANT is accepted; the caller owns the new BSTR. An unknown
        // name gives E_INVALIDARG.
        if (value->vt != VT_BSTR && value->vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(it->second.c_str());
        return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    // The bag is read-only.
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

  private:
    std::map<std::u16string, std::u16string> values_;
};

class DeviceMoniker final : public com::Object<IMoniker> {
  public:
    DeviceMoniker(std::shared_ptr<devices::CameraProvider> provider, devices::DeviceInfo device)
        : provider_(std::move(provider)), device_(std::move(device)) {}

    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        bool present = false;
        // The device is looked up by id in the provider's current list, because it may have gone
        // since the enumerator took its snapshot.
        for (const auto& d : provider_->devices()) present = present || d.id == device_.id;
        if (!present) return VFW_E_NO_CAPTURE_HARDWARE;
        Ref<IBaseFilter> filter;
        HRESULT hr = CoCreateInstance(CLSID_DVCaptureFilter, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IBaseFilter, reinterpret_cast<void**>(filter.put()));
        if (FAILED(hr)) return hr;
        // The result is ignored: a filter of another implementation is handed back unbound.
        bindCaptureDevice(filter.get(), provider_, device_);
        // `filter` releases the creation reference when it goes, leaving the caller only the one
        // QueryInterface adds.
        return filter->QueryInterface(riid, result);
    }

    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        // Storage is only ever a property bag holding the friendly name, the device path (the id)
        // and a description of the device type.
        if (!(riid == IID_IPropertyBag)) return E_NOINTERFACE;
        *result = static_cast<IPropertyBag*>(
            new PropertyBag({{u"FriendlyName", wide(device_.friendlyName)},
                             {u"DevicePath", wide(device_.id)},
                             {u"Description", wide(devices::deviceTypeName(device_.type))}}));
        return S_OK;
    }

    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        const std::u16string text = u"@device:dv:" + wide(device_.id);
        *name = com::taskString(text.c_str());
        return *name ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::shared_ptr<devices::CameraProvider> provider_;
    devices::DeviceInfo device_;
};

class MonikerEnumerator final : public com::Object<IEnumMoniker> {
  public:
    MonikerEnumerator(std::shared_ptr<devices::CameraProvider> provider,
                      std::vector<devices::DeviceInfo> devices, std::size_t position = 0)
        : provider_(std::move(provider)), devices_(std::move(devices)), position_(position) {}

    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        if (!monikers) return E_POINTER;
        // A null `fetched` is allowed only for a single moniker. With 3 devices at position 2,
        // asking for 2 gives one moniker, `fetched` 1 and S_FALSE.
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && position_ < devices_.size())
            monikers[n++] = new DeviceMoniker(provider_, devices_[position_++]);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        position_ += count;
        // The position may pass the end, giving S_FALSE; Next then yields nothing until Reset.
        return position_ <= devices_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMoniker** copy) override {
        if (!copy) return E_POINTER;
        *copy = new MonikerEnumerator(provider_, devices_, position_);
        return S_OK;
    }

  private:
    std::shared_ptr<devices::CameraProvider> provider_;
    std::vector<devices::DeviceInfo> devices_;
    std::size_t position_;
};

class SystemDeviceEnum final : public com::Object<ICreateDevEnum> {
  public:
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD) override {
        if (!monikers) return E_POINTER;
        *monikers = nullptr;
        // Any other category, no provider or no devices gives S_FALSE with a null enumerator, so
        // callers must test for S_OK rather than SUCCEEDED.
        if (!(category == CLSID_VideoInputDeviceCategory)) return S_FALSE;
        auto provider = cameraProvider();
        if (!provider) return S_FALSE;
        // The device list is taken once here; monikers made from it check again when they bind.
        auto devices = provider->devices();
        if (devices.empty()) return S_FALSE;
        *monikers = new MonikerEnumerator(std::move(provider), std::move(devices));
        return S_OK;
    }
};

}  // namespace

HRESULT createSystemDeviceEnum(REFIID riid, void** object) {
    return com::createAs<SystemDeviceEnum>(riid, object);
}

}  // namespace tavrel::dshow

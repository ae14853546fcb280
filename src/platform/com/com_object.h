#pragma once
// The implementation side of COM on this platform: reference-counted objects that answer
// QueryInterface for a list of interfaces, the count of live objects, and the class registry.

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include <objbase.h>

namespace tavrel::com {

// Objects alive now, over every class of this platform. A test that builds and tears down
// graphs checks that it comes back to where it started.
std::int64_t liveObjects();

namespace detail {
void objectCreated();
void objectDestroyed();

template <typename I>
bool answersFor(REFIID riid) {
    if constexpr (std::is_same_v<I, void>) {
        return false;
    } else {
        return riid == InterfaceTraits<I>::iid ||
               answersFor<typename InterfaceTraits<I>::Base>(riid);
    }
}
}  // namespace detail

// The base of every COM class here. Born with one reference, which the creator owns.
template <typename First, typename... Rest>
class Object : public First, public Rest... {
  public:
    Object() { detail::objectCreated(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown) {
            *object = identity();
        } else if (!find<First, Rest...>(riid, object)) {
            *object = queryOther(riid);
        }
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    IUnknown* identity() { return static_cast<First*>(this); }

  protected:
    ~Object() override { detail::objectDestroyed(); }
    // For interfaces a class answers beyond its bases; the result is not yet AddRef'ed.
    virtual void* queryOther(REFIID) { return nullptr; }

  private:
    template <typename I, typename... More>
    bool find(REFIID riid, void** object) {
        if (detail::answersFor<I>(riid)) {
            *object = static_cast<I*>(this);
            return true;
        }
        if constexpr (sizeof...(More) > 0) {
            return find<More...>(riid, object);
        } else {
            return false;
        }
    }

    std::atomic<ULONG> references_{1};
};

// Asks `from` for interface I; null when it has none.
template <typename I>
I* query(IUnknown* from) {
    void* result = nullptr;
    if (!from || FAILED(from->QueryInterface(InterfaceTraits<I>::iid, &result))) return nullptr;
    return static_cast<I*>(result);
}

// Holds one reference; for the platform's own code, where the program would release by hand.
template <typename I>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Takes over a reference the caller owns.
    static Ref adopt(I* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static Ref share(I* p) {
        if (p) p->AddRef();
        return adopt(p);
    }
    Ref(const Ref& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_) p_->Release();
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference to the caller.
    I* detach() { return std::exchange(p_, nullptr); }
    I** put() {
        *this = nullptr;
        return &p_;
    }

  private:
    I* p_ = nullptr;
};

// The class registry behind CoCreateInstance. A factory makes an object and answers for `riid`.
using Factory = std::function<HRESULT(REFIID riid, void** object)>;
void registerClass(REFCLSID clsid, Factory factory);
// Takes a class out again (tests that put a double in place of a class).
void unregisterClass(REFCLSID clsid);
// The platform's own classes, asked when the registry has no entry: defined with the
// DirectShow classes, so that linking CoCreateInstance brings them in. Null when unknown.
Factory builtinClass(REFCLSID clsid);

// Makes a T (born with one reference) and queries it for `riid`, dropping the birth reference.
template <typename T, typename... Args>
HRESULT createAs(REFIID riid, void** object, Args&&... args) {
    auto* made = new T(std::forward<Args>(args)...);
    const HRESULT hr = made->QueryInterface(riid, object);
    made->Release();
    return hr;
}

// A value handed out through an interface's out parameter: E_POINTER where there is none.
template <typename T>
HRESULT copyOut(T* out, std::type_identity_t<T> value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// Copies of UTF-16 text in task memory, as interfaces hand strings out.
LPOLESTR taskString(LPCOLESTR text);

}  // namespace tavrel::com

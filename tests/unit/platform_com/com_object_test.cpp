// Reference counts, QueryInterface, the class registry, strings and variants.

#include <gtest/gtest.h>

#include <objbase.h>

#include "com/com_object.h"

// Declared at global scope, as the platform declares its own interfaces.
TAVREL_INTERFACE(ITestBase, IUnknown, 0xf01)
TAVREL_INTERFACE(ITestDerived, ITestBase, 0xf02)
TAVREL_INTERFACE(ITestOther, IUnknown, 0xf03)
TAVREL_INTERFACE(ITestMissing, IUnknown, 0xf04)

struct ITestBase : IUnknown {
    virtual int base() = 0;
};
struct ITestDerived : ITestBase {
    virtual int derived() = 0;
};
struct ITestOther : IUnknown {
    virtual int other() = 0;
};

namespace {

// Each method returns a different number (1, 2, 3), so a test can tell which interface's table a
// queried pointer reached. ITestBase is not listed in Object's arguments; it has to be answered
// through ITestDerived, which derives from it.
class TwoFaced final : public tavrel::com::Object<ITestDerived, ITestOther> {
  public:
    int base() override { return 1; }
    int derived() override { return 2; }
    int other() override { return 3; }
};

// A class id used only in CoCreateInstanceMakesRegisteredClassesOnly, which registers it and
// unregisters it before the test ends.
constexpr CLSID kTestClass = TAVREL_GUID(0xf10);

class ComThread : public ::testing::Test {
  protected:
    // ASSERT_EQ on S_OK requires the thread to start each test uninitialised; S_FALSE here would
    // mean an earlier test left COM initialised.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST(ComObject, AnswersForItsInterfacesTheirBasesAndOneIdentity) {
    // liveObjects is a process-wide count, so the test compares against this snapshot rather than
    // against zero.
    const auto before = tavrel::com::liveObjects();
    // A new object already holds one reference and is counted as live without an AddRef.
    auto* object = new TwoFaced;
    EXPECT_EQ(tavrel::com::liveObjects(), before + 1);

    void* base = nullptr;
    void* derived = nullptr;
    void* other = nullptr;
    void* unknown1 = nullptr;
    void* unknown2 = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_ITestBase, &base), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_ITestDerived, &derived), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_ITestOther, &other), S_OK);
    EXPECT_EQ(static_cast<ITestBase*>(base)->base(), 1);
    EXPECT_EQ(static_cast<ITestDerived*>(derived)->derived(), 2);
    EXPECT_EQ(static_cast<ITestOther*>(other)->other(), 3);
    // Asked through either interface, IUnknown is the same pointer.
    ASSERT_EQ(static_cast<ITestOther*>(other)->QueryInterface(IID_IUnknown, &unknown1), S_OK);
    // The two IUnknown queries start from different interface tables (ITestOther and ITestBase),
    // yet both must yield one identity pointer.
    ASSERT_EQ(static_cast<ITestBase*>(base)->QueryInterface(IID_IUnknown, &unknown2), S_OK);
    EXPECT_EQ(unknown1, unknown2);

    // The pointer is seeded non-null so that the check below proves a failed query writes null
    // rather than leaving the slot untouched.
    void* missing = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_ITestMissing, &missing), E_NOINTERFACE);
    EXPECT_EQ(missing, nullptr);
    // A null out-pointer is refused without adding a reference; the AddRef count of 7 below
    // depends on that (1 from birth + 5 successful queries + this AddRef).
    EXPECT_EQ(object->QueryInterface(IID_ITestBase, nullptr), E_POINTER);

    // Five references from the queries and the one from birth.
    EXPECT_EQ(object->AddRef(), 7u);
    static_cast<ITestBase*>(base)->Release();
    static_cast<ITestDerived*>(derived)->Release();
    static_cast<ITestOther*>(other)->Release();
    static_cast<IUnknown*>(unknown1)->Release();
    static_cast<IUnknown*>(unknown2)->Release();
    // After the five interface releases, 2 references remain (birth and the AddRef above), so the
    // returns are 1 and then 0, and the object leaves the live count.
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(tavrel::com::liveObjects(), before);
}

// A plain TEST with no fixture, so this thread has no CoInitialize; the seeded pointer shows the
// failure also nulls the output.
TEST(CoCreateInstance, NeedsCoInitializeOnTheCallingThread) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ComThread, CoInitializeCountsItsCalls) {
    // A second CoInitialize on the same thread returns S_FALSE but still counts; the
    // CoUninitialize here balances it, leaving TearDown's call to balance SetUp's.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
}

TEST_F(ComThread, CoCreateInstanceMakesRegisteredClassesOnly) {
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);

    // The factory gets the requested IID and out-pointer; createAs builds a TwoFaced and answers
    // the query, which is how CoCreateInstance can hand back ITestOther directly.
    tavrel::com::registerClass(kTestClass, [](REFIID riid, void** out) {
        return tavrel::com::createAs<TwoFaced>(riid, out);
    });
    const auto before = tavrel::com::liveObjects();
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_ITestOther, &object),
              S_OK);
    EXPECT_EQ(static_cast<ITestOther*>(object)->other(), 3);
    // A return of 0 proves CoCreateInstance left exactly one reference, the one it handed out.
    EXPECT_EQ(static_cast<ITestOther*>(object)->Release(), 0u);
    EXPECT_EQ(tavrel::com::liveObjects(), before);

    // A query the class cannot answer leaves nothing alive.
    EXPECT_EQ(
        CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_ITestMissing, &object),
        E_NOINTERFACE);
    // The object built for the failed ITestMissing query must already be destroyed, since the live
    // count is back to the snapshot.
    EXPECT_EQ(tavrel::com::liveObjects(), before);

    // Passing an outer IUnknown asks for aggregation, which this class refuses; the outer object
    // is still released so it does not leak.
    auto* outer = new TwoFaced;
    EXPECT_EQ(CoCreateInstance(kTestClass, outer->identity(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               &object),
              CLASS_E_NOAGGREGATION);
    outer->Release();
    // Unregistering restores the not-registered state that the first check of this test relies on.
    tavrel::com::unregisterClass(kTestClass);
}

TEST(Strings, BstrKnowsItsLengthAndVariantClearFreesWhatItHolds) {
    BSTR text = SysAllocString(u"Microsoft DV Camera and VCR");
    // SysStringLen counts characters, not bytes, and reports a null BSTR as length 0.
    EXPECT_EQ(SysStringLen(text), 27u);
    EXPECT_EQ(SysStringLen(nullptr), 0u);

    VARIANT holding;
    VariantInit(&holding);
    holding.vt = VT_BSTR;
    holding.bstrVal = text;
    EXPECT_EQ(VariantClear(&holding), S_OK);  // LeakSanitizer sees the string go
    // VariantClear frees the held string and resets the tag, so the variant can be reused or
    // cleared again.
    EXPECT_EQ(holding.vt, VT_EMPTY);

    auto* object = new TwoFaced;
    // The extra reference belongs to the variant; VariantClear releases it, leaving only the birth
    // reference for the final Release.
    object->AddRef();
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_UNKNOWN;
    reference.punkVal = object->identity();
    EXPECT_EQ(VariantClear(&reference), S_OK);
    EXPECT_EQ(object->Release(), 0u);

    VARIANT odd;
    VariantInit(&odd);
    odd.vt = 0x7777;
    // A type tag VariantClear does not recognise is rejected with DISP_E_BADVARTYPE.
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

}  // namespace

#include <objbase.h>

#include "com/com_init.h"

namespace {

thread_local int t_initCount = 0;

}  // namespace

// As on Windows: the first call on a thread gives S_OK, every further one S_FALSE, and each
// needs its CoUninitialize.
HRESULT CoInitialize(LPVOID) {
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

namespace tavrel::com {

bool initializedOnThisThread() {
    return t_initCount > 0;
}

}  // namespace tavrel::com

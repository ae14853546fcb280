#pragma once
// The Win32 subset the program is written against, provided on Linux by this platform.

#include "windef.h"
#include "winbase.h"
#include "winerror.h"
#include "winuser.h"
#include "winpower.h"
#include "resources.h"

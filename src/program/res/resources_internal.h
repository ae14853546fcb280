/*
 * Builders of the toolbar bitmap, icon and sync dialogs, which TavrelResources gathers into the
 * module.
 */
#pragma once

#include <windows.h>

BitmapResource MakeToolbarBitmap();
IconResource MakeProgramIcon();
DialogTemplate MakeSyncRecDialog();
DialogTemplate MakeWaitDialog();

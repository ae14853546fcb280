/*
 * Builders of the toolbar strip and program icon resources.
 */
#pragma once

#include <windows.h>

BitmapResource MakeToolbarBitmap();
IconResource MakeProgramIcon();

#pragma once
// The program's module: its menu, dialogs, toolbar bitmap, icon and version record.

#include <windows.h>

const ModuleResources& TavrelResources();

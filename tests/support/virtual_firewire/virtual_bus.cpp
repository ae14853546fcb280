#include "virtual_firewire.h"

namespace tavrel::testing::vfw {}

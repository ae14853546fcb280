#pragma once

namespace tavrel::com {

// Whether CoInitialize has been called (and not undone) on the calling thread.
bool initializedOnThisThread();

}  // namespace tavrel::com

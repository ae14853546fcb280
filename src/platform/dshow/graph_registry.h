#pragma once
// The filter graphs alive in the process, so that the end of the session can stop them all.

#include <dshow.h>

namespace tavrel::dshow {

void graphCreated(IMediaControl* graph);
void graphDestroyed(IMediaControl* graph);

}  // namespace tavrel::dshow

// The backends' side of TMessageTarget (ui.h): the registry of message targets
// that SendWindowMessage consults before it looks for a native window.
#pragma once

#include "platform/ui.h"

namespace platform {

// Delivers a message to the TMessageTarget named by `window`, on the calling
// thread. Returns false, doing nothing, when `window` names no live target.
bool SendToMessageTarget(TWindowHandle window, unsigned message, TWParam wParam,
                         TLParam lParam, TLResult& result);

}  // namespace platform

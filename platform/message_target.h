// The backends' side of PostWindowMessage and PostWindowMessageWhenIdle
// (ui.h): the portable part delivers
// to a TMessageTarget when the handle names one, and hands every other
// non-zero handle to the backend's native delivery.
#pragma once

#include "platform/ui.h"

namespace platform {

// Post a message to the native window `window` (never 0, never a message
// target) with the promises of PostWindowMessage and of
// PostWindowMessageWhenIdle. One of each per backend.
bool PostNativeWindowMessage(TWindowHandle window, unsigned message, TWParam wParam,
                             TLParam lParam);
bool PostNativeWindowMessageWhenIdle(TWindowHandle window, unsigned message, TWParam wParam,
                                     TLParam lParam);

}  // namespace platform

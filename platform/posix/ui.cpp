#include "platform/message_target.h"
#include "platform/ui.h"

namespace platform {

TLResult SendWindowMessage(TWindowHandle window, unsigned message, TWParam wParam,
                           TLParam lParam) {
  TLResult result = 0;
  if (SendToMessageTarget(window, message, wParam, lParam, result)) return result;
  return 0;
}

}  // namespace platform

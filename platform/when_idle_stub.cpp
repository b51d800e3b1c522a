/*
 * Idle posting here just posts the message at once, returning PostWindowMessage's result.
 */
#include "platform/ui.h"
namespace platform {
bool PostWindowMessageWhenIdle(TWindowHandle window, unsigned message, TWParam wParam, TLParam lParam) {
  return PostWindowMessage(window, message, wParam, lParam);
}
}  // namespace platform

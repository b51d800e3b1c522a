#include "platform/message_target.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

// Target handles count down from the top of the address space, where no
// native window handle lies.
struct TTargetRegistry {
  std::mutex lock;  // held for a whole delivery, so a target is never destroyed mid-call
  std::map<TWindowHandle, IMessageHandler*> targets;
  TWindowHandle next = ~TWindowHandle{0};
};

TTargetRegistry& Registry() {
  static auto* registry = new TTargetRegistry;  // never destroyed: posters may outlive main
  return *registry;
}

}  // namespace

TMessageTarget::TMessageTarget(IMessageHandler& handler) {
  auto& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  fHandle = registry.next--;
  registry.targets.emplace(fHandle, &handler);
}

TMessageTarget::~TMessageTarget() {
  auto& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.targets.erase(fHandle);
}

namespace {

// Hands the message to the message target `window` names, at once; false
// when it names none.
bool DeliveredToTarget(TWindowHandle window, unsigned message, TWParam wParam, TLParam lParam) {
  auto& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto found = registry.targets.find(window);
  if (found == registry.targets.end()) return false;
  found->second->WindowMessage(message, wParam, lParam);
  return true;
}

}  // namespace

bool PostWindowMessage(TWindowHandle window, unsigned message, TWParam wParam, TLParam lParam) {
  if (window == 0) return false;
  if (DeliveredToTarget(window, message, wParam, lParam)) return true;
  return PostNativeWindowMessage(window, message, wParam, lParam);
}

bool PostWindowMessageWhenIdle(TWindowHandle window, unsigned message, TWParam wParam,
                               TLParam lParam) {
  if (window == 0) return false;
  if (DeliveredToTarget(window, message, wParam, lParam)) return true;
  return PostNativeWindowMessageWhenIdle(window, message, wParam, lParam);
}

}  // namespace platform

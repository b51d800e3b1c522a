// The form without a display on Linux: headless, a form has no window and
// its view shows nothing.
#include "platform/posix/ui_internal.h"

namespace platform {
namespace posix {
namespace {

// A view that nobody sees: appended text goes nowhere.
class THeadlessMemo : public TMemo {
 public:
  void AppendText(std::u16string_view) override {}
  int LineCount() const override { return 0; }
  void DeleteFirstLines(int) override {}
};

// Kept in the registry under a handle of its own, which is never given out:
// the form has no window to post to, and its close path is the shared one.
class THeadlessForm : public TFormBase {
 public:
  explicit THeadlessForm(IFormEvents& events) : TFormBase(events) {}

  TWindowHandle Handle() const override { return 0; }
  TMemo& Memo() override { return fMemo; }
  void Show() override {}

 protected:
  void Close() override { Gone(); }

 private:
  THeadlessMemo fMemo;
};

}  // namespace

std::unique_ptr<TFormBase> NewHeadlessForm(IFormEvents& events) {
  return std::make_unique<THeadlessForm>(events);
}

}  // namespace posix
}  // namespace platform

// The claim of the program's folder on Windows never lets a start run
// unclaimed: a mutex of the claim's name that this process may not open is
// held by another, and a name that another kind of object has taken gives
// no claim at all, so the start ends.
#include "platform/instance.h"

#include <gtest/gtest.h>

#include <string>

#include "common/test_common.h"
#include "platform/ui.h"
#include "platform/win32/win32.h"
#include "win32/win_test_util.h"

namespace {

using testing_support::Wide;

// One test, so that no other process of these tests holds the name meanwhile;
// neither case leaves this process holding the claim.
TEST(FolderClaim, NeverRunsUnclaimed) {
  const std::wstring name = Wide(platform::ClaimName());
  ASSERT_FALSE(name.empty());

  // A mutex whose empty access list lets nobody open it (another user's,
  // or the same user's elevated).
  SECURITY_DESCRIPTOR closed;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION));
  ACL empty;
  ASSERT_TRUE(::InitializeAcl(&empty, sizeof empty, ACL_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&closed, TRUE, &empty, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &closed, FALSE};
  platform::win32::THandle other(::CreateMutexW(&attributes, FALSE, name.c_str()));
  ASSERT_TRUE(other);
  EXPECT_FALSE(platform::ClaimProgramFolder());
  other.Close();

  // An event of that name.
  platform::win32::THandle event(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(event);
  EXPECT_THROW(platform::ClaimProgramFolder(), platform::EStartFailure);
}

}  // namespace

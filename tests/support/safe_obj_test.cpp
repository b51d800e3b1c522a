// The ownership guard and the thread-safe list of texts.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/uSafeObj.h"

namespace {

// Counts its own destructions into a counter the test owns.
struct TTracked {
  // Keeps a reference to the counter, not a copy, so the test can still read the count after the
  // object is gone.
  explicit TTracked(int& destroyed) : fDestroyed(destroyed) {}
  ~TTracked() { ++fDestroyed; }
  int& fDestroyed;
};

// Copying a handle adds a reference to the same guard, so the object is destroyed once, and only
// after the last copy leaves its scope.
TEST(MakeSafe, GuardEndsItsObjectWithTheLastHandle) {
  int destroyed = 0;
  TTracked* object = nullptr;
  {
    TSafeHandle guard = MakeSafe(new TTracked(destroyed), object);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(&object->fDestroyed, &destroyed);
    {
      TSafeHandle second = guard;  // another reference to the same guard
      EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 0) << "a handle is still held";
  }
  EXPECT_EQ(destroyed, 1);
}

// The second MakeSafe call overwrites object with the new instance but leaves the first guard
// owning the first one; only the assignment below drops the first guard's last reference.
TEST(MakeSafe, ReplacingTheHandleEndsThePreviousObjectThen) {
  int first = 0, second = 0;
  TTracked* object = nullptr;
  TSafeHandle guard = MakeSafe(new TTracked(first), object);
  TTracked* previous = object;
  TSafeHandle next = MakeSafe(new TTracked(second), object);
  EXPECT_EQ(first, 0) << "creating the new guard must not end the old object";
  EXPECT_NE(object, previous);
  guard = next;
  EXPECT_EQ(first, 1) << "assigning the variable ends the object it guarded";
  EXPECT_EQ(second, 0);
  // After the assignment, guard and next share the second guard, so both must be cleared before
  // its object ends.
  next = TSafeHandle();
  guard = TSafeHandle();
  EXPECT_EQ(second, 1);
}

TEST(MakeSafe, NullInstanceGivesAWorkingHandle) {
  // Starts non-null so the test can see that MakeSafe writes nullptr back, not that it leaves the
  // variable untouched.
  TTracked* object = reinterpret_cast<TTracked*>(0x1);
  TSafeHandle guard = MakeSafe<TTracked>(nullptr, object);
  EXPECT_EQ(object, nullptr);
  ASSERT_TRUE(guard);
  void* asInterface = nullptr;
  // The pointer QueryInterface gives out carries its own reference, so it is released here before
  // the guard is dropped.
  EXPECT_TRUE(guard->QueryInterface(ISafeObject::IID, &asInterface));
  ASSERT_NE(asInterface, nullptr);
  static_cast<ISafeObject*>(asInterface)->Release();
  guard = TSafeHandle();  // destroys nothing, crashes nothing
}

TEST(MakeSafe, QueryInterfaceKnowsOnlyItsInterfaces) {
  int destroyed = 0;
  TTracked* object = nullptr;
  TSafeHandle guard = MakeSafe(new TTracked(destroyed), object);
  // Any GUID other than ISafeObject::IID; out starts non-null because a failed query is expected
  // to write nullptr into it.
  const TGuid other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(guard->QueryInterface(other, &out));
  EXPECT_EQ(out, nullptr);
  ASSERT_TRUE(guard->QueryInterface(ISafeObject::IID, &out));
  auto* asked = static_cast<ISafeObject*>(out);
  guard = TSafeHandle();
  EXPECT_EQ(destroyed, 0) << "the reference QueryInterface gave keeps the guard";
  // The pointer from QueryInterface now holds the only reference, so its Release ends the object.
  asked->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(MakeSafe, TheInterfaceOperationMakesAnIndependentGuard) {
  int first = 0, second = 0;
  TTracked* object = nullptr;
  TSafeHandle guard = MakeSafe(new TTracked(first), object);
  // Takes a TOwnedObject and returns a guard with its own count, so clearing one guard leaves the
  // other's object alive.
  TSafeHandle other = guard->MakeSafe(TOwnedObject(new TTracked(second)));
  ASSERT_TRUE(other);
  EXPECT_NE(other.get(), guard.get());
  other = TSafeHandle();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 0) << "the guard it was called on is untouched";
  guard = TSafeHandle();
  EXPECT_EQ(first, 1);
}

// Push appends at the end, Insert puts at the front, and Pop takes from the front: a, b, then c
// inserted gives c, a, b.
TEST(SafeStrings, PushInsertPopOrder) {
  TSafeStrings list;
  list.Push("a");
  list.Push("b");
  list.Insert("c");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0), "c");
  EXPECT_EQ(list.GetItem(2), "b");
  EXPECT_EQ(list.Pop(), "c");
  EXPECT_EQ(list.Pop(), "a");
  EXPECT_EQ(list.Pop(), "b");
  EXPECT_EQ(list.Count(), 0);
}

// Pop on an empty list returns an empty string, the same as a pushed empty entry; only Count tells
// the two apart.
TEST(SafeStrings, PopOfEmptyListAndOfEmptyEntryLookAlike) {
  TSafeStrings list;
  EXPECT_EQ(list.Pop(), "");
  EXPECT_EQ(list.Count(), 0);
  list.Push("");
  list.Push("x");
  EXPECT_EQ(list.Pop(), "");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Pop(), "x");
}

// Delete shifts later entries down: from a, b, a, c, deleting index 1 gives a, a, c, and then
// index 2 removes c.
TEST(SafeStrings, DuplicatesAndDeleteKeepTheRestInOrder) {
  TSafeStrings list;
  for (const char* text : {"a", "b", "a", "c"}) list.Push(text);
  list.Delete(1);
  list.Delete(2);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), "a");
  EXPECT_EQ(list.Items(1), "a");
}

// Indexes -1, 1 and 5 are all out of range for one entry; Delete throws EListError and GetItem
// throws std::out_of_range, each with the index in its message.
TEST(SafeStrings, IndexErrorsLeaveTheListUnchangedAndTheLockFree) {
  TSafeStrings list;
  list.Push("only");
  for (int index : {-1, 1, 5}) {
    SCOPED_TRACE(index);
    try {
      list.Delete(index);
      ADD_FAILURE() << "Delete did not fail";
    } catch (const EListError& error) {
      EXPECT_EQ(std::string(error.what()),
                "List index out of bounds (" + std::to_string(index) + ")");
    }
    try {
      (void)list.GetItem(index);
      ADD_FAILURE() << "GetItem did not fail";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(std::string(error.what()),
                "List index out of bounds (" + std::to_string(index) + ")");
    }
    // The lock was released: another thread can use the list at once.
    std::thread other([&] { list.Push("other"); });
    // Push must take the lock, so if a throw had left it held, this join would hang.
    other.join();
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0), "only");
    // Removes the other thread's entry so each round starts again from the one entry.
    list.Delete(1);
  }
}

// Pop takes from the front, so each thread's entries must come out in the order it pushed them,
// however the threads interleave.
TEST(SafeStrings, ConcurrentPushesLoseNothingAndKeepEachThreadsOrder) {
  TSafeStrings list;
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string text = std::to_string(t) + ":" + std::to_string(i);
        list.Push(std::string(text.begin(), text.end()));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(list.Count(), kThreads * kEach);
  // next[t] is the index that thread t's next popped entry must carry.
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    std::string entry = list.Pop();
    std::string text(entry.begin(), entry.end());
    int t = std::stoi(text.substr(0, text.find(':')));
    int i = std::stoi(text.substr(text.find(':') + 1));
    ASSERT_EQ(i, next[t]) << "entries of one thread out of order";
    ++next[t];
  }
  EXPECT_EQ(list.Pop(), "");
}

TEST(SafeStrings, ConcurrentPopsNeverReturnTheSameEntry) {
  TSafeStrings list;
  constexpr int kEntries = 20000;
  for (int i = 0; i < kEntries; ++i) {
    std::string text = "e" + std::to_string(i);
    list.Push(std::string(text.begin(), text.end()));
  }
  std::vector<std::vector<std::string>> taken(4);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&list, &mine] {
      // No pushed entry is empty, so the first empty Pop means the list has run out.
      for (std::string entry = list.Pop(); !entry.empty(); entry = list.Pop()) {
        mine.push_back(entry);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // An equal total and set size together show that no entry was lost or handed to two threads.
  std::set<std::string> all;
  std::size_t total = 0;
  for (const auto& mine : taken) {
    total += mine.size();
    all.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kEntries));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kEntries));
}

}  // namespace

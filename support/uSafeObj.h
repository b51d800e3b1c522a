// The support unit: an ownership guard and a thread-safe list of texts (the
// log writer, which uses both, is in uLog.h).
//
// Ownership guard. MakeSafe ties the life of one object to a reference-
// counted handle (ISafeObject): the object is destroyed when the last handle
// to its guard goes. A routine that opens something keeps the handle in a
// local variable; assigning another handle to that variable destroys the
// previous object at that moment, and leaving the routine destroys the last.
// A guard is created, held and released on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

// ---------------------------------------------------------------------------
// Reference-counted interfaces

struct TGuid {
  std::uint32_t d1;
  std::uint16_t d2;
  std::uint16_t d3;
  std::uint8_t d4[8];
  friend bool operator==(const TGuid&, const TGuid&) = default;
};

// The base of reference-counted interfaces: acquire, release, query.
class IInterface {
 public:
  // Sets `out` to this object as the interface `iid` (acquired) and returns
  // true, or sets it to null and returns false when it has no such interface.
  virtual bool QueryInterface(const TGuid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  // Releases one reference; the object destroys itself when none is left.
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IInterface() = default;
};

// A counted reference to an interface, as a variable holds one: copying
// acquires, assigning releases what the variable held before, destruction
// releases.
template <class I>
class TIntf {
 public:
  TIntf() = default;
  // Takes over `taken`, which the caller has already acquired.
  static TIntf Adopt(I* taken) {
    TIntf result;
    result.fPtr = taken;
    return result;
  }
  TIntf(const TIntf& other) : fPtr(other.fPtr) {
    if (fPtr) fPtr->AddRef();
  }
  TIntf(TIntf&& other) noexcept : fPtr(std::exchange(other.fPtr, nullptr)) {}
  TIntf& operator=(TIntf other) noexcept {
    std::swap(fPtr, other.fPtr);
    return *this;  // `other` releases what this variable held
  }
  ~TIntf() {
    if (fPtr) fPtr->Release();
  }
  I* operator->() const { return fPtr; }
  I* get() const { return fPtr; }
  explicit operator bool() const { return fPtr != nullptr; }

 private:
  I* fPtr = nullptr;
};

// ---------------------------------------------------------------------------
// Ownership guard

// An object of any type together with the way to destroy it; null allowed.
class TOwnedObject {
 public:
  TOwnedObject() = default;
  template <class T>
  explicit TOwnedObject(T* object)
      : fObject(object), fDestroy([](void* p) { delete static_cast<T*>(p); }) {}

  void* get() const { return fObject; }
  // Destroys the object (a no-op for null) and leaves this empty.
  void Destroy();

 private:
  void* fObject = nullptr;
  void (*fDestroy)(void*) = nullptr;
};

class ISafeObject;
using TSafeHandle = TIntf<ISafeObject>;

// The guard's interface.
class ISafeObject : public IInterface {
 public:
  // {4D1E5EFE-BE7A-C0DE-11B3-C0326DA03A05}
  static constexpr TGuid IID = {
      0x4D1E5EFE, 0xBE7A, 0xC0DE, {0x11, 0xB3, 0xC0, 0x32, 0x6D, 0xA0, 0x3A, 0x05}};

  // Creates a new, independent guard for `instance`, as the free MakeSafe
  // does; the guard it is called on is not touched.
  virtual TSafeHandle MakeSafe(TOwnedObject instance) = 0;
};

// Implements ISafeObject. Its count starts at 0; the object destroys itself
// when the count returns to 0, and with it the guarded object.
class TSafeObject : public ISafeObject {
 public:
  explicit TSafeObject(TOwnedObject instance) : FInstance(instance) {}

  bool QueryInterface(const TGuid& iid, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  TSafeHandle MakeSafe(TOwnedObject instance) override;

 protected:
  // Takes the guarded object out of FInstance first, then destroys it.
  ~TSafeObject() override;

 private:
  TOwnedObject FInstance;
  std::atomic<std::uint32_t> fRefCount{0};
};

// Guards `instance` (which may be null) and returns the guard's handle; sets
// `obj` to `instance`, so that an object can be created, guarded and used as
// its own type in one step:  auto guard = MakeSafe(new TFoo(...), foo);
TSafeHandle MakeSafe(TOwnedObject instance);
template <class T>
TSafeHandle MakeSafe(T* instance, T*& obj) {
  obj = instance;
  return MakeSafe(TOwnedObject(instance));
}

// ---------------------------------------------------------------------------
// Thread-safe list of texts

// The error of an index outside 0 .. Count-1; what() is
// "List index out of bounds (<index>)".
class EListError : public std::out_of_range {
 public:
  explicit EListError(int index);
};

// An ordered list of texts behind one lock; used as the log's FIFO queue,
// whose texts are byte texts in the ANSI code page (bytes a child wrote stay
// bytes until the file). Unsorted, duplicates and empty texts allowed. Every operation holds the
// lock for the one list operation only, and takes no other lock meanwhile.
// Any thread may call any operation.
class TSafeStrings {
 public:
  TSafeStrings() = default;
  TSafeStrings(const TSafeStrings&) = delete;
  TSafeStrings& operator=(const TSafeStrings&) = delete;

  // Appends `hint` at the end.
  void Push(std::string hint);
  // Returns the first entry and removes it; an empty text, changing nothing,
  // when the list is empty. An empty entry and an empty list look alike.
  std::string Pop();
  // Inserts `hint` at the front.
  void Insert(std::string hint);
  // Removes the entry at `index`; throws EListError, changing nothing, when
  // there is none.
  void Delete(int index);
  // The entry at `Index`; throws EListError when there is none.
  std::string GetItem(int Index) const;
  std::string Items(int Index) const { return GetItem(Index); }
  int Count() const;

 private:
  std::deque<std::string> FList;
  mutable std::mutex FLock;
};

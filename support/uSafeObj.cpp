// The support unit: the ownership guard and the thread-safe list of texts.
#include "support/uSafeObj.h"

// ---------------------------------------------------------------------------
// Ownership guard

namespace {

// The identity of the base interface, which every interface also answers to.
constexpr TGuid kIInterfaceIID = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace

void TOwnedObject::Destroy() {
  void* object = std::exchange(fObject, nullptr);
  auto destroy = std::exchange(fDestroy, nullptr);
  if (object != nullptr && destroy != nullptr) destroy(object);
}

bool TSafeObject::QueryInterface(const TGuid& iid, void** out) {
  if (iid == ISafeObject::IID || iid == kIInterfaceIID) {
    AddRef();
    *out = static_cast<ISafeObject*>(this);
    return true;
  }
  *out = nullptr;
  return false;
}

std::uint32_t TSafeObject::AddRef() { return fRefCount.fetch_add(1) + 1; }

std::uint32_t TSafeObject::Release() {
  std::uint32_t left = fRefCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

TSafeHandle TSafeObject::MakeSafe(TOwnedObject instance) { return ::MakeSafe(instance); }

TSafeObject::~TSafeObject() {
  // The field is cleared before the object goes, so that nothing reached
  // from the object's destruction sees a guard that still holds it.
  TOwnedObject instance = std::exchange(FInstance, TOwnedObject());
  instance.Destroy();
}

TSafeHandle MakeSafe(TOwnedObject instance) {
  auto* guard = new TSafeObject(instance);
  guard->AddRef();
  return TSafeHandle::Adopt(guard);
}

// ---------------------------------------------------------------------------
// Thread-safe list of texts

EListError::EListError(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}

void TSafeStrings::Push(std::string hint) {
  std::lock_guard<std::mutex> hold(FLock);
  FList.push_back(std::move(hint));
}

std::string TSafeStrings::Pop() {
  std::string result;
  std::lock_guard<std::mutex> hold(FLock);
  if (!FList.empty()) {
    result = std::move(FList.front());
    FList.pop_front();
  }
  return result;
}

void TSafeStrings::Insert(std::string hint) {
  std::lock_guard<std::mutex> hold(FLock);
  FList.push_front(std::move(hint));
}

void TSafeStrings::Delete(int index) {
  std::lock_guard<std::mutex> hold(FLock);
  if (index < 0 || static_cast<std::size_t>(index) >= FList.size()) throw EListError(index);
  FList.erase(FList.begin() + index);
}

std::string TSafeStrings::GetItem(int Index) const {
  std::lock_guard<std::mutex> hold(FLock);
  if (Index < 0 || static_cast<std::size_t>(Index) >= FList.size()) throw EListError(Index);
  return FList[static_cast<std::size_t>(Index)];
}

int TSafeStrings::Count() const {
  std::lock_guard<std::mutex> hold(FLock);
  return static_cast<int>(FList.size());
}

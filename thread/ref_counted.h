// Intrusive reference counting for objects shared between threads (main-thread tasks,
// transfers). The count changes only through atomic operations; a CRefPtr itself is not
// shared between threads without its owner's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// Base of a reference-counted class T (T derives from CRefThreadSafeBase<T>). A fresh object
// starts with count 0; the Release that brings the count to 0 deletes it through the virtual
// destructor.
template <typename T>
class CRefThreadSafeBase {
 public:
  CRefThreadSafeBase() = default;
  CRefThreadSafeBase(const CRefThreadSafeBase&) = delete;
  CRefThreadSafeBase& operator=(const CRefThreadSafeBase&) = delete;

  // Adds one reference; returns the new count.
  int32_t AddRef() const { return ref_count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Drops one reference; deletes the object when it was the last. Returns the new count.
  int32_t Release() const {
    const int32_t count = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete static_cast<const T*>(this);
    return count;
  }

  // The current count; only meaningful while the caller holds a reference.
  int32_t RefCount() const { return ref_count_.load(std::memory_order_acquire); }

 protected:
  virtual ~CRefThreadSafeBase() = default;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

// A counted pointer to a CRefThreadSafeBase object; may be null.
template <typename T>
class CRefPtr {
 public:
  CRefPtr() = default;
  CRefPtr(std::nullptr_t) {}
  CRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CRefPtr(const CRefPtr& other) : CRefPtr(other.p_) {}
  CRefPtr(CRefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <typename U>
  CRefPtr(const CRefPtr<U>& other) : CRefPtr(other.get()) {}
  ~CRefPtr() {
    if (p_) p_->Release();
  }

  // Adds a reference to the new object before releasing the old one, so assigning an object
  // to a pointer that already holds it is safe.
  CRefPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old) old->Release();
    return *this;
  }
  CRefPtr& operator=(const CRefPtr& other) {
    if (this != &other) *this = other.p_;
    return *this;
  }
  CRefPtr& operator=(CRefPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  CRefPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  friend bool operator==(const CRefPtr& a, const CRefPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const CRefPtr& a, const T* b) { return a.p_ == b; }
  friend bool operator==(const CRefPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Object base of every Tarvenix class.
//
// Layout: the class's own dual interface (primary base, so its vtable is the interface's), then
// ISupportErrorInfo, then the reference count, then the derived class's fields. No virtual function
// is declared here or in a derived class: every slot belongs to the interfaces.
//
// Lifecycle: make<T>() allocates with every field value-initialised (null, 0, empty), runs the
// initialise hook T::initialize() and only then hands the object out. The last Release runs the
// terminate hook T::terminate(), then the destructor releases the remaining fields; from the last
// Release on, the count is pinned far from zero, so the object cannot be destroyed twice. A
// client's Release never changes the thread's error info, whatever the destruction it starts lets
// go of; the library's own release keeps it only for a container's teardown. A
// destruction that starts while another one is running on the same thread is queued and run after
// it, so a chain of library objects that only reference each other is freed by a loop, never by
// nested calls.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <new>
#include <type_traits>

#include "frame/contract.h"
#include "frame/dispatch.h"
#include "frame/errors.h"

namespace frame {

/// Live library objects (containers, links, nodes): what the allocator's object pools hold; with
/// the class-object locks it decides DllCanUnloadNow.
long live_objects() noexcept;

namespace detail {
using Destroy = void (*)(void*) noexcept;
/// Runs `destroy(object)` now, or after the destruction already running on this thread.
void reclaim(void* object, Destroy destroy) noexcept;
/// The thread slot behind reclaim(): taken at module load (false when the process has none left)
/// and given back at unload.
bool attach_thread_slot() noexcept;
void detach_thread_slot() noexcept;
void* allocate(std::size_t size) noexcept;
void deallocate(void* p, std::size_t size) noexcept;
}  // namespace detail

template <class Derived, class Itf>
class Object : public Itf, public ISupportErrorInfo {
  static_assert(std::is_base_of_v<IDispatch, Itf>, "a Tarvenix interface is dual");

 public:
  using Interface = Itf;

  // IUnknown
  TARVENIX_ANY_ALIGNMENT HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    if (same_guid(iid, __uuidof(Itf)) || same_guid(iid, IID_IDispatch) || same_guid(iid, IID_IUnknown)) {
      *out = static_cast<Itf*>(this);
    } else if (same_guid(iid, IID_ISupportErrorInfo)) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    add_ref();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return add_ref(); }
  /// The client's Release: the destruction it may start, with everything that destruction lets
  /// go of, runs under an ErrorInfoGuard, so the caller's error info is as it left it.
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const long left = drop(1);
    TARVENIX_EXPECT(left >= 0, "a count never goes below zero");
    if (left == 0) {
      const ErrorInfoGuard guard;
      die();
    }
    return static_cast<ULONG>(left);
  }

  // IDispatch: served from the class's member table (frame/dispatch.h).
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) noexcept override {
    return type_info(__uuidof(Itf), index, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) noexcept override {
    return ids_of_names(Derived::members, iid, names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* arg_err) noexcept override {
    return invoke(Derived::members, static_cast<Itf*>(this), id, iid, flags, params, result, excep, arg_err);
  }

  // ISupportErrorInfo
  TARVENIX_ANY_ALIGNMENT HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override {
    return same_guid(iid, __uuidof(Itf)) ? S_OK : S_FALSE;
  }

  /// Non-virtual count operations for the library's own use on objects it made.
  ULONG add_ref() noexcept {
    const long now = ++refs_;
    TARVENIX_EXPECT(now > 1, "a count is taken only on a live object");
    return static_cast<ULONG>(now);
  }
  /// A second count on an object make() just created and nobody else has seen yet.
  void add_ref_unshared() noexcept {
    const long now = refs_.load(std::memory_order_relaxed);
    TARVENIX_EXPECT(now == 1, "an unshared object holds its creation count alone");
    refs_.store(now + 1, std::memory_order_relaxed);
  }
  /// Whether a count besides one the caller holds is held on this object: releasing the caller's
  /// then leaves it alive (unless another thread lets go of its own count meanwhile).
  bool shared() const noexcept { return refs_.load(std::memory_order_relaxed) > 1; }
  /// Drops `n` counts at once; the last one destroys. The library's own release, from inside a
  /// member or a teardown: a link or node it destroys lets go of its element without a guard of
  /// its own (a member may change the error info when it succeeds; a teardown has its guard).
  ULONG release(long n = 1) noexcept {
    TARVENIX_EXPECT(n >= 1, "a release drops at least one count");
    const long left = drop(n);
    TARVENIX_EXPECT(left >= 0, "a count never goes below zero");
    if (left == 0) {
      if constexpr (kHasTerminate) {
        const ErrorInfoGuard guard;
        die();
      } else {
        die();
      }
    }
    return static_cast<ULONG>(left);
  }

  /// `p` as an object of this class that this module made, or null for any other object offering
  /// the interface (a client's, or another module's): a test of its vtable, never a cast of faith.
  static Derived* recognise(Itf* p) noexcept {
    return p && *reinterpret_cast<void* const*>(p) == vtable_.load(std::memory_order_relaxed) ? static_cast<Derived*>(p)
                                                                                              : nullptr;
  }

  /// A count this object holds on itself until the end of the scope that asked for it.
  class Pin {
   public:
    explicit Pin(Derived* self) noexcept : self_(self) { self_->add_ref(); }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() { self_->release(); }

   private:
    Derived* self_;
  };
  /// Keeps this object alive for the rest of a member that calls out (lets go of an element,
  /// calls a node a client made): a callback that drops the client's last reference then
  /// destroys the object when the member returns, never under it.
  [[nodiscard]] Pin pin() noexcept { return Pin(static_cast<Derived*>(this)); }

  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return detail::allocate(size); }
  static void operator delete(void* p, std::size_t size) noexcept { detail::deallocate(p, size); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { detail::deallocate(p, sizeof(Derived)); }

  /// Raises `hr` with error info naming this class's interface: only in a member the client called,
  /// for a failure it reports itself.
  static HRESULT fail(HRESULT hr) noexcept { return raise(hr, __uuidof(Itf)); }

 protected:
  Object() noexcept = default;
  ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Default hooks; a class that needs one declares its own.
  HRESULT initialize() noexcept { return S_OK; }
  void terminate() noexcept {}

 private:
  template <class T>
  friend HRESULT make(T** out) noexcept;

  static constexpr bool kHasTerminate = !std::is_same_v<decltype(&Derived::terminate), decltype(&Object::terminate)>;

  // Drops `n` counts the caller holds; answers the counts left. A caller that holds every count is
  // alone with the object (nobody else may touch the count), so its last counts go without an
  // interlocked operation: that operation would wait for the object's line to arrive, where a load
  // lets the work behind it go on. The acquire pairs with the releases of other threads' counts.
  long drop(long n) noexcept {
    if (refs_.load(std::memory_order_acquire) == n) return 0;
    return refs_.fetch_sub(n, std::memory_order_acq_rel) - n;
  }

  // Pinned while it is destroyed: a count that a terminate hook or an element's release callback
  // takes and drops again never brings it back to zero.
  void die() noexcept {
    refs_.store(kDying, std::memory_order_relaxed);
    detail::reclaim(static_cast<Derived*>(this), &destroy);
  }

  // A terminate hook tears down what the object holds, and the destructor lets go of the fields:
  // both call out to client objects and may run their release code. Whoever started the
  // destruction holds the ErrorInfoGuard around it (see Release and release), so that it also
  // covers the destructions this one queues behind it on the thread.
  static void destroy(void* p) noexcept {
    Derived* self = static_cast<Derived*>(p);
    if constexpr (kHasTerminate) self->terminate();
    delete self;
  }

  /// Notes the vtable of a new object for recognise(). Written only when it changes (once per
  /// process, as a rule): every walk reads the word, and a write on every new object would pass
  /// its cache line from thread to thread.
  void remember_vtable() noexcept {
    void* const vtable = *reinterpret_cast<void* const*>(static_cast<Itf*>(this));
    if (vtable_.load(std::memory_order_relaxed) != vtable) vtable_.store(vtable, std::memory_order_relaxed);
  }

  static constexpr long kDying = LONG_MAX / 2;
  static inline std::atomic<void*> vtable_{nullptr};

  std::atomic<long> refs_{1};
};

/// Whether T is one of the library's classes (its count operations need no virtual call).
template <class T>
concept LibraryClass = requires {
  typename T::Interface;
}
&&std::is_base_of_v<Object<T, typename T::Interface>, T>;

/// `p` as a T, for a pointer the code knows to be one of T it made and never handed out (a link a
/// container keeps in its own chain): a plain cast, which the checked build verifies.
template <LibraryClass T>
T* trusted_cast(typename T::Interface* p) noexcept {
  TARVENIX_EXPECT(!p || T::recognise(p), "a trusted pointer is one of the library's own objects");
  return static_cast<T*>(p);
}

/// `p` as a T when it is one of the library's own, null for any object a client made or gave: the
/// test a walk over links a client may have written makes before it reads a node's fields.
template <LibraryClass T>
T* as_library(typename T::Interface* p) noexcept {
  return T::recognise(p);
}

/// Creates a T (count 1, owned by the caller) and runs its initialise hook. On failure nothing is
/// left alive; the HRESULT is bare, for the member the client called to raise.
template <class T>
HRESULT make(T** out) noexcept {
  *out = nullptr;
  T* obj = new (std::nothrow) T();
  if (!obj) return E_OUTOFMEMORY;
  obj->remember_vtable();
  const HRESULT hr = obj->initialize();
  if (FAILED(hr)) {
    obj->release();
    return hr;
  }
  *out = obj;
  return S_OK;
}

/// Class-object entry: creates a T and answers `iid` on it.
template <class T>
HRESULT create_instance(REFIID iid, void** out) noexcept {
  T* obj;
  HRESULT hr = make(&obj);
  if (FAILED(hr)) return hr;
  hr = obj->QueryInterface(iid, out);
  obj->release();
  return hr;
}

}  // namespace frame

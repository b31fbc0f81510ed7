// job.h: the elements the C++ examples keep in Tarvenix containers. A container holds any object
// that offers IDispatch and only counts references on it, so a plain C++ object does: this one
// has a name, says when its last reference goes, and counts the jobs still alive, so that a
// program can check at its end that every reference it was handed has been released.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdio>
#include <string>

// A private interface identifier by which a program recognises its own jobs among the
// IDispatch pointers a container hands back.
// {6F1B8D52-3C47-4E0A-9B1D-2A5E7C94F063}
inline constexpr IID IID_Job = {0x6f1b8d52, 0x3c47, 0x4e0a, {0x9b, 0x1d, 0x2a, 0x5e, 0x7c, 0x94, 0xf0, 0x63}};

class Job final : public IDispatch {
 public:
  // A new job with one reference, the caller's.
  static Job* create(const wchar_t* name) { return new Job(name); }

  // The job behind an element a container handed back, or null for somebody else's object. The
  // result borrows the caller's reference on `element`.
  static Job* from(IDispatch* element) {
    Job* job = nullptr;
    if (!element || FAILED(element->QueryInterface(IID_Job, reinterpret_cast<void**>(&job)))) return nullptr;
    job->Release();  // the element's own reference keeps it alive
    return job;
  }

  static long alive() { return alive_; }
  const wchar_t* name() const { return name_.c_str(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_Job)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      std::wprintf(L"    (job \"%ls\" is gone: its last reference was released)\n", name());
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // Nothing to call by name: the containers never call their elements.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  explicit Job(const wchar_t* name) : name_(name) { ++alive_; }
  ~Job() { --alive_; }

  std::wstring name_;
  LONG refs_ = 1;
  static inline long alive_ = 0;
};

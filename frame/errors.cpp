/*
 * Gives HRESULTs their text and manages the calling thread's COM error object. A failure that
 * starts here goes through raise(), which fills a new object from describe(); one from a called
 * object goes through pass_on(), which keeps the callee's object or falls back to raise(). Without
 * call_out() beforehand, pass_on() would take stale info for the callee's.
 */
#include "frame/errors.h"

#include "frame/holders.h"

namespace frame {

const wchar_t* describe(HRESULT hr) noexcept {
  switch (hr) {
    case kObjectNotSet: return L"Object variable not set";
    case kSubscriptOutOfRange: return L"Subscript out of range";
    // Shares its text with the script code, so exception_code() never changes the description.
    case E_OUTOFMEMORY:
    case kScriptOutOfMemory: return L"Out of memory";
    case E_POINTER: return L"Invalid pointer";
    case E_INVALIDARG: return L"Invalid argument";
    case E_NOINTERFACE: return L"No such interface supported";
    case CLASS_E_NOAGGREGATION: return L"Class does not support aggregation";
    case DISP_E_MEMBERNOTFOUND: return L"Object doesn't support this property or method";
    case DISP_E_UNKNOWNNAME: return L"Unknown name";
    case DISP_E_UNKNOWNINTERFACE: return L"Unknown interface";
    case DISP_E_BADPARAMCOUNT: return L"Wrong number of arguments";
    case DISP_E_PARAMNOTFOUND: return L"Parameter not found";
    case DISP_E_PARAMNOTOPTIONAL: return L"Argument not optional";
    case DISP_E_BADINDEX: return L"Invalid index";
    case DISP_E_EXCEPTION: return L"Exception occurred";
    case DISP_E_TYPEMISMATCH: return L"Type mismatch";
    case DISP_E_OVERFLOW: return L"Overflow";
    case DISP_E_BADVARTYPE: return L"Bad variable type";
    case DISP_E_NONAMEDARGS: return L"Named arguments not supported";
    default: return L"Operation failed";
  }
}

HRESULT exception_code(HRESULT hr) noexcept { return hr == E_OUTOFMEMORY ? kScriptOutOfMemory : hr; }

HRESULT raise(HRESULT hr, REFIID iid) noexcept {
  ComPtr<ICreateErrorInfo> create;
  // Failing to build the object costs only the description; the caller still gets `hr`.
  if (FAILED(CreateErrorInfo(create.GetAddressOf()))) return hr;
  create->SetGUID(iid);
  create->SetSource(const_cast<LPOLESTR>(L"Tarvenix"));
  create->SetDescription(const_cast<LPOLESTR>(describe(hr)));
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
  return hr;
}

HRESULT pass_on(HRESULT hr, REFIID iid) noexcept {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
    // GetErrorInfo took the object off the thread, so it must be put back for the client.
    SetErrorInfo(0, info.Get());
    return hr;
  }
  return raise(hr, iid);
}

void call_out() noexcept { SetErrorInfo(0, nullptr); }

ErrorInfoGuard::ErrorInfoGuard() noexcept {
  // Reading also clears the thread's info; S_FALSE means there was none, and saved_ stays null.
  if (GetErrorInfo(0, saved_.GetAddressOf()) != S_OK) saved_.Reset();
}

// A null saved_ clears whatever was set meanwhile, restoring an empty start too.
ErrorInfoGuard::~ErrorInfoGuard() { SetErrorInfo(0, saved_.Get()); }

}  // namespace frame

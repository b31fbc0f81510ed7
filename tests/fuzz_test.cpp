// Seeded random late binding. Calls go to every DISPID of every class and to DISPIDs no class has,
// with random wFlags, argument counts, named arguments and argument types (every automation VARTYPE
// by value and by reference, VARIANT references nested several levels, a few invalid VARTYPEs), with
// pVarResult, pExcepInfo and puArgErr sometimes null; GetIDsOfNames gets member and parameter names
// in any case, and names nobody declares. Every answer must be one a client can act on: S_OK,
// DISP_E_EXCEPTION with EXCEPINFO filled, another DISP_E_* code (puArgErr inside the arguments for
// an argument error), E_INVALIDARG or E_POINTER. Objects the calls hand back join the pool, so deeper
// structures get built and called.
//
// The calls run in rounds. At the end of a round every structure is taken apart through the vtables
// and released, and no element and no library object may be left alive. A client can build
// reference cycles through the public links; so that only the library's own leaks count, every
// library object passed as an argument, and every object a link held before a client wrote the link,
// is kept until the end of the round and cleared then. Walks follow LeftChild and RightChild, so a
// link write that would close a loop of children is passed Null instead, and before a Delete in a
// round with rewritten links the tree is made a tree again; a Delete must never leave a loop.
// A round has one of three styles: anything goes; no tree link is written (the trees stay as the
// library shaped them); or only foreign objects and library objects made for the call are passed
// and no link but those of the round's own items and nodes is written, so no cycle can form, nothing
// is cleared, and every structure goes by its own Release, with whatever its links hold.
//
// TARVENIX_FUZZ_CALLS sets the number of calls (default 200000, about a second), TARVENIX_FUZZ_SEED
// the seed.
#include "tests/support.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Tarvenix_members.h"

namespace test {
namespace {

// splitmix64: the whole run follows from the seed.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  bool one_in(std::uint32_t n) { return below(n) == 0; }
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(static_cast<std::uint32_t>(N))];
  }

 private:
  std::uint64_t state_;
};

// The classes as the IDL declares them (Tarvenix_members.h) -------------------------------------

// A class by its place in the IDL; kForeign is any other object. The members, their parameters and
// results come from the IDL; what the fuzzer does with particular classes (walks, teardowns, the
// links it keeps acyclic) is its own.
constexpr int kStack = idl::Stack::index, kQueue = idl::Queue::index, kQueueDBL = idl::QueueDBL::index,
              kItem = idl::QueueDBLItem::index, kHeap = idl::Heap::index, kHeapNode = idl::HeapNode::index,
              kHeap2 = idl::Heap2::index, kHeapNode2 = idl::HeapNode2::index;
constexpr int kClasses = static_cast<int>(idl::kClassCount);
constexpr int kForeign = kClasses;
static_assert(idl::kMaxParams <= 3, "a call made to fit a member names at most three of its parameters");

constexpr WORD kMethod = DISPATCH_METHOD, kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT,
               kPutRef = DISPATCH_PROPERTYPUTREF;

using MemberInfo = idl::Member;
using ClassInfo = idl::ClassInfo;
constexpr const ClassInfo (&kInfo)[kClasses] = idl::kClasses;

// The names a caller may pass a member's parameters by: a method's (a property put takes its value
// by position).
const wchar_t* param_name(const MemberInfo& m, unsigned i) { return m.kind == kMethod ? m.params[i].name : nullptr; }

bool is_tree(int kind) { return kind == kHeap || kind == kHeap2; }
bool is_node(int kind) { return kind == kHeapNode || kind == kHeapNode2; }

// Names compare as the library compares them: ASCII letters without case.
bool same_name(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    wchar_t x = *a, y = *b;
    if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - 32);
    if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

// A foreign automation object ---------------------------------------------------------------------

// Offers IDispatch only; its default property is 7, so it converts where a number is expected.
// Asked for one of the library's interfaces it sometimes answers S_OK with a null pointer.
class Stranger final : public toolkit::StubDispatch<> {
 public:
  static IDispatch* make() {
    ++live_;
    return new Stranger;
  }
  static long live() { return live_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    for (const ClassInfo& c : kInfo) {
      if (iid == *c.iid && ++asked_ % 3 == 0) return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG n = --refs_;
    if (!n) {
      --live_;
      delete this;
    }
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) noexcept override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      VariantInit(result);
      V_VT(result) = VT_I4;
      V_I4(result) = 7;
    }
    return S_OK;
  }

 private:
  Stranger() = default;
  static inline long live_ = 0;
  ULONG refs_ = 1;
  unsigned asked_ = 0;
};

template <class I>
ComPtr<I> as(IUnknown* p) {
  ComPtr<I> q;
  if (p) p->QueryInterface(__uuidof(I), reinterpret_cast<void**>(q.GetAddressOf()));
  return q;
}

int kind_of(IUnknown* p) {
  for (int k = 0; k < kClasses; ++k) {
    IUnknown* q = nullptr;
    if (SUCCEEDED(p->QueryInterface(*kInfo[k].iid, reinterpret_cast<void**>(&q))) && q) {
      q->Release();
      return k;
    }
  }
  return kForeign;
}

// The storage of one call's arguments -------------------------------------------------------------

// Typed storage a VT_BYREF argument points to: any VARIANT value fits (a DECIMAL is the largest).
union Cell {
  DECIMAL dec;
  BSTR str;
  IUnknown* unk;
  SAFEARRAY* arr;
};

struct Frame {
  static constexpr unsigned kArgs = 6, kVars = 96, kCells = 48;
  VARIANT argv[kArgs];
  DISPID named[kArgs + 1];
  UINT argc = 0;
  VARIANT vars[kVars];  // targets of VT_BYREF|VT_VARIANT
  unsigned nvars = 0;
  Cell cells[kCells];
  VARTYPE cell_vt[kCells];
  unsigned ncells = 0;
  Cell saved[kCells];  // the cells as the call got them

  VARIANT* new_var() {
    if (nvars == kVars) return nullptr;
    VARIANT* v = &vars[nvars++];
    VariantInit(v);
    return v;
  }
  Cell* new_cell(VARTYPE vt) {
    if (ncells == kCells) return nullptr;
    cell_vt[ncells] = vt;
    Cell* c = &cells[ncells++];
    std::memset(c, 0, sizeof *c);
    return c;
  }
  void snapshot() { std::memcpy(saved, cells, ncells * sizeof(Cell)); }

  // A by-reference parameter the operation writes (LeftOrRight) may be stored into a number, a
  // date, a currency, a Boolean or a string; storage of any other type must come back as it went.
  // Puts back what was overwritten (it is ours to free); returns the type of the storage, or -1.
  int overwritten() {
    int vt = -1;
    for (unsigned i = 0; i < ncells; ++i) {
      switch (cell_vt[i]) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BOOL:
        case VT_DECIMAL:
        case VT_BSTR: continue;
        default: break;
      }
      if (std::memcmp(&cells[i], &saved[i], sizeof(Cell)) != 0) {
        cells[i] = saved[i];
        vt = cell_vt[i];
      }
    }
    return vt;
  }

  // The callee may have written into any of it (a by-reference LeftOrRight): whatever is there now
  // is ours to free.
  void release() {
    for (UINT i = 0; i < argc; ++i) VariantClear(&argv[i]);
    for (unsigned i = 0; i < nvars; ++i) VariantClear(&vars[i]);
    for (unsigned i = 0; i < ncells; ++i) {
      Cell& c = cells[i];
      const VARTYPE vt = cell_vt[i];
      if (vt & VT_ARRAY) {
        if (c.arr) SafeArrayDestroy(c.arr);
      } else if (vt == VT_BSTR) {
        SysFreeString(c.str);
      } else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && c.unk) {
        c.unk->Release();
      }
    }
    argc = 0;
    nvars = ncells = 0;
  }
};

std::string narrow(const wchar_t* s) {
  std::string r;
  for (; s && *s; ++s) r += *s < 128 ? static_cast<char>(*s) : '?';
  return r;
}

std::string hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

std::string type_text(const VARIANT* v, int depth = 0) {
  const VARTYPE vt = V_VT(v);
  if (vt == (VT_BYREF | VT_VARIANT)) {
    if (!V_VARIANTREF(v)) return "ref(null)";
    if (depth > 20) return "ref(...)";
    return "ref(" + type_text(V_VARIANTREF(v), depth + 1) + ")";
  }
  return hex(vt);
}

const char* hr_name(HRESULT hr) {
  switch (hr) {
    case S_OK: return "S_OK";
    case DISP_E_EXCEPTION: return "DISP_E_EXCEPTION";
    case DISP_E_MEMBERNOTFOUND: return "DISP_E_MEMBERNOTFOUND";
    case DISP_E_BADPARAMCOUNT: return "DISP_E_BADPARAMCOUNT";
    case DISP_E_TYPEMISMATCH: return "DISP_E_TYPEMISMATCH";
    case DISP_E_OVERFLOW: return "DISP_E_OVERFLOW";
    case DISP_E_PARAMNOTFOUND: return "DISP_E_PARAMNOTFOUND";
    case DISP_E_PARAMNOTOPTIONAL: return "DISP_E_PARAMNOTOPTIONAL";
    case DISP_E_BADVARTYPE: return "DISP_E_BADVARTYPE";
    case DISP_E_UNKNOWNINTERFACE: return "DISP_E_UNKNOWNINTERFACE";
    case DISP_E_UNKNOWNNAME: return "DISP_E_UNKNOWNNAME";
    case DISP_E_NONAMEDARGS: return "DISP_E_NONAMEDARGS";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_POINTER: return "E_POINTER";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case static_cast<HRESULT>(0x800A005B): return "object not set (0x800A005B)";
    case static_cast<HRESULT>(0x800A0009): return "subscript out of range (0x800A0009)";
    default: return nullptr;
  }
}

std::string hr_text(HRESULT hr) {
  const char* n = hr_name(hr);
  return n ? n : hex(static_cast<ULONG>(hr));
}

// The fuzzer --------------------------------------------------------------------------------------

struct Obj {
  IDispatch* p;  // one count, held by the pool or the keep list
  int kind;
};

constexpr HRESULT kObjectNotSet = static_cast<HRESULT>(0x800A005B);
constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);
constexpr std::size_t kPoolSize = 40;
constexpr LONG kCountBound = 4096;  // a Heap Count above it is cut down before a walk driven by it
constexpr int kMaxFaults = 10;

const wchar_t* const kOtherNames[] = {L"",       L"Foo", L"Count ", L"C\u00f6unt", L"Item2", L"Nothing",
                                      L"Value_", L"RHS", L"RetVal", L"_NewEnum",   L"Pop\t"};

class Fuzzer {
 public:
  Fuzzer(std::uint64_t seed, std::uint64_t calls) : rng_(seed), seed_(seed), budget_(calls) {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetDescription(const_cast<LPOLESTR>(kStale));
      create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&stale_));
      create->Release();
    }
  }
  ~Fuzzer() {
    SetErrorInfo(0, nullptr);
    if (stale_) stale_->Release();
  }

  void run() {
    while (calls_ < budget_ && faults_ < kMaxFaults) {
      ++rounds_;
      start_round();
      const std::uint64_t end = calls_ + 500 + rng_.below(2500);
      while (calls_ < end && calls_ < budget_ && faults_ < kMaxFaults) {
        ++calls_;
        if (rng_.one_in(250)) add_new_object();
        if (!pool_.empty() && rng_.one_in(400)) {  // let go of a structure in the middle of the round
          const std::size_t i = rng_.below(static_cast<std::uint32_t>(pool_.size()));
          drop(pool_[i]);
          pool_[i] = pool_.back();
          pool_.pop_back();
        }
        if (rng_.one_in(10)) {
          names_once();
        } else {
          invoke_once();
        }
      }
      if (!end_round()) break;
    }
  }

  void report() const {
    std::printf(
        "fuzz: seed %s, %llu calls (%llu Invoke, %llu GetIDsOfNames) in %llu rounds, %llu links written Null "
        "to keep the children acyclic\n",
        hex(seed_).c_str(), static_cast<unsigned long long>(calls_),
        static_cast<unsigned long long>(calls_ - names_calls_), static_cast<unsigned long long>(names_calls_),
        static_cast<unsigned long long>(rounds_), static_cast<unsigned long long>(neutralized_));
    for (const auto& [hr, n] : invoke_results_) {
      std::printf("fuzz:   Invoke        %-40s %llu\n", hr_text(hr).c_str(), static_cast<unsigned long long>(n));
      if (hr == DISP_E_EXCEPTION) {
        for (const auto& [sc, m] : scodes_)
          std::printf("fuzz:     scode       %-38s %llu\n", hr_text(sc).c_str(), static_cast<unsigned long long>(m));
      }
    }
    for (const auto& [hr, n] : names_results_)
      std::printf("fuzz:   GetIDsOfNames %-40s %llu\n", hr_text(hr).c_str(), static_cast<unsigned long long>(n));
    std::printf("fuzz: calls made to fit a member, and how many succeeded (at least %llu and a tenth of them):\n",
                static_cast<unsigned long long>(success_floor()));
    for (const ClassInfo& cls : kInfo) {
      for (std::size_t i = 0; i < cls.member_count; ++i) {
        const MemberInfo& m = cls.members[i];
        const auto it = fitted_calls_.find(&m);
        const Tally t = it == fitted_calls_.end() ? Tally{} : it->second;
        std::printf("fuzz:   %-12s %-18s %-6s %8llu %8llu\n", narrow(cls.name).c_str(), narrow(m.name).c_str(),
                    kind_text(m.kind), static_cast<unsigned long long>(t.calls),
                    static_cast<unsigned long long>(t.succeeded));
      }
    }
    std::fflush(stdout);
  }

  // A generator that has gone wrong (every call refused for its arguments, a member never reached)
  // still makes its calls without a fault: so the calls made to fit each member of each class must
  // succeed as often as the floors below ask, and GetIDsOfNames must find names in one call of
  // 10000 too.
  void expect_successes() const {
    const std::uint64_t floor = success_floor();
    for (const ClassInfo& cls : kInfo) {
      for (std::size_t i = 0; i < cls.member_count; ++i) {
        const MemberInfo& m = cls.members[i];
        const auto it = fitted_calls_.find(&m);
        const Tally t = it == fitted_calls_.end() ? Tally{} : it->second;
        const std::uint64_t at_least = std::max(floor, success_floor(t));
        EXPECT_GE(t.succeeded, at_least) << narrow(cls.name) << "." << narrow(m.name) << " (" << kind_text(m.kind)
                                         << "): " << t.succeeded << " of the " << t.calls
                                         << " calls made to fit it succeeded";
      }
    }
    const auto found = names_results_.find(S_OK);
    EXPECT_GE(found == names_results_.end() ? 0 : found->second, floor) << "GetIDsOfNames: too few names found";
  }

 private:
  static constexpr const wchar_t* kStale = L"stale error info from before the call";

  struct Tally {  // the calls made to fit one member
    std::uint64_t calls = 0, succeeded = 0;
  };

  // Successes each member must reach: one in 10000 calls of the run, and one in ten of the calls
  // made to fit it. A healthy run of the default seed clears both on every member with a margin
  // of five or more (the report prints the figures).
  std::uint64_t success_floor() const { return calls_ / 10000; }
  static std::uint64_t success_floor(const Tally& t) { return t.calls / 10; }

  static const char* kind_text(WORD kind) {
    return kind == kGet ? "get" : kind == kPut ? "put" : kind == kPutRef ? "putref" : "method";
  }

  static const MemberInfo* row(const ClassInfo& cls, DISPID id, WORD kind) {
    for (std::size_t i = 0; i < cls.member_count; ++i)
      if (cls.members[i].id == id && cls.members[i].kind == kind) return &cls.members[i];
    return nullptr;
  }

  // Faults ----------------------------------------------------------------------------------------

  void fault(const std::string& what) {
    ++faults_;
    ADD_FAILURE() << "seed " << hex(seed_) << ", call " << calls_ << " (round " << rounds_ << "): " << what << "\n  in "
                  << call_text_;
  }

  // The pool and the keep list -------------------------------------------------------------------

  void adopt(IDispatch* p, int kind) {  // takes over one count
    for (const Obj& o : pool_) {
      if (o.p == p) {
        p->Release();
        return;
      }
    }
    if (pool_.size() >= kPoolSize) {
      const std::size_t i = rng_.below(static_cast<std::uint32_t>(pool_.size()));
      drop(pool_[i]);
      pool_[i] = pool_.back();
      pool_.pop_back();
    }
    pool_.push_back({p, kind});
  }

  void drop(const Obj& o) {
    // Once links were rewritten, Heap's walks driven by parent links may cut off parts of other
    // trees; what a Heap or HeapNode reaches is then taken apart at the end of the round.
    if (rewired_ && (o.kind == kHeap || o.kind == kHeapNode)) keep(o.p, o.kind);
    o.p->Release();
  }

  void keep(IDispatch* p, int kind) {
    if (!p || kind == kForeign || !kept_set_.insert(p).second) return;
    p->AddRef();
    kept_.push_back({p, kind});
  }

  // A new library object, with one count for the caller. In a round of foreign objects, the items and
  // nodes it makes are nobody's but the round's: their links may be written (with new objects).
  IDispatch* make_object(int kind) {
    IDispatch* p = create<IDispatch>(*kInfo[kind].clsid).Detach();
    if (p && style_ == kForeignOnly && (kind == kItem || is_node(kind)) && own_set_.insert(p).second) {
      p->AddRef();
      own_.push_back(p);
    }
    return p;
  }

  void add_new_object() {
    const std::uint32_t r = rng_.below(kClasses + 2);
    if (r < kClasses) {
      if (IDispatch* p = make_object(static_cast<int>(r))) adopt(p, static_cast<int>(r));
    } else if (r == kClasses) {
      adopt(Element::make(next_element_++).Detach(), kForeign);
    } else {
      adopt(Stranger::make(), kForeign);
    }
  }

  void start_round() {
    const std::uint32_t r = rng_.below(10);
    style_ = r < 4 ? kWild : r < 7 ? kTreesAsShaped : kForeignOnly;
    for (int k = 0; k < kClasses; ++k) {
      for (int n = 1 + static_cast<int>(rng_.below(2)); n > 0; --n)
        if (IDispatch* p = make_object(k)) adopt(p, k);
    }
    for (int i = 0; i < 3; ++i) adopt(Element::make(next_element_++).Detach(), kForeign);
    adopt(Stranger::make(), kForeign);
  }

  Obj target_of_class(int kind) {
    std::vector<std::size_t> of;
    for (std::size_t i = 0; i < pool_.size(); ++i)
      if (pool_[i].kind == kind) of.push_back(i);
    if (of.empty()) {
      IDispatch* p = make_object(kind);
      adopt(p, kind);
      return {p, kind};
    }
    return pool_[of[rng_.below(static_cast<std::uint32_t>(of.size()))]];
  }

  // An object for an argument, with a count for the caller; null sometimes. A library object passed
  // anywhere is kept to the end of the round: a link may now hold it. A round of foreign objects
  // passes those, or library objects made for the call that nothing else holds.
  IDispatch* any_object(int want = -1) {
    if (rng_.one_in(8) || pool_.empty()) return nullptr;
    if (style_ == kForeignOnly) {
      if (want != kForeign && rng_.one_in(want >= 0 ? 2 : 4))
        return make_object(want >= 0 ? want : static_cast<int>(rng_.below(kClasses)));
      want = kForeign;
    }
    Obj o = pool_[rng_.below(static_cast<std::uint32_t>(pool_.size()))];
    if (want >= 0 && (style_ == kForeignOnly || !rng_.one_in(3))) {
      std::vector<std::size_t> of;
      for (std::size_t i = 0; i < pool_.size(); ++i)
        if (pool_[i].kind == want) of.push_back(i);
      if (!of.empty()) o = pool_[of[rng_.below(static_cast<std::uint32_t>(of.size()))]];
      if (style_ == kForeignOnly && o.kind != kForeign) return nullptr;
    }
    keep(o.p, o.kind);
    o.p->AddRef();
    return o.p;
  }

  // Values ---------------------------------------------------------------------------------------

  LONGLONG integer() {
    static const LONGLONG kInts[] = {0,
                                     1,
                                     -1,
                                     2,
                                     3,
                                     7,
                                     127,
                                     128,
                                     -128,
                                     255,
                                     256,
                                     32767,
                                     32768,
                                     -32768,
                                     -32769,
                                     65535,
                                     65536,
                                     INT32_MAX,
                                     INT32_MIN,
                                     0x80000000LL,
                                     0xFFFFFFFFLL,
                                     0x100000000LL,
                                     INT64_MAX,
                                     INT64_MIN};
    return rng_.one_in(4) ? static_cast<LONGLONG>(rng_.next()) : rng_.pick(kInts);
  }

  double real() {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    static const double kReals[] = {0.0,
                                    -0.0,
                                    1.0,
                                    -1.0,
                                    0.5,
                                    2.0,
                                    3.0,
                                    2.5,
                                    -2.5,
                                    1e10,
                                    2147483647.0,
                                    2147483648.0,
                                    -2147483649.0,
                                    4294967296.0,
                                    1e20,
                                    3.4028234663852886e38,
                                    3.4028235677973366e38,
                                    3.4028235677973362e38,
                                    3.4028236e38,
                                    -3.5e38,
                                    1e39,
                                    1e300,
                                    DBL_MAX,
                                    -DBL_MAX,
                                    DBL_MIN,
                                    4.9406564584124654e-324,
                                    1.401298464324817e-45,
                                    7e-46,
                                    1e-40};
    switch (rng_.below(12)) {
      case 0: return nan;
      case 1: return -nan;
      case 2: return rng_.one_in(2) ? inf : -inf;
      case 3: {
        double d;
        const std::uint64_t bits = rng_.next();
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      default: return rng_.pick(kReals);
    }
  }

  float real32() {
    static const float kFloats[] = {0.f,     -0.f,     1.f,     -1.f,         0.5f,   2.f,        3.f,
                                    FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 1e-40f, 16777217.f, 2147483648.f};
    switch (rng_.below(8)) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return rng_.one_in(2) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
      default: return rng_.pick(kFloats);
    }
  }

  BSTR text() {
    static const wchar_t* const kTexts[] = {L"",
                                            L"0",
                                            L"1",
                                            L"-1",
                                            L"2",
                                            L"3",
                                            L"1.5",
                                            L"2.5",
                                            L"1e20",
                                            L"1e39",
                                            L"3.4028236e38",
                                            L"-3.5E+38",
                                            L"1e-50",
                                            L"NaN",
                                            L"inf",
                                            L"-0",
                                            L" 7 ",
                                            L"&H10",
                                            L"0x10",
                                            L"True",
                                            L"False",
                                            L"a",
                                            L"b",
                                            L"key",
                                            L"Key",
                                            L"\u00e9",
                                            L"12abc",
                                            L"1,5",
                                            L"2147483648",
                                            L"-2147483649",
                                            L"99999999999999999999"};
    switch (rng_.below(16)) {
      case 0: return nullptr;
      case 1: return SysAllocStringLen(L"a\0b", 3);
      case 2: {
        std::wstring s(200 + rng_.below(200), L'x');
        return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
      }
      case 3: return SysAllocStringByteLen("abc", 3);  // an odd number of bytes
      default: return SysAllocString(rng_.pick(kTexts));
    }
  }

  DECIMAL decimal() {
    DECIMAL d{};
    d.scale = static_cast<BYTE>(rng_.one_in(8) ? 29 + rng_.below(200) : rng_.below(29));
    d.sign = rng_.one_in(8) ? static_cast<BYTE>(0x7F) : (rng_.one_in(2) ? DECIMAL_NEG : 0);
    d.Hi32 = rng_.one_in(2) ? 0 : static_cast<ULONG>(rng_.next());
    d.Lo64 = rng_.one_in(2) ? rng_.below(10) : rng_.next();
    return d;
  }

  SAFEARRAY* array(VARTYPE element) {
    SAFEARRAY* a = SafeArrayCreateVector(element, 0, 3);
    if (!a) return nullptr;
    for (LONG i = 0; i < 3; ++i) {
      if (element == VT_I4) {
        LONG v = i + 1;
        SafeArrayPutElement(a, &i, &v);
      } else {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_I4;
        V_I4(&v) = i;
        SafeArrayPutElement(a, &i, &v);
      }
    }
    return a;
  }

  // A by-value VARIANT of type vt that owns its value.
  void value_of(VARIANT* v, VARTYPE vt) {
    VariantInit(v);
    switch (vt) {
      case VT_I1: V_I1(v) = static_cast<CHAR>(integer()); break;
      case VT_UI1: V_UI1(v) = static_cast<BYTE>(integer()); break;
      case VT_I2: V_I2(v) = static_cast<SHORT>(integer()); break;
      case VT_UI2: V_UI2(v) = static_cast<USHORT>(integer()); break;
      case VT_I4: V_I4(v) = static_cast<LONG>(integer()); break;
      case VT_UI4: V_UI4(v) = static_cast<ULONG>(integer()); break;
      case VT_I8: V_I8(v) = integer(); break;
      case VT_UI8: V_UI8(v) = static_cast<ULONGLONG>(integer()); break;
      case VT_INT: V_INT(v) = static_cast<INT>(integer()); break;
      case VT_UINT: V_UINT(v) = static_cast<UINT>(integer()); break;
      case VT_R4: V_R4(v) = rng_.one_in(2) ? real32() : static_cast<float>(rng_.below(8)); break;
      case VT_R8: V_R8(v) = real(); break;
      case VT_CY: V_CY(v).int64 = integer(); break;
      case VT_DATE: V_DATE(v) = real(); break;
      case VT_BSTR: V_BSTR(v) = text(); break;
      case VT_DISPATCH: V_DISPATCH(v) = any_object(); break;
      case VT_UNKNOWN: V_UNKNOWN(v) = any_object(); break;
      case VT_ERROR: {
        static const SCODE kErrors[] = {DISP_E_PARAMNOTFOUND, DISP_E_PARAMNOTFOUND, DISP_E_PARAMNOTFOUND, S_OK, E_FAIL,
                                        DISP_E_TYPEMISMATCH,  kObjectNotSet,        E_OUTOFMEMORY};
        V_ERROR(v) = rng_.one_in(6) ? static_cast<SCODE>(rng_.next()) : rng_.pick(kErrors);
        break;
      }
      case VT_BOOL: {
        static const VARIANT_BOOL kBools[] = {VARIANT_TRUE, VARIANT_FALSE, 1, 5, -2, 0x7FFF};
        V_BOOL(v) = rng_.pick(kBools);
        break;
      }
      case VT_DECIMAL: V_DECIMAL(v) = decimal(); break;
      case VT_ARRAY | VT_I4:
      case VT_ARRAY | VT_VARIANT:
        V_ARRAY(v) = array(vt & VT_TYPEMASK);
        if (!V_ARRAY(v)) vt = VT_EMPTY;
        break;
      default: break;
    }
    V_VT(v) = vt;  // last: a DECIMAL covers the type field
  }

  void any_value(VARIANT* v) {
    static const VARTYPE kTypes[] = {VT_EMPTY,
                                     VT_NULL,
                                     VT_I1,
                                     VT_UI1,
                                     VT_I2,
                                     VT_UI2,
                                     VT_I4,
                                     VT_I4,
                                     VT_UI4,
                                     VT_I8,
                                     VT_UI8,
                                     VT_INT,
                                     VT_UINT,
                                     VT_R4,
                                     VT_R4,
                                     VT_R8,
                                     VT_R8,
                                     VT_CY,
                                     VT_DATE,
                                     VT_BSTR,
                                     VT_BSTR,
                                     VT_BSTR,
                                     VT_DISPATCH,
                                     VT_DISPATCH,
                                     VT_DISPATCH,
                                     VT_UNKNOWN,
                                     VT_ERROR,
                                     VT_ERROR,
                                     VT_BOOL,
                                     VT_DECIMAL,
                                     VT_ARRAY | VT_I4,
                                     VT_ARRAY | VT_VARIANT};
    value_of(v, rng_.pick(kTypes));
  }

  // A value a parameter of its type mostly accepts; for an object of a class's interface, mostly
  // one of that class.
  void fitting_value(VARIANT* v, const idl::Param& p) {
    VariantInit(v);
    if ((p.type == VT_I4 || p.type == VT_R4) && rng_.one_in(12)) {  // an object whose default property is the number
      V_VT(v) = VT_DISPATCH;
      V_DISPATCH(v) = any_object(kForeign);
      return;
    }
    switch (p.type) {
      case VT_DISPATCH: {
        const int want = p.object_class;
        const std::uint32_t r = rng_.below(20);
        if (r == 0) {
          V_VT(v) = VT_NULL;
        } else if (r == 1) {
          V_VT(v) = VT_EMPTY;
        } else if (r == 2) {
          V_VT(v) = VT_UNKNOWN;
          V_UNKNOWN(v) = any_object(want);
        } else {
          V_VT(v) = VT_DISPATCH;
          V_DISPATCH(v) = any_object(want);
        }
        return;
      }
      case VT_I4: {
        static const LONG kFlags[] = {0, 1, 2, 3, -1, 0x7FFFFFFF, 0};
        const LONG n = rng_.pick(kFlags);
        switch (rng_.below(6)) {
          case 0:
            V_VT(v) = VT_I2;
            V_I2(v) = static_cast<SHORT>(n);
            return;
          case 1:
            V_VT(v) = VT_R8;
            V_R8(v) = n;
            return;
          case 2:
            V_VT(v) = VT_BSTR;
            V_BSTR(v) = SysAllocString(std::to_wstring(n).c_str());
            return;
          default:
            V_VT(v) = VT_I4;
            V_I4(v) = n;
            return;
        }
      }
      case VT_R4: {
        const float f = rng_.one_in(10) ? real32() : static_cast<float>(rng_.below(8)) * (rng_.one_in(4) ? 0.5f : 1.f);
        switch (rng_.below(6)) {
          case 0:
            V_VT(v) = VT_R8;
            V_R8(v) = rng_.one_in(4) ? real() : f;
            return;
          case 1:
            V_VT(v) = VT_I4;
            V_I4(v) = static_cast<LONG>(rng_.below(8));
            return;
          case 2:
            V_VT(v) = VT_BSTR;
            V_BSTR(v) = SysAllocString(std::to_wstring(rng_.below(8)).c_str());
            return;
          default:
            V_VT(v) = VT_R4;
            V_R4(v) = f;
            return;
        }
      }
      case VT_BSTR: {
        static const wchar_t* const kKeys[] = {L"", L"a", L"b", L"key", L"a"};
        V_VT(v) = VT_BSTR;
        V_BSTR(v) = rng_.one_in(8)   ? nullptr
                    : rng_.one_in(8) ? SysAllocStringLen(L"a\0b", 3)
                                     : SysAllocString(rng_.pick(kKeys));
        if (rng_.one_in(10)) {
          SysFreeString(V_BSTR(v));
          V_VT(v) = VT_I4;
          V_I4(v) = static_cast<LONG>(rng_.below(3));
        }
        return;
      }
      default: any_value(v); return;
    }
  }

  // Passes `val` (owned, by value) as `slot`: by value, through a typed reference to storage of its
  // type, or through a VARIANT reference (which may itself hold a reference).
  void place(VARIANT* slot, const VARIANT& val, int depth = 0) {
    const VARTYPE vt = V_VT(&val);
    const std::uint32_t r = rng_.below(100);
    if (r < 20 && depth < 4) {
      if (VARIANT* inner = frame_.new_var()) {
        place(inner, val, depth + 1);
        V_VT(slot) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(slot) = inner;
        return;
      }
    }
    if (r < 40 && vt != VT_EMPTY && vt != VT_NULL) {
      if (Cell* c = frame_.new_cell(vt)) {
        if (vt == VT_DECIMAL) {
          c->dec = V_DECIMAL(&val);
        } else {
          std::memcpy(c, &V_UI1(&val), 8);  // the value part of a VARIANT
        }
        V_VT(slot) = VT_BYREF | vt;
        V_BYREF(slot) = c;
        return;
      }
    }
    *slot = val;
  }

  // Arguments no well-behaved client passes, though a careless one might.
  void odd_argument(VARIANT* slot) {
    VariantInit(slot);
    switch (rng_.below(5)) {
      case 0: {  // VARIANT references nested around the resolving limit
        const unsigned levels = 14 + rng_.below(6);
        VARIANT* at = slot;
        for (unsigned i = 0; i < levels; ++i) {
          VARIANT* inner = frame_.new_var();
          if (!inner) break;
          V_VT(at) = VT_BYREF | VT_VARIANT;
          V_VARIANTREF(at) = inner;
          at = inner;
        }
        V_VT(at) = VT_I4;
        V_I4(at) = 1;
        return;
      }
      case 1: {  // a VARIANT reference to itself
        VARIANT* self = frame_.new_var();
        if (!self) return;
        V_VT(self) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(self) = self;
        V_VT(slot) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(slot) = self;
        return;
      }
      case 2: {  // a null reference
        static const VARTYPE kRefs[] = {VT_I4, VT_R4, VT_BSTR, VT_DISPATCH, VT_VARIANT};
        V_VT(slot) = VT_BYREF | rng_.pick(kRefs);
        V_BYREF(slot) = nullptr;
        return;
      }
      default: {  // no valid VARTYPE
        static const VARTYPE kInvalid[] = {15,
                                           0x20,
                                           0x7F,
                                           0x0FFF,
                                           VT_VECTOR | VT_I4,
                                           VT_ILLEGAL,
                                           VT_BYREF | VT_EMPTY,
                                           VT_BYREF | VT_NULL,
                                           VT_BYREF | 0x7F};
        const VARTYPE vt = rng_.pick(kInvalid);
        if (vt & VT_BYREF) {
          Cell* c = frame_.new_cell(VT_EMPTY);
          if (!c) return;
          V_BYREF(slot) = c;
        }
        V_VT(slot) = vt;
        return;
      }
    }
  }

  void random_argument(VARIANT* slot) {
    if (rng_.one_in(30)) return odd_argument(slot);
    VARIANT val;
    any_value(&val);
    place(slot, val);
  }

  // One Invoke -----------------------------------------------------------------------------------

  // A call as a script or C++ client makes it: a declared member, its flags, arguments that mostly fit.
  void fitting_call(const ClassInfo& cls, DISPID* id, WORD* flags) {
    const MemberInfo* pick = &cls.members[rng_.below(static_cast<std::uint32_t>(cls.member_count))];
    if (rng_.one_in(4)) {  // grow the structures
      for (std::size_t i = 0; i < cls.member_count; ++i)
        if (!std::wcscmp(cls.members[i].name, L"Add") || !std::wcscmp(cls.members[i].name, L"Push"))
          pick = &cls.members[i];
    }
    const MemberInfo& m = *pick;
    fitted_ = pick;
    *id = m.id;
    Frame& f = frame_;
    switch (m.kind) {
      case kGet:
        *flags = rng_.one_in(2) ? kGet : static_cast<WORD>(kGet | kMethod);
        if (rng_.one_in(20)) {
          random_argument(&f.argv[0]);
          f.argc = 1;
        }
        return;
      case kPut:
      case kPutRef: {
        *flags = m.kind == kPutRef && rng_.one_in(2) ? kPutRef : kPut;
        VARIANT val;
        if (rng_.one_in(20)) {
          odd_argument(&f.argv[0]);
        } else {
          if (rng_.one_in(8)) {
            any_value(&val);
          } else {
            fitting_value(&val, m.params[0]);
          }
          place(&f.argv[0], val);
        }
        f.argc = 1;
        if (rng_.below(3)) {
          f.named[0] = DISPID_PROPERTYPUT;
          named_ = 1;
        }
        return;
      }
      default: break;
    }
    *flags = rng_.one_in(10) ? static_cast<WORD>(kMethod | kGet) : kMethod;
    unsigned n = m.required + rng_.below(m.count - m.required + 1u);
    if (rng_.one_in(25) && n < Frame::kArgs - 1) ++n;  // one too many
    const unsigned declared = n < m.count ? n : m.count;
    // By name for some: the last k are named, in an order of their own; rgvarg holds the named
    // ones first and the positional ones reversed.
    const unsigned k = rng_.one_in(6) ? rng_.below(declared + 1) : 0;
    const unsigned positional = n - k;
    unsigned order[3] = {0, 1, 2};
    for (unsigned i = k; i > 1; --i) std::swap(order[i - 1], order[rng_.below(i)]);
    for (unsigned i = 0; i < n; ++i) {
      unsigned at;
      if (i < positional) {
        at = n - 1 - i;
      } else {
        const unsigned j = i - positional;
        at = j;
        f.named[j] = static_cast<DISPID>(positional + order[j]);
      }
      const unsigned param = i < positional ? i : positional + order[i - positional];
      if (rng_.one_in(25)) {
        odd_argument(&f.argv[at]);
        continue;
      }
      VARIANT val;
      if (param >= m.count || rng_.one_in(12)) {
        any_value(&val);
      } else if (param >= m.required && rng_.one_in(8)) {
        VariantInit(&val);
        V_VT(&val) = VT_ERROR;
        V_ERROR(&val) = DISP_E_PARAMNOTFOUND;
      } else {
        fitting_value(&val, m.params[param]);
      }
      place(&f.argv[at], val);
    }
    f.argc = n;
    named_ = k;
  }

  void random_call(DISPID* id, WORD* flags, bool with_args = true) {
    static const DISPID kOther[] = {0, -1, 99, DISPID_PROPERTYPUT, DISPID_NEWENUM, 9, INT_MAX, INT_MIN};
    *id = rng_.one_in(6) ? rng_.pick(kOther) : static_cast<DISPID>(1 + rng_.below(8));
    static const WORD kFlags[] = {
        kMethod,           kMethod, kGet,           kGet,           kPut,           kPut,
        kPutRef,           kPutRef, kMethod | kGet, kMethod | kGet, kPut | kPutRef, kGet | kPut,
        kMethod | kPutRef, 0};
    *flags = rng_.one_in(10) ? static_cast<WORD>(rng_.next()) : rng_.pick(kFlags);
    if (rng_.one_in(8)) *flags |= static_cast<WORD>(0x10u << rng_.below(12));  // bits no flag has
    if (!with_args) return;
    Frame& f = frame_;
    f.argc = rng_.below(Frame::kArgs);
    for (UINT i = 0; i < f.argc; ++i) random_argument(&f.argv[i]);
    named_ = 0;
    if (f.argc && rng_.one_in(3)) {
      named_ = 1 + rng_.below(f.argc);
      if (rng_.one_in(20)) ++named_;  // more names than arguments
      for (unsigned j = 0; j < named_; ++j) {
        const std::uint32_t r = rng_.below(20);
        static const DISPID kBad[] = {3, 4, 7, -1, -2, 1000, INT_MAX, INT_MIN};
        f.named[j] = r < 8         ? static_cast<DISPID>(rng_.below(3))
                     : r < 11 && j ? f.named[j - 1]
                     : r < 14      ? DISPID_PROPERTYPUT
                                   : rng_.pick(kBad);
      }
    }
  }

  void invoke_once() {
    Frame& f = frame_;
    const Obj target = target_of_class(static_cast<int>(rng_.below(kClasses)));
    ComPtr<IDispatch> hold(target.p);  // an adopted result may push the target out of the pool
    const ClassInfo& cls = kInfo[target.kind];
    DISPID id;
    WORD flags;
    named_ = 0;
    fitted_ = nullptr;
    const bool no_params = rng_.one_in(50);
    if (no_params) {
      random_call(&id, &flags, false);
    } else if (rng_.below(100) < 55) {
      fitting_call(cls, &id, &flags);
    } else {
      random_call(&id, &flags);
    }
    if (style_ != kWild && (flags & (kPut | kPutRef)) && writes_link(target, id)) {
      flags = kGet;
      fitted_ = row(cls, id, kGet);
    }
    DISPPARAMS dp{f.argc ? f.argv : nullptr, named_ ? f.named : nullptr, f.argc, named_};
    if (f.argc && rng_.one_in(60)) dp.rgvarg = nullptr;
    if (named_ && rng_.one_in(60)) dp.rgdispidNamedArgs = nullptr;
    const IID& iid = rng_.one_in(30) ? IID_IDispatch : IID_NULL;
    Var result;
    EXCEPINFO excep{};
    UINT arg_err = 0xDEADBEEF;
    VARIANT* const pres = rng_.one_in(10) ? nullptr : &result;
    EXCEPINFO* const pexc = rng_.one_in(10) ? nullptr : &excep;
    UINT* const perr = rng_.one_in(7) ? nullptr : &arg_err;
    const LCID lcid = rng_.one_in(4) ? 0x409 : 0;
    DISPPARAMS* const pdp = no_params ? nullptr : &dp;

    call_text_ = narrow(cls.name) + " dispid " + std::to_string(id) + " flags " + hex(flags) +
                 (iid == IID_NULL ? "" : " riid IID_IDispatch") + (pdp ? "" : " DISPPARAMS null") +
                 (pres ? "" : " result null") + (pexc ? "" : " excep null") + (perr ? "" : " argerr null");
    if (pdp) {
      call_text_ += " args[" + std::to_string(dp.cArgs) + "]";
      for (UINT i = 0; i < f.argc; ++i) call_text_ += " " + type_text(&f.argv[i]);
      if (dp.cNamedArgs) {
        call_text_ += " named";
        for (UINT j = 0; j < dp.cNamedArgs; ++j) call_text_ += " " + std::to_string(f.named[j]);
      }
    }

    before_call(target, id, flags, dp);
    SetErrorInfo(0, stale_);
    f.snapshot();
    const HRESULT hr = target.p->Invoke(id, iid, lcid, flags, pdp, pres, pexc, perr);
    ++invoke_results_[hr];
    if (fitted_) {
      Tally& t = fitted_calls_[fitted_];
      ++t.calls;
      if (hr == S_OK) ++t.succeeded;
    }
    if (const int vt = f.overwritten(); vt >= 0) fault("the call wrote over by-reference storage of type " + hex(vt));
    check_invoke(cls, id, flags, iid, hr, pdp ? dp.cArgs : 0, pres, pexc, perr ? &arg_err : nullptr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (hr == S_OK && pres && V_VT(pres) == VT_DISPATCH && V_DISPATCH(pres)) {
      IDispatch* p = V_DISPATCH(pres);
      p->AddRef();
      adopt(p, kind_of(p));
    }
    f.release();
    after_call(target, id);
  }

  // A write this round's style leaves out: a tree link, unless of a node the round owns.
  bool writes_link(const Obj& target, DISPID id) const {
    if (is_tree(target.kind)) return id == 1;
    return is_node(target.kind) && id >= 2 && id <= 4 && !own_set_.count(target.p);
  }

  // What keeps a round's structures finite and its cycles breakable (see the top of the file).
  void before_call(const Obj& target, DISPID id, WORD flags, DISPPARAMS& dp) {
    const bool writes = (flags & (kPut | kPutRef)) != 0 && style_ != kForeignOnly;
    if (writes) {
      // The object the link holds now: a write may cut it off.
      const ClassInfo& cls = kInfo[target.kind];
      for (std::size_t i = 0; i < cls.member_count; ++i) {
        const MemberInfo& m = cls.members[i];
        if (m.id != id || m.kind != kGet || m.result != VT_DISPATCH) continue;
        Var held;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (SUCCEEDED(target.p->Invoke(id, IID_NULL, 0, kGet, &none, &held, nullptr, nullptr)) &&
            V_VT(&held) == VT_DISPATCH && V_DISPATCH(&held)) {
          keep(V_DISPATCH(&held), kind_of(V_DISPATCH(&held)));
        }
      }
      if ((is_tree(target.kind) && id == 1) || (is_node(target.kind) && id >= 2 && id <= 4)) rewired_ = true;
      if (is_node(target.kind) && (id == 2 || id == 3) && dp.cArgs == 1 && dp.rgvarg &&
          closes_loop(target, &dp.rgvarg[0])) {
        VariantClear(&dp.rgvarg[0]);
        V_VT(&dp.rgvarg[0]) = VT_NULL;
        ++neutralized_;
      }
    }
    if (rewired_ && target.kind == kHeap) {
      auto heap = as<_Heap>(target.p);
      LONG count = 0;
      if (SUCCEEDED(heap->get_Count(&count)) && count > kCountBound) heap->put_Count(count % 1024);
      if (id == 3 || id == 8) keep_reachable(heap.Get());
    }
    if (rewired_ && id == 3) {
      if (target.kind == kHeap) {
        ComPtr<_HeapNode> top;
        as<_Heap>(target.p)->get_TopNode(top.GetAddressOf());
        if (top) make_tree(top.Get(), kHeapNode);
      } else if (target.kind == kHeap2) {
        ComPtr<_HeapNode2> top;
        as<_Heap2>(target.p)->get_TopNode(top.GetAddressOf());
        if (top) make_tree(top.Get(), kHeapNode2);
      }
    }
  }

  // A Delete works on a tree (made one above when links were rewritten) and must leave one.
  void after_call(const Obj& target, DISPID id) {
    if (id != 3) return;
    int cut = 0;
    if (target.kind == kHeap) {
      ComPtr<_HeapNode> top;
      as<_Heap>(target.p)->get_TopNode(top.GetAddressOf());
      if (top) cut = break_loops(top.Get(), kHeapNode);
    } else if (target.kind == kHeap2) {
      ComPtr<_HeapNode2> top;
      as<_Heap2>(target.p)->get_TopNode(top.GetAddressOf());
      if (top) cut = break_loops(top.Get(), kHeapNode2);
    }
    if (cut) fault("Delete left a loop of child links");
  }

  // Before a Delete in a round whose links were rewritten: a node reached a second time from the
  // top is cut off at that link, and every ParentNode of a Heap is made the node's parent in the
  // tree, so that the relinking starts from a tree. (Relinking around a node that is both children
  // of the removed one makes it its own child, and the walk after it never ends.)
  template <class N>
  void make_tree(N* top, int kind) {
    constexpr bool kParents = std::is_same_v<N, _HeapNode>;
    auto set_parent = [&](N* n, N* parent) {
      if constexpr (kParents) {
        ComPtr<N> old;
        n->get_ParentNode(old.GetAddressOf());
        if (old.Get() == parent) return;
        keep(old.Get(), kind);
        n->putref_ParentNode(parent);
      }
    };
    set_parent(top, nullptr);
    std::set<N*> seen{top};
    std::vector<ComPtr<N>> todo{top};
    while (!todo.empty()) {
      ComPtr<N> n = todo.back();
      todo.pop_back();
      for (int side = 0; side < 2; ++side) {
        ComPtr<N> c = child(n.Get(), side);
        if (!c) continue;
        if (!seen.insert(c.Get()).second) {
          keep(c.Get(), kind);
          if (side == 0) {
            n->putref_LeftChild(nullptr);
          } else {
            n->putref_RightChild(nullptr);
          }
          continue;
        }
        set_parent(c.Get(), n.Get());
        todo.push_back(c);
      }
    }
  }

  // Whether writing `arg` into a child link of `target` would close a loop of children.
  bool closes_loop(const Obj& target, VARIANT* arg) {
    for (int depth = 0; V_VT(arg) == (VT_BYREF | VT_VARIANT); ++depth) {
      if (depth == 20 || !V_VARIANTREF(arg)) return false;
      arg = V_VARIANTREF(arg);
    }
    IUnknown* p = nullptr;
    switch (V_VT(arg)) {
      case VT_DISPATCH: p = V_DISPATCH(arg); break;
      case VT_UNKNOWN: p = V_UNKNOWN(arg); break;
      case VT_BYREF | VT_DISPATCH: p = V_DISPATCHREF(arg) ? *V_DISPATCHREF(arg) : nullptr; break;
      case VT_BYREF | VT_UNKNOWN: p = V_UNKNOWNREF(arg) ? *V_UNKNOWNREF(arg) : nullptr; break;
      default: return false;
    }
    if (!p) return false;
    if (target.kind == kHeapNode) {
      auto from = as<_HeapNode>(p);
      return from && reaches(from.Get(), as<_HeapNode>(target.p).Get());
    }
    auto from = as<_HeapNode2>(p);
    return from && reaches(from.Get(), as<_HeapNode2>(target.p).Get());
  }

  template <class N>
  static ComPtr<N> child(N* n, int side) {
    ComPtr<N> c;
    if (side == 0) {
      n->get_LeftChild(c.GetAddressOf());
    } else {
      n->get_RightChild(c.GetAddressOf());
    }
    return c;
  }

  template <class N>
  static bool reaches(N* from, N* target) {
    std::vector<ComPtr<N>> todo{from};
    std::set<N*> seen;
    while (!todo.empty()) {
      ComPtr<N> n = todo.back();
      todo.pop_back();
      if (n.Get() == target) return true;
      if (!seen.insert(n.Get()).second) continue;
      for (int side = 0; side < 2; ++side)
        if (auto c = child(n.Get(), side)) todo.push_back(c);
    }
    return false;
  }

  // Cuts every child link that closes a loop, keeping the node it held; returns how many.
  template <class N>
  int break_loops(N* top, int kind) {
    int cut = 0;
    struct Step {
      ComPtr<N> node;
      int side;
    };
    std::map<N*, int> state;  // 1: on the current path, 2: done
    std::vector<Step> path{{top, 0}};
    state[top] = 1;
    while (!path.empty()) {
      if (path.back().side == 2) {
        state[path.back().node.Get()] = 2;
        path.pop_back();
        continue;
      }
      N* n = path.back().node.Get();
      const int side = path.back().side++;
      ComPtr<N> c = child(n, side);
      if (!c) continue;
      int& s = state[c.Get()];
      if (s == 1) {
        ++cut;
        keep(c.Get(), kind);
        if (side == 0) {
          n->putref_LeftChild(nullptr);
        } else {
          n->putref_RightChild(nullptr);
        }
      } else if (s == 0) {
        s = 1;
        path.push_back({c, 0});
      }
    }
    return cut;
  }

  // Keeps every node a Heap reaches through child and parent links.
  void keep_reachable(_Heap* heap) {
    ComPtr<_HeapNode> top;
    heap->get_TopNode(top.GetAddressOf());
    std::vector<ComPtr<_HeapNode>> todo;
    if (top) todo.push_back(top);
    std::set<_HeapNode*> seen;
    while (!todo.empty()) {
      ComPtr<_HeapNode> n = todo.back();
      todo.pop_back();
      if (!seen.insert(n.Get()).second) continue;
      keep(n.Get(), kHeapNode);
      ComPtr<_HeapNode> l, r, p;
      n->get_LeftChild(l.GetAddressOf());
      n->get_RightChild(r.GetAddressOf());
      n->get_ParentNode(p.GetAddressOf());
      if (l) todo.push_back(l);
      if (r) todo.push_back(r);
      if (p) todo.push_back(p);
    }
  }

  // A dispatch error returned straight away leaves the thread's error info as the caller left it
  // (the stale one set before every call).
  void expect_error_info_untouched(const char* what) {
    IErrorInfo* now = nullptr;
    if (GetErrorInfo(0, &now) != S_OK) now = nullptr;
    if (now != stale_) fault(std::string(what) + " changed the thread's error info");
    if (now) now->Release();
  }

  void check_invoke(const ClassInfo& cls, DISPID id, WORD flags, REFIID iid, HRESULT hr, UINT argc, VARIANT* res,
                    EXCEPINFO* ex, UINT* arg_err) {
    const bool dispatch_code = HRESULT_FACILITY(hr) == FACILITY_DISPATCH;
    const bool runtime_error = hr == kObjectNotSet || hr == kSubscriptOutOfRange;
    if ((dispatch_code && hr != DISP_E_EXCEPTION) || hr == E_INVALIDARG)
      expect_error_info_untouched("a dispatch error");
    if (runtime_error && !ex) {
      IErrorInfo* now = nullptr;
      if (GetErrorInfo(0, &now) != S_OK || !now || now == stale_) fault("a failure without its own error info");
      if (now) now->Release();
    }
    if (!(hr == S_OK || dispatch_code || hr == E_INVALIDARG || hr == E_POINTER || (!ex && runtime_error))) {
      fault("Invoke returned " + hr_text(hr));
    }
    if (iid != IID_NULL && hr != DISP_E_UNKNOWNINTERFACE) fault("riid other than IID_NULL gave " + hr_text(hr));

    // The members the flags can reach, and what a successful call yields.
    bool exists = false, reachable = false, result_ok = false;
    for (std::size_t i = 0; i < cls.member_count; ++i) {
      const MemberInfo& m = cls.members[i];
      if (m.id != id) continue;
      exists = true;
      const bool by_flags = (m.kind == kPutRef && (flags & (kPut | kPutRef))) || (m.kind == kPut && (flags & kPut)) ||
                            (m.kind == kGet && (flags & kGet)) || (m.kind == kMethod && (flags & kMethod));
      if (!by_flags) continue;
      reachable = true;
      if (res && V_VT(res) == m.result) result_ok = true;
    }
    if (iid == IID_NULL && (!exists || !reachable) && hr != DISP_E_MEMBERNOTFOUND)
      fault("no member answers these flags, yet Invoke returned " + hr_text(hr));
    if (hr == S_OK && res && !result_ok) fault("S_OK with a result of type " + hex(V_VT(res)));
    if (FAILED(hr) && res && V_VT(res) != VT_EMPTY)
      fault(hr_text(hr) + " with a result left in pVarResult (type " + hex(V_VT(res)) + ")");

    if (hr == DISP_E_EXCEPTION) {
      if (!ex) {
        fault("DISP_E_EXCEPTION without an EXCEPINFO to fill");
      } else {
        ++scodes_[ex->scode];
        if (!FAILED(ex->scode) || ex->wCode)
          fault("EXCEPINFO scode " + hex(static_cast<ULONG>(ex->scode)) + ", wCode " + std::to_string(ex->wCode));
        if (!ex->bstrDescription) {
          fault("EXCEPINFO without a description");
        } else if (std::wcscmp(ex->bstrDescription, kStale) == 0) {
          fault("EXCEPINFO carries error info left from before the call");
        } else {
          // The library's own errors carry the module's description of their code.
          const bool own = ex->scode == kObjectNotSet || ex->scode == kSubscriptOutOfRange;
          if (own && ex->bstrDescription != module_description(ex->scode))
            fault("EXCEPINFO description \"" + narrow(ex->bstrDescription) + "\" for scode " +
                  hex(static_cast<ULONG>(ex->scode)));
        }
        if (!ex->bstrSource || std::wcscmp(ex->bstrSource, L"Tarvenix") != 0)
          fault("EXCEPINFO source \"" + narrow(ex->bstrSource) + "\"");
      }
    } else if (ex && (ex->bstrSource || ex->bstrDescription || ex->bstrHelpFile || ex->scode || ex->wCode)) {
      fault("EXCEPINFO filled for " + hr_text(hr));
    }

    const bool argument_error =
        hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_BADVARTYPE;
    if (argument_error && arg_err && *arg_err >= argc)
      fault(hr_text(hr) + " with puArgErr " + std::to_string(*arg_err) + " for " + std::to_string(argc) + " arguments");
  }

  // One GetIDsOfNames ----------------------------------------------------------------------------

  std::wstring any_name(const ClassInfo& cls) {
    const std::uint32_t r = rng_.below(10);
    if (r < 6) return cls.members[rng_.below(static_cast<std::uint32_t>(cls.member_count))].name;
    if (r < 9) {
      const ClassInfo& other = kInfo[rng_.below(kClasses)];
      const MemberInfo& m = other.members[rng_.below(static_cast<std::uint32_t>(other.member_count))];
      return m.count && param_name(m, 0) && rng_.one_in(2) ? param_name(m, rng_.below(m.count)) : m.name;
    }
    return rng_.pick(kOtherNames);
  }

  void mangle_case(std::wstring& s) {
    if (!rng_.one_in(3)) return;
    for (wchar_t& c : s) {
      if (rng_.one_in(2)) continue;
      if (c >= L'a' && c <= L'z')
        c = static_cast<wchar_t>(c - 32);
      else if (c >= L'A' && c <= L'Z')
        c = static_cast<wchar_t>(c + 32);
    }
  }

  void names_once() {
    ++names_calls_;
    const Obj target = target_of_class(static_cast<int>(rng_.below(kClasses)));
    const ClassInfo& cls = kInfo[target.kind];
    const UINT count = rng_.below(5);
    std::wstring text[4];
    LPOLESTR names[4] = {};
    text[0] = any_name(cls);
    mangle_case(text[0]);
    const MemberInfo* found = nullptr;
    for (std::size_t i = 0; i < cls.member_count; ++i)
      if (same_name(cls.members[i].name, text[0].c_str()) && (!found || cls.members[i].count > found->count))
        found = &cls.members[i];
    for (UINT k = 1; k < count; ++k) {
      if (found && found->kind == kMethod && found->count && rng_.below(3)) {
        text[k] = found->params[rng_.below(found->count)].name;
      } else {
        text[k] = any_name(cls);
      }
      mangle_case(text[k]);
    }
    for (UINT k = 0; k < count; ++k) names[k] = rng_.one_in(25) ? nullptr : const_cast<LPOLESTR>(text[k].c_str());
    if (!names[0]) found = nullptr;
    const bool null_names = rng_.one_in(50), null_ids = rng_.one_in(50);
    const IID& iid = rng_.one_in(25) ? IID_IDispatch : IID_NULL;
    DISPID ids[4] = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
    call_text_ = "GetIDsOfNames on " + narrow(cls.name) + ", " + std::to_string(count) + " names:";
    for (UINT k = 0; k < count; ++k) call_text_ += names[k] ? " \"" + narrow(names[k]) + "\"" : " null";
    if (iid != IID_NULL) call_text_ += ", riid IID_IDispatch";
    if (null_names) call_text_ += ", names null";
    if (null_ids) call_text_ += ", ids null";

    SetErrorInfo(0, stale_);
    const HRESULT hr = target.p->GetIDsOfNames(iid, null_names ? nullptr : names, count, 0, null_ids ? nullptr : ids);
    ++names_results_[hr];
    expect_error_info_untouched("GetIDsOfNames");

    if (iid != IID_NULL) {
      if (hr != DISP_E_UNKNOWNINTERFACE) fault("riid other than IID_NULL gave " + hr_text(hr));
      return;
    }
    if (!count) {
      if (hr != S_OK) fault("no names gave " + hr_text(hr));
      return;
    }
    if (null_names || null_ids) {
      if (hr != E_POINTER) fault("a null array gave " + hr_text(hr));
      return;
    }
    if (!found) {
      if (hr != DISP_E_UNKNOWNNAME) fault("an unknown member name gave " + hr_text(hr));
      for (UINT k = 0; k < count; ++k)
        if (ids[k] != DISPID_UNKNOWN) fault("an unknown member name left id " + std::to_string(ids[k]));
      return;
    }
    if (ids[0] != found->id) fault("member id " + std::to_string(ids[0]) + ", expected " + std::to_string(found->id));
    bool all = true;
    for (UINT k = 1; k < count; ++k) {
      DISPID expected = DISPID_UNKNOWN;
      for (unsigned p = 0; names[k] && p < found->count; ++p)
        if (param_name(*found, p) && same_name(param_name(*found, p), names[k])) expected = static_cast<DISPID>(p);
      if (expected == DISPID_UNKNOWN) all = false;
      if (ids[k] != expected)
        fault("name " + std::to_string(k) + " got id " + std::to_string(ids[k]) + ", expected " +
              std::to_string(expected));
    }
    if (hr != (all ? S_OK : DISP_E_UNKNOWNNAME)) fault("names gave " + hr_text(hr));
  }

  // The end of a round ---------------------------------------------------------------------------

  // Takes every structure apart through the vtables, releases everything and checks that nothing
  // is left alive.
  bool end_round() {
    call_text_ = "the end of the round";
    if (rewired_) {
      for (const Obj& o : pool_)
        if (o.kind == kHeap || o.kind == kHeapNode) keep(o.p, o.kind);
    }
    for (const Obj& o : pool_) o.p->Release();  // untouched containers go with their contents
    pool_.clear();
    for (IDispatch* p : own_) p->Release();  // with whatever their links hold
    own_.clear();
    own_set_.clear();

    std::vector<Obj> all = std::move(kept_);
    std::set<IDispatch*> seen = std::move(kept_set_);
    kept_.clear();
    kept_set_.clear();
    auto take = [&](IDispatch* p) {  // takes over one count
      if (!p) return;
      if (!seen.insert(p).second) {
        p->Release();
        return;
      }
      all.push_back({p, kind_of(p)});
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
      IDispatch* const p = all[i].p;
      switch (all[i].kind) {
        case kStack: {
          auto s = as<_Stack>(p);
          s->put_Count(INT_MAX);
          IDispatch* e = nullptr;
          for (int guard = 0; guard < 10000000 && SUCCEEDED(s->Pop(&e)); ++guard) take(std::exchange(e, nullptr));
          s->put_Count(0);
          break;
        }
        case kQueue: {
          auto q = as<_Queue>(p);
          LONG n = 0;
          IDispatch* e = nullptr;
          while (SUCCEEDED(q->get_Count(&n)) && n > 0 && SUCCEEDED(q->Retrieve(&e))) take(std::exchange(e, nullptr));
          // The last link retrieved stays referenced until the next Add: replace it by an empty one.
          IDispatch* none = nullptr;
          if (SUCCEEDED(q->Add(&none)) && SUCCEEDED(q->Retrieve(&e))) take(e);
          break;
        }
        case kQueueDBL: {  // an Add at Count 0 lets go of every link
          auto q = as<_QueueDBL>(p);
          IDispatch* none = nullptr;
          LONG tail = 0;
          q->put_Count(0);
          q->Add(&none, &tail);
          break;
        }
        case kItem: {
          auto it = as<_QueueDBLItem>(p);
          IDispatch* d = nullptr;
          _QueueDBLItem *next = nullptr, *prev = nullptr;
          it->get_Data(&d);
          it->get_NextElement(&next);
          it->get_PrevElement(&prev);
          take(d);
          take(next);
          take(prev);
          it->putref_Data(nullptr);
          it->putref_NextElement(nullptr);
          it->putref_PrevElement(nullptr);
          break;
        }
        case kHeap: take_tree<_Heap, _HeapNode>(p, take); break;
        case kHeap2: take_tree<_Heap2, _HeapNode2>(p, take); break;
        case kHeapNode: take_node<_HeapNode>(p, take); break;
        case kHeapNode2: take_node<_HeapNode2>(p, take); break;
        default: break;
      }
    }
    for (const Obj& o : all) o.p->Release();
    rewired_ = false;

    bool ok = true;
    if (Element::live() != 0) {
      fault(std::to_string(Element::live()) + " elements still alive");
      ok = false;
    }
    if (Stranger::live() != 0) {
      fault(std::to_string(Stranger::live()) + " foreign objects still alive");
      ok = false;
    }
    if (can_unload_now() != S_OK) {
      fault("library objects still alive");
      ok = false;
    }
    return ok;
  }

  template <class H, class N, class Take>
  static void take_tree(IDispatch* p, Take& take) {
    auto h = as<H>(p);
    N* top = nullptr;
    h->get_TopNode(&top);
    take(top);
    h->putref_TopNode(nullptr);
    h->put_Count(0);
  }

  template <class N, class Take>
  static void take_node(IDispatch* p, Take& take) {
    auto n = as<N>(p);
    N *l = nullptr, *r = nullptr;
    IDispatch* item = nullptr;
    n->get_LeftChild(&l);
    n->get_RightChild(&r);
    n->get_Item(&item);
    take(l);
    take(r);
    take(item);
    n->putref_LeftChild(nullptr);
    n->putref_RightChild(nullptr);
    n->putref_Item(nullptr);
    if constexpr (std::is_same_v<N, _HeapNode>) {
      N* parent = nullptr;
      n->get_ParentNode(&parent);
      take(parent);
      n->putref_ParentNode(nullptr);
    }
  }

  Rng rng_;
  const std::uint64_t seed_, budget_;
  std::uint64_t calls_ = 0, names_calls_ = 0, rounds_ = 0, neutralized_ = 0;
  int faults_ = 0;
  int next_element_ = 1;
  enum Style { kWild, kTreesAsShaped, kForeignOnly } style_ = kWild;
  bool rewired_ = false;  // a link of a tree or node was written this round
  std::vector<Obj> pool_;
  std::vector<Obj> kept_;
  std::set<IDispatch*> kept_set_;
  std::vector<IDispatch*> own_;  // items and nodes of a round of foreign objects, held to its end
  std::set<IDispatch*> own_set_;
  Frame frame_;
  UINT named_ = 0;
  IErrorInfo* stale_ = nullptr;
  std::string call_text_;
  std::map<HRESULT, std::uint64_t> invoke_results_, names_results_, scodes_;
  const MemberInfo* fitted_ = nullptr;  // the member the current call was made to fit, if any
  std::map<const MemberInfo*, Tally> fitted_calls_;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* s = std::getenv(name);
  if (!s || !*s) return fallback;
  return std::strtoull(s, nullptr, 0);
}

class Fuzz : public LibraryTest {};

TEST_F(Fuzz, SeededCalls) {
  const std::uint64_t seed = env_number("TARVENIX_FUZZ_SEED", 0x7A2E5EED);
  const std::uint64_t calls = env_number("TARVENIX_FUZZ_CALLS", 200000);
  std::printf("fuzz: seed %s (TARVENIX_FUZZ_SEED), %llu calls (TARVENIX_FUZZ_CALLS)\n", hex(seed).c_str(),
              static_cast<unsigned long long>(calls));
  std::fflush(stdout);
  Fuzzer fuzzer(seed, calls);
  fuzzer.run();
  fuzzer.report();
  fuzzer.expect_successes();
}

}  // namespace
}  // namespace test

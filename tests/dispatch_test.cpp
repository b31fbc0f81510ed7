// Late binding as script and C++ clients use it: by-reference variants, omitted optionals, named
// arguments, null for object members, and the errors for bad calls.
#include "tests/support.h"

#include <cmath>
#include <memory>
#include <string>

namespace test {
namespace {

// These tests call library objects through IDispatch, mostly by member name through call, which
// fills a CallResult with the HRESULT, result, EXCEPINFO and argument index. Queue tests then read
// the outcome back through count_of, first_of and last_of, so an argument read wrongly shows up as
// an element at the wrong end. A table of bad calls checks that a refused call leaves queue and
// element untouched. Two later tests go class by class instead: one compares the two Invoke paths
// on twin objects, which must receive identical call sequences, and one compares names and DISPIDs
// with the type information.
class DispatchTest : public LibraryTest {
 protected:
  // Passes the get and method flags together, as script does when it reads a member in an
  // expression, so a property must accept the combined flags too.
  static LONG count_of(IDispatch* q) {
    CallResult r;
    call(r, q, L"Count", DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(V_VT(&r.value), VT_I4);
    return V_I4(&r.value);
  }
  // The pointer carries no count for the caller, so it is good for comparing identity while the
  // queue still holds the element.
  static IDispatch* first_of(IDispatch* q) {
    CallResult r;
    call(r, q, L"FirstElement", DISPATCH_PROPERTYGET);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(V_VT(&r.value), VT_DISPATCH);
    return V_DISPATCH(&r.value);  // the queue keeps a count of its own
  }
  static IDispatch* last_of(IDispatch* q) {
    CallResult r;
    call(r, q, L"LastElement", DISPATCH_PROPERTYGET);
    EXPECT_EQ(r.hr, S_OK);
    return V_DISPATCH(&r.value);
  }
};

// An odd flag means the head and an even one the tail. The first Add goes into an empty queue,
// where both ends are the same, so it shows only that a VT_I2 behind a reference is accepted. The
// second Add shows that the flag's value is read.
TEST_F(DispatchTest, ScriptVariablesAreCoercedToTheDeclaredByRefTypes) {
  auto q = create<IDispatch>(CLSID_QueueDBL);
  auto a = Element::make(1), b = Element::make(2);
  Var item = Var::obj(a.Get());
  Var flag;  // a VBScript variable holding the integer 1 as VT_I2
  V_VT(&flag) = VT_I2;
  V_I2(&flag) = 1;
  Var item_ref = Var::ref(&item), flag_ref = Var::ref(&flag);
  CallResult r;
  call(r, q.Get(), L"Add", DISPATCH_METHOD, {&item_ref, &flag_ref});
  ASSERT_EQ(r.hr, S_OK);

  Var b_item = Var::obj(b.Get()), text = Var::str(L"2");  // "2" is even: the tail
  Var b_ref = Var::ref(&b_item), text_ref = Var::ref(&text);
  CallResult r2;
  call(r2, q.Get(), L"Add", DISPATCH_METHOD, {&b_ref, &text_ref});
  ASSERT_EQ(r2.hr, S_OK);
  // Had the text been taken as odd, b would be at the head and a would be last.
  EXPECT_EQ(last_of(q.Get()), b.Get());
  EXPECT_EQ(V_VT(&text), VT_BSTR) << "a flag is read, never written back";
  EXPECT_EQ(V_VT(&flag), VT_I2);
}

// Both forms of omission are used: a shorter argument list, and an explicit missing marker in the
// flag's place. Three Adds at the head give the order c, b, a; a Remove without a flag takes c and
// leaves b, a with a count of 2.
TEST_F(DispatchTest, OmittedFlagMeansTheHead) {
  auto q = create<IDispatch>(CLSID_QueueDBL);
  auto a = Element::make(1), b = Element::make(2), c = Element::make(3);
  Var va = Var::obj(a.Get()), vb = Var::obj(b.Get()), vc = Var::obj(c.Get());
  Var missing = Var::missing();
  CallResult r1, r2, r3;
  call(r1, q.Get(), L"Add", DISPATCH_METHOD, {&va});
  call(r2, q.Get(), L"Add", DISPATCH_METHOD, {&vb, &missing});
  call(r3, q.Get(), L"Add", DISPATCH_METHOD, {&vc});
  ASSERT_EQ(r1.hr, S_OK);
  ASSERT_EQ(r2.hr, S_OK);
  ASSERT_EQ(r3.hr, S_OK);
  EXPECT_EQ(first_of(q.Get()), c.Get());
  CallResult rm;
  call(rm, q.Get(), L"Remove", DISPATCH_METHOD);
  ASSERT_EQ(rm.hr, S_OK);
  EXPECT_EQ(first_of(q.Get()), b.Get());
  EXPECT_EQ(count_of(q.Get()), 2);
}

TEST_F(DispatchTest, ArgumentsByName) {
  auto q = create<IDispatch>(CLSID_QueueDBL);
  auto a = Element::make(1), b = Element::make(2);
  Var va = Var::obj(a.Get()), vb = Var::obj(b.Get()), tail = Var::i4(0);
  CallResult r1, r2;
  call(r1, q.Get(), L"Add", DISPATCH_METHOD, {&va});
  ASSERT_EQ(r1.hr, S_OK);
  // The names reverse the declared order, flag before item, and the flag's name is in capitals, so
  // the call works only if arguments are matched by name, ignoring case. The flag 0 is even, so b
  // goes behind a.
  call(r2, q.Get(), L"Add", DISPATCH_METHOD, {&tail, &vb}, {L"PSTARTOREND", L"item"});
  ASSERT_EQ(r2.hr, S_OK);
  EXPECT_EQ(last_of(q.Get()), b.Get());
  CallResult r3;
  // The same 0 now removes from the tail: b goes and a remains. A removal at the head would have
  // left b as the last element.
  call(r3, q.Get(), L"Remove", DISPATCH_METHOD, {&tail}, {L"pHeadOrTail"});
  ASSERT_EQ(r3.hr, S_OK);
  EXPECT_EQ(last_of(q.Get()), a.Get());

  CallResult bad;
  // A parameter name the member does not have is an error, even though the one value supplied
  // would have fitted the first position.
  call(bad, q.Get(), L"Add", DISPATCH_METHOD, {&vb}, {L"pObject"});
  EXPECT_EQ(bad.hr, DISP_E_UNKNOWNNAME);
}

// An object is accepted through a plain put as well as through putref, and a null or empty variant
// put there clears the link.
TEST_F(DispatchTest, PropertyPutOfNullOrAnObjectSetsAnObjectMember) {
  auto item = create<IDispatch>(CLSID_QueueDBLItem);
  auto other = create<IDispatch>(CLSID_QueueDBLItem);
  Var o = Var::obj(other.Get());
  CallResult put_obj;
  call(put_obj, item.Get(), L"NextElement", DISPATCH_PROPERTYPUT, {&o});
  ASSERT_EQ(put_obj.hr, S_OK);
  CallResult get1;
  call(get1, item.Get(), L"NextElement", DISPATCH_PROPERTYGET);
  ASSERT_EQ(get1.hr, S_OK);
  EXPECT_EQ(V_DISPATCH(&get1.value), other.Get());

  for (VARTYPE vt : {VT_NULL, VT_EMPTY}) {
    CallResult put_again;
    call(put_again, item.Get(), L"NextElement", DISPATCH_PROPERTYPUTREF, {&o});
    ASSERT_EQ(put_again.hr, S_OK) << "the null put below has a link to clear";
    Var none;
    V_VT(&none) = vt;
    CallResult put_null;
    call(put_null, item.Get(), L"NextElement", DISPATCH_PROPERTYPUT, {&none});
    ASSERT_EQ(put_null.hr, S_OK);
    CallResult get2;
    call(get2, item.Get(), L"NextElement", DISPATCH_PROPERTYGET);
    ASSERT_EQ(get2.hr, S_OK);
    // A cleared link reads as an object variant holding a null pointer, not as VT_EMPTY, so script
    // can test it with Is Nothing.
    EXPECT_EQ(V_VT(&get2.value), VT_DISPATCH);
    EXPECT_EQ(V_DISPATCH(&get2.value), nullptr);
  }
}

// Two kinds of refusal are kept apart. An object lacking the needed interface is a type mismatch
// that names the argument, while a value or call kind for which the member has no matching put is
// reported as member not found.
TEST_F(DispatchTest, TypedMembersTakeOnlyObjectsOfTheirInterface) {
  auto item = create<IDispatch>(CLSID_QueueDBLItem);
  auto e = Element::make(1);
  Var wrong = Var::obj(e.Get()), number = Var::i4(5);
  CallResult r1, r2;
  call(r1, item.Get(), L"NextElement", DISPATCH_PROPERTYPUTREF, {&wrong});
  EXPECT_EQ(r1.hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(r1.arg_err, 0u);
  call(r2, item.Get(), L"Data", DISPATCH_PROPERTYPUT, {&number});
  EXPECT_EQ(r2.hr, DISP_E_MEMBERNOTFOUND) << "a number is no reference";
  CallResult put_count;
  auto q = create<IDispatch>(CLSID_QueueDBL);
  call(put_count, q.Get(), L"Count", DISPATCH_PROPERTYPUTREF, {&wrong});
  EXPECT_EQ(put_count.hr, DISP_E_MEMBERNOTFOUND) << "Count has no putref";
}

// The heap holds one entry with value 5. Asking for 7 writes 1 into the second argument and asking
// for 3 writes 0, so both possible answers are seen.
TEST_F(DispatchTest, LeftOrRightIsWrittenBackIntoTheVariableWhateverItHeld) {
  auto h = create<IDispatch>(CLSID_Heap);
  Var obj = Var::null(), five = Var::r8(5), key = Var::str(L"k");
  CallResult add;
  call(add, h.Get(), L"Add", DISPATCH_METHOD, {&obj, &five, &key});
  ASSERT_EQ(add.hr, S_OK);
  // The variable starts as a string, as empty and as an integer. Its old content must not be
  // converted or cause a refusal, and it ends as VT_I4 each time.
  for (Var* held : {new Var(Var::str(L"abc")), new Var(), new Var(Var::i4(7))}) {
    std::unique_ptr<Var> variable(held);
    Var seven = Var::r8(7), lr = Var::ref(variable.get());
    CallResult r;
    call(r, h.Get(), L"FindFreeSpace", DISPATCH_METHOD, {&seven, &lr});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(V_VT(variable.get()), VT_I4);
    EXPECT_EQ(V_I4(variable.get()), 1);
  }
  // Storage that cannot take a number is refused before the call, and no result is handed back.
  IDispatch* object_storage = nullptr;
  // This reference points at a bare IDispatch pointer, not at a variant, so its type cannot be
  // changed to hold a number.
  Var seven = Var::r8(7), wrong;
  V_VT(&wrong) = VT_BYREF | VT_DISPATCH;
  V_DISPATCHREF(&wrong) = &object_storage;
  CallResult refused;
  call(refused, h.Get(), L"FindFreeSpace", DISPATCH_METHOD, {&seven, &wrong});
  EXPECT_EQ(refused.hr, DISP_E_TYPEMISMATCH);
  // Argument indexes count from the end of the list because DISPPARAMS stores arguments in
  // reverse, so the last of the two is 0.
  EXPECT_EQ(refused.arg_err, 0u);
  EXPECT_EQ(V_VT(&refused.value), VT_EMPTY);
  EXPECT_EQ(object_storage, nullptr);

  // Here the reference is to a plain LONG. It starts at 5 so that the expected 0 can only come
  // from the call.
  LONG direct = 5;
  Var three = Var::r8(3), by_ref;
  V_VT(&by_ref) = VT_BYREF | VT_I4;
  V_I4REF(&by_ref) = &direct;
  CallResult r;
  call(r, h.Get(), L"FindFreeSpace", DISPATCH_METHOD, {&three, &by_ref});
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(direct, 0);
}

// One row per refused call. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores. An arg_err of ~0u means that the argument index is not
// checked.
struct BadCall {
  const char* name;
  const char* what;
  const wchar_t* member;
  WORD flags;
  int args;  // 0, 1 or 2 arguments: an element, then a flag of the given text
  const wchar_t* flag_text;
  HRESULT expected;
  UINT arg_err;
};

// The fixture base already supplies the test class, so only the parameter interface is added, and
// the queue helpers stay available.
class DispatchBadCallTest : public DispatchTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(DispatchBadCallTest, FailsClearlyAndChangesNothing) {
  const BadCall& c = GetParam();
  auto q = create<IDispatch>(CLSID_QueueDBL);
  auto e = Element::make(1);
  // Sent as a double, NaN is already numeric and must fail as an overflow, whereas text that is no
  // number fails as a type mismatch.
  const bool nan = c.flag_text && std::wstring(c.flag_text) == L"NaN";  // a double, not text
  Var item = Var::obj(e.Get()), extra = Var::i4(0);
  Var flag = nan ? Var::r8(std::nan("")) : Var::str(c.flag_text ? c.flag_text : L"1");
  CallResult r;
  // A single argument is the flag alone, without the element; three are the element, the flag and
  // a surplus integer. Without a flag text the flag is "1", which is valid, so the call fails for
  // the row's own reason.
  if (c.args == 0) call(r, q.Get(), c.member, c.flags);
  if (c.args == 1) call(r, q.Get(), c.member, c.flags, {&flag});
  if (c.args == 2) call(r, q.Get(), c.member, c.flags, {&item, &flag});
  if (c.args == 3) call(r, q.Get(), c.member, c.flags, {&item, &flag, &extra});
  EXPECT_EQ(r.hr, c.expected) << c.what;
  if (c.arg_err != ~0u) {
    EXPECT_EQ(r.arg_err, c.arg_err) << c.what;
  }
  EXPECT_EQ(count_of(q.Get()), 0) << c.what;
  // One count belongs to e and one to the variant item. A third would mean that the failed call
  // had kept the element.
  EXPECT_EQ(e->refs(), 2) << c.what << ": only the test's variant holds the element";
}

// Rows expecting argument index 0 point at the flag, which is last in the call and so first in
// DISPPARAMS. The text 1e20 does parse as a number but is too large for an integer, hence an
// overflow and not a type mismatch.
INSTANTIATE_TEST_SUITE_P(
    Calls, DispatchBadCallTest,
    ::testing::Values(
        BadCall{"MissingItem", "missing Item", L"Add", DISPATCH_METHOD, 0, nullptr, DISP_E_PARAMNOTOPTIONAL, ~0u},
        BadCall{"TooManyArguments", "too many arguments", L"Add", DISPATCH_METHOD, 3, nullptr, DISP_E_BADPARAMCOUNT,
                ~0u},
        BadCall{"FlagNotANumber", "flag not a number", L"Add", DISPATCH_METHOD, 2, L"head", DISP_E_TYPEMISMATCH, 0},
        BadCall{"FlagOutOfRange", "flag out of range", L"Add", DISPATCH_METHOD, 2, L"1e20", DISP_E_OVERFLOW, 0},
        BadCall{"FlagNaN", "flag NaN", L"Add", DISPATCH_METHOD, 2, L"NaN", DISP_E_OVERFLOW, 0},
        BadCall{"RemoveFlagNotANumber", "Remove flag not a number", L"Remove", DISPATCH_METHOD, 1, L"x",
                DISP_E_TYPEMISMATCH, 0},
        BadCall{"ArgumentToPropertyGet", "argument to a property get", L"Count", DISPATCH_PROPERTYGET, 1, nullptr,
                DISP_E_BADPARAMCOUNT, ~0u},
        BadCall{"MethodAsPropertyPut", "a method called as a property put", L"Add", DISPATCH_PROPERTYPUT, 1, nullptr,
                DISP_E_MEMBERNOTFOUND, ~0u},
        BadCall{"ReadOnlyPut", "FirstElement is read-only", L"FirstElement", DISPATCH_PROPERTYPUT, 1, nullptr,
                DISP_E_MEMBERNOTFOUND, ~0u}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, UnknownNamesAndDispids) {
  auto q = create<IDispatch>(CLSID_QueueDBL);
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Retrieve")};
  // Starts at 0 so that the DISPID_UNKNOWN written for the failed name is visible.
  DISPID id = 0;
  EXPECT_EQ(q->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  EXPECT_EQ(q->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // DISPID_VALUE is 0, so this also shows that the queue has no default member.
  for (DISPID bad : {DISPID_VALUE, 99, -5}) {
    Var result;
    EXPECT_EQ(q->Invoke(bad, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
  }
  EXPECT_EQ(q->Invoke(dispid(q.Get(), L"count"), IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
            S_OK)
      << "names are case-insensitive; a null DISPPARAMS is no arguments";
}

// Putting 2 in Count on an empty queue makes it promise elements it does not have, so Remove is
// reached and fails in its own work. That is why the error is DISP_E_EXCEPTION with the code in
// EXCEPINFO, and the failed removal must leave Count at 2.
TEST_F(DispatchTest, FailureOfTheOperationArrivesInExcepinfo) {
  auto q = create<IDispatch>(CLSID_QueueDBL);
  Var two = Var::i4(2);
  CallResult put;
  call(put, q.Get(), L"Count", DISPATCH_PROPERTYPUT, {&two});
  ASSERT_EQ(put.hr, S_OK);
  CallResult r;
  call(r, q.Get(), L"Remove", DISPATCH_METHOD);
  EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
  EXPECT_TRUE(library_exception(r.excep, static_cast<HRESULT>(0x800A005B)));
  EXPECT_EQ(count_of(q.Get()), 2);
}

// Everything a call without arguments of `obj` answers, with an empty DISPPARAMS or with none: the
// result variant (written over a value the call must replace or keep), the EXCEPINFO or the
// thread's error info, and puArgErr.
std::wstring no_argument_answer(IDispatch* obj, DISPID id, WORD flags, bool empty_params, bool with_result,
                                bool with_excep) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  // The 12345 here and the 777 below mark outputs the call left alone, which a zero or an empty
  // variant could not be told from.
  V_VT(&result) = VT_I4;
  V_I4(&result) = 12345;
  EXCEPINFO excep{};
  UINT arg_err = 777;
  // Clears what an earlier call may have left on the thread, so that any error info found below
  // comes from this call.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = obj->Invoke(id, IID_NULL, 0, flags, empty_params ? &none : nullptr,
                                 with_result ? &result : nullptr, with_excep ? &excep : nullptr, &arg_err);
  std::wstring a = L"hr " + std::to_wstring(hr) + L" vt " + std::to_wstring(V_VT(&result));
  switch (V_VT(&result)) {
    case VT_I4: a += L" " + std::to_wstring(V_I4(&result)); break;
    case VT_R4: a += L" " + std::to_wstring(V_R4(&result)); break;
    case VT_BOOL: a += L" " + std::to_wstring(V_BOOL(&result)); break;
    case VT_BSTR: a += L" " + std::wstring(V_BSTR(&result) ? V_BSTR(&result) : L"(null)"); break;
    // Only presence is recorded, since the two objects being compared may hold different instances
    // and their pointers would differ.
    case VT_DISPATCH: a += V_DISPATCH(&result) ? L" object" : L" nothing"; break;
  }
  VariantClear(&result);
  a += L" arg_err " + std::to_wstring(arg_err) + L" scode " + std::to_wstring(excep.scode);
  if (excep.bstrDescription) a += L" " + std::wstring(excep.bstrDescription);
  // The strings in EXCEPINFO belong to the caller. SysFreeString accepts null, so the zeroed
  // structure needs no checks when nothing was filled in.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  IErrorInfo* info = nullptr;
  // GetErrorInfo also takes the error object off the thread, so it does not leak into the next
  // answer.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = nullptr;
    info->GetDescription(&description);
    a += L" error info " + std::wstring(description ? description : L"");
    SysFreeString(description);
    info->Release();
  }
  return a;
}

// A call without arguments is made by each class's own compiled Invoke when its DISPPARAMS is
// empty, and by the full path when there is none. Two objects of each class, one called each
// way, are given the same calls in the same order: for every DISPID the class has (and a few it
// has not), every combination of flags, with and without a result and an EXCEPINFO, both answer
// alike (and so stay alike). Each first has 2 put in every property that takes a number, so that
// a container's Count promises elements it does not hold and its removals fail.
TEST_F(DispatchTest, CallsWithoutArgumentsAnswerAsTheFullPathDoes) {
  for (const CLSID* clsid : {&CLSID_Stack, &CLSID_Queue, &CLSID_QueueDBL, &CLSID_QueueDBLItem, &CLSID_Heap,
                             &CLSID_HeapNode, &CLSID_Heap2, &CLSID_HeapNode2}) {
    auto compiled = create<IDispatch>(*clsid);
    auto full = create<IDispatch>(*clsid);
    // Both twins get the same puts, or they would start in different states. Results are ignored
    // because many of these DISPIDs take no number or do not exist.
    for (IDispatch* obj : {compiled.Get(), full.Get()}) {
      for (DISPID id = 1; id <= 10; ++id) {
        VARIANT two;
        V_VT(&two) = VT_I4;
        V_I4(&two) = 2;
        // A property put must pass its value as a named argument with this special DISPID.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS dp{&two, &put, 1, 1};
        obj->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
      }
    }
    for (DISPID id = -1; id <= 10; ++id) {
      // The four call kinds are the bits 1, 2, 4 and 8, so 0 to 15 covers every combination,
      // including no kind at all.
      for (WORD flags = 0; flags < 16; ++flags) {
        for (int shape = 0; shape < 4; ++shape) {
          const bool with_result = shape & 1, with_excep = shape & 2;
          // Each side is called exactly once per combination. Calls can change an object, so an
          // extra call on one twin would make later answers differ.
          EXPECT_EQ(no_argument_answer(compiled.Get(), id, flags, true, with_result, with_excep),
                    no_argument_answer(full.Get(), id, flags, false, with_result, with_excep))
              << "DISPID " << id << ", flags " << flags << ", result " << with_result << ", EXCEPINFO " << with_excep;
        }
      }
    }
  }
}

// Every member of the type library answers by name with its DISPID and its parameter positions.
TEST_F(DispatchTest, NamesAndDispidsMatchTheTypeLibrary) {
  for (const CLSID* clsid : {&CLSID_Stack, &CLSID_Queue, &CLSID_QueueDBL, &CLSID_QueueDBLItem, &CLSID_Heap,
                             &CLSID_HeapNode, &CLSID_Heap2, &CLSID_HeapNode2}) {
    auto obj = create<IDispatch>(*clsid);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(obj->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK);
    TYPEATTR* attr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // Copied out first because attr may not be used after ReleaseTypeAttr.
    const UINT funcs = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT f = 0; f < funcs; ++f) {
      FUNCDESC* fd;
      ASSERT_EQ(info->GetFuncDesc(f, &fd), S_OK);
      BSTR names[8] = {};
      UINT n = 0;
      // GetNames puts the member's own name first and its parameters' names after it, the same
      // layout GetIDsOfNames expects.
      ASSERT_EQ(info->GetNames(fd->memid, names, 8, &n), S_OK);
      // Skips the entries inherited from IUnknown and IDispatch, whose ids start at 0x60000000,
      // and ids that are zero or negative.
      if (fd->memid > 0 && fd->memid < 0x60000000) {
        std::vector<LPOLESTR> ask(names, names + n);
        std::vector<DISPID> ids(n);
        EXPECT_EQ(obj->GetIDsOfNames(IID_NULL, ask.data(), n, 0, ids.data()), S_OK) << names[0];
        EXPECT_EQ(ids[0], fd->memid) << names[0];
        // Parameter ids are positions counted from 0, while index 0 of the names is the member, so
        // names[2], the second parameter, must answer 1.
        for (UINT k = 1; k < n; ++k) EXPECT_EQ(ids[k], static_cast<DISPID>(k - 1)) << names[k];
      }
      // The caller owns these strings, and they are freed for skipped entries as well.
      for (UINT k = 0; k < n; ++k) SysFreeString(names[k]);
      info->ReleaseFuncDesc(fd);
    }
  }
}

}  // namespace
}  // namespace test

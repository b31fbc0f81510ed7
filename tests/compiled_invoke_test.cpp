// The Invoke that frame::table compiles from a table's rows, held against the full path on rows of
// its own, in the shapes no class of the library has: a method and a property get of one DISPID
// (in both orders), two rows of one kind and DISPID, a parameter that may not be omitted beside
// one that may, a put beside a get, a slot that fails and one that refuses its argument. Each row
// answers with a value of its own, so a call the compiled Invoke hands to the wrong row, or makes
// where the full path answers otherwise, shows in the answer.
#include "tests/support.h"

#include <array>
#include <sstream>
#include <string>

#include "frame/dispatch.h"

namespace test {
namespace {

// Row N's slot: hands back N and the default the call carries for an omitted parameter.
template <LONG N>
HRESULT answer(IDispatch*, frame::Call& c) noexcept {
  if (c.result) {
    V_VT(c.result) = VT_I4;
    V_I4(c.result) = N * 100 + c.default_value;
  }
  return S_OK;
}
HRESULT fail(IDispatch*, frame::Call&) noexcept { return static_cast<HRESULT>(0x800A005B); }
HRESULT refuse_argument(IDispatch*, frame::Call& c) noexcept { return c.arg_error(0, DISP_E_TYPEMISMATCH); }

constexpr std::array<frame::Member, 14> kRows = {{
    {L"Both", 1, DISPATCH_METHOD, &answer<0>, 0, 0, 0, {}},
    {L"Both", 1, DISPATCH_PROPERTYGET, &answer<1>, 0, 0, 0, {}},
    {L"Twice", 2, DISPATCH_PROPERTYGET, &answer<2>, 0, 0, 0, {}},
    {L"Twice", 2, DISPATCH_PROPERTYGET, &answer<3>, 0, 0, 0, {}},
    {L"Needs", 3, DISPATCH_METHOD, &answer<4>, 1, 1, 0, {L"a"}},
    {L"Optional", 4, DISPATCH_METHOD, &answer<5>, 1, 0, 7, {L"a"}},
    {L"Fails", 5, DISPATCH_METHOD, &fail, 0, 0, 0, {}},
    {L"Refuses", 6, DISPATCH_METHOD, &refuse_argument, 1, 0, 0, {L"a"}},
    {L"Put", 7, DISPATCH_PROPERTYPUT, &answer<8>, 1, 1, 0, {}},
    {L"Put", 7, DISPATCH_PROPERTYGET, &answer<9>, 0, 0, 0, {}},
    {L"Again", 8, DISPATCH_METHOD, &answer<10>, 0, 0, 0, {}},
    {L"Again", 8, DISPATCH_METHOD, &answer<11>, 1, 0, 3, {L"a"}},
    {L"Read", 9, DISPATCH_PROPERTYGET, &answer<12>, 0, 0, 0, {}},
    {L"Read", 9, DISPATCH_METHOD, &answer<13>, 0, 0, 0, {}},
}};

const frame::MemberTable kTable = frame::table<kRows>(&IID_NULL);

// Everything a call without arguments answers: HRESULT, result, puArgErr, EXCEPINFO's code.
std::string answer_of(bool compiled, DISPID id, REFIID iid, WORD flags, bool with_params, bool with_result,
                      bool with_excep) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  V_VT(&result) = VT_I4;
  V_I4(&result) = 12345;
  EXCEPINFO excep{};
  UINT arg_err = 777;
  SetErrorInfo(0, nullptr);
  DISPPARAMS* params = with_params ? &none : nullptr;
  VARIANT* r = with_result ? &result : nullptr;
  EXCEPINFO* e = with_excep ? &excep : nullptr;
  const HRESULT hr = compiled ? frame::invoke(kTable, nullptr, id, iid, flags, params, r, e, &arg_err)
                              : frame::invoke_in_full(kTable, nullptr, id, iid, flags, params, r, e, &arg_err);
  std::ostringstream a;
  a << "hr " << hr << " vt " << V_VT(&result);
  if (V_VT(&result) == VT_I4) a << " " << V_I4(&result);
  a << " arg_err " << arg_err << " scode " << excep.scode;
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  SetErrorInfo(0, nullptr);
  return a.str();
}

// With an empty DISPPARAMS the table's own Invoke answers what it can itself; with none, or with
// an interface named, it hands every call on. Either way it answers as the full path does.
TEST(CompiledInvoke, AnswersAsTheFullPathOnRowsOfEveryShape) {
  ASSERT_NE(kTable.invoke, &frame::invoke_in_full);
  for (const IID* iid : {&IID_NULL, &IID_IDispatch}) {
    for (DISPID id = -1; id <= 10; ++id) {
      for (WORD flags = 0; flags < 16; ++flags) {
        for (int shape = 0; shape < 8; ++shape) {
          const bool with_params = !(shape & 4), with_result = shape & 1, with_excep = shape & 2;
          EXPECT_EQ(answer_of(true, id, *iid, flags, with_params, with_result, with_excep),
                    answer_of(false, id, *iid, flags, with_params, with_result, with_excep))
              << "DISPID " << id << ", flags " << flags << ", DISPPARAMS " << with_params << ", result " << with_result
              << ", EXCEPINFO " << with_excep << (iid == &IID_NULL ? "" : ", IID_IDispatch");
        }
      }
    }
  }
}

}  // namespace
}  // namespace test

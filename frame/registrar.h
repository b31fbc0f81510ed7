// Registry entries of a component: the type library (which registers its dual interfaces for the
// automation marshaller), one CLSID key per class (InprocServer32 with the threading model, ProgID,
// TypeLib) and one ProgID key per class. Unregistering removes exactly these and is not an error
// when they are already gone.
#pragma once

#include <windows.h>

#include "frame/module.h"

namespace frame {

HRESULT write_registration(const Component& component, const wchar_t* module_path) noexcept;
HRESULT erase_registration(const Component& component) noexcept;

}  // namespace frame

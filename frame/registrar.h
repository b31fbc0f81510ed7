// Registry entries of a component: the type library (which registers its dual interfaces for the
// automation marshaller), one CLSID key per class (InprocServer32 with the threading model, ProgID,
// TypeLib) and one ProgID key per class. Unregistering removes exactly these and is not an error
// when they are already gone. A registration that fails leaves the registry as it found it (also
// a working registration it was made over), and reports the failure.
//
// On 64-bit Windows the 32-bit and the 64-bit module each write their own registry view (the CLSID
// keys, the library's win32 or win64 path), and share the rest: the ProgIDs, the library's version
// key and the interfaces' keys. Unregistering one module leaves what the other one's registration
// still uses.
#pragma once

#include <windows.h>

#include "frame/module.h"

namespace frame {

HRESULT write_registration(const Component& component, const wchar_t* module_path) noexcept;
HRESULT erase_registration(const Component& component) noexcept;

}  // namespace frame

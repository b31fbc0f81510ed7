// The toolkit's holders the run-time keeps its own counted pointers and strings in (error info
// saved across a call, converted arguments), named here as frame's: the run-time uses them as
// any client does, and the toolkit knows nothing of the run-time.
#pragma once

#include "toolkit/bstr.h"
#include "toolkit/com_ptr.h"

namespace frame {

using toolkit::Bstr;
using toolkit::ComPtr;

}  // namespace frame

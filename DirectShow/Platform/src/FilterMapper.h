// The native filter mapper (CLSID_FilterMapper2), created through CoCreateInstance. Its records
// live in the registry stand-in, in the layout the Windows mapper uses:
// CLSID\{category}\Instance\{instance} with the values FriendlyName, CLSID and FilterData (our
// own encoding of the pins and their types). Categories made with CreateCategory are listed
// under CLSID\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\Instance.
#pragma once

#include "ZelPlatform.h"

#include <string>

namespace ZelRuntime {

// Makes a mapper with one reference and queries it for iid (IFilterMapper2 or IUnknown); the
// reference is dropped again when the query fails.
HRESULT CreateFilterMapper(REFIID iid, void** ppv);

// The FriendlyName and the filter's class of the record that a moniker of this mapper names
// ("@device:sw:{category}\{instance}"); false for any other moniker or a record without them.
bool RegisteredFilterRecord(IMoniker* pMoniker, std::wstring* pName, CLSID* pClsid);

}  // namespace ZelRuntime

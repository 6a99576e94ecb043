// The exported owner accessor of CLumLightUnknown.
#include "server/LumLightUnknown.h"

IUnknown* const CLumLightUnknown::GetOwner() { return m_pOwner; }

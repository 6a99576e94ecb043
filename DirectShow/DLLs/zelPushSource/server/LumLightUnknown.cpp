// The exported owner accessor of CLumLightUnknown.
#include "server/LumLightUnknown.h"

IUnknown* CLumLightUnknown::GetOwner() { return m_pOwner; }

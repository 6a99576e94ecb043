// Our DirectShow base classes: include this one header to derive filters, pins and class
// factories from them. It brings the shared owners (Owners.h) along.
#pragma once

#include "ZelPlatform.h"
#include "Owners.h"
#include "ComBase.h"
#include "WxUtil.h"
#include "MType.h"
#include "RefTime.h"
#include "Setup.h"
#include "AMFilter.h"
#include "Source.h"
#include "PositionsSeeking.h"
#include "ClassFactory.h"
#include "DllSetup.h"

// Setup records that describe a filter for registration with the filter mapper: the filter
// (class identifier, name, merit, pins) and, through the platform's REGFILTERPINS and
// REGPINTYPES, its pins and their media types.
#pragma once

#include "ZelPlatform.h"

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

typedef struct _AMOVIESETUP_FILTER {
  const CLSID* clsID;            // the filter's class identifier
  const WCHAR* strName;          // name recorded by the filter mapper
  DWORD dwMerit;                 // merit for automatic graph building
  UINT nPins;                    // number of records at lpPin
  const AMOVIESETUP_PIN* lpPin;  // the pins
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

// The module's class-factory table and the filter's setup records, read by the base classes'
// class factory and registration code.
#include "streams.h"

#include "ZelPushSource.h"
#include "filter/ZelSourceControl.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudPinTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},  // major type, subtype
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};

const AMOVIESETUP_PIN sudOutputPin = {
    const_cast<LPWSTR>(L"Output"),  // strName
    FALSE,                          // bRendered
    TRUE,                           // bOutput
    FALSE,                          // bZero
    FALSE,                          // bMany
    &CLSID_NULL,                    // clsConnectsToFilter
    nullptr,                        // strConnectsToPin
    2,                              // nMediaTypes
    sudPinTypes,                    // lpMediaType
};

const AMOVIESETUP_FILTER sudZelPushSource = {
    &CLSID_ZelPushSource,  // clsID
    L"zelPushSource",      // strName
    MERIT_DO_NOT_USE,      // dwMerit (0x200000): never picked by automatic graph building
    1,                     // nPins
    &sudOutputPin,         // lpPin
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {
        L"Audio and Video source filter for media file player",  // m_Name
        &CLSID_ZelPushSource,                                    // m_ClsID
        CZelSourceControl::CreateInstance,                       // m_lpfnNew
        nullptr,                                                 // m_lpfnInit
        &sudZelPushSource,                                       // m_pAMovieSetup_Filter
    },
};

int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

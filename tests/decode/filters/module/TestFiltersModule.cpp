// ZelTestFilters.so: the test decoder and the picture renderer as an in-process server of their
// own, registered like any filter module (its DllRegisterServer, e.g. zelplay --module PATH
// --register), so that a host's Render finds a way to play the payload output's video natively.
// The class factory, the entry point and registration are the base classes', reached through
// the source module's entry points (ServerEntryPoints.cpp, ModuleAttach.cpp).
#include "PictureRenderer.h"
#include "VideoDecoderFilter.h"
#include "streams.h"

CFactoryTemplate g_Templates[] = {
    {L"Zel test MPEG-1 video decoder", &CLSID_ZelTestVideoDecoder,
     &CVideoDecoderFilter::CreateInstance, nullptr, &g_videoDecoderSetup},
    {L"Zel test picture renderer", &CLSID_ZelTestPictureRenderer, &CPictureRenderer::CreateInstance,
     nullptr, &g_pictureRendererSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
  return ZelDllEntryPoint(hInstance, dwReason, pReserved);
}

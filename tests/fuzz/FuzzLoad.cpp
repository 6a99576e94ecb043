// Fuzz target: IFileSourceFilter::Load with arbitrary paths and media types (format blocks and a
// pUnk included), then GetCurFile, the pin's proposed type, a second Load and the release.
//
// Paths are the input's wide name below a sandbox folder that holds a few prepared files (video,
// audio and other extensions, a sidecar of the right and of a wrong size, an empty file, a folder
// named like a video file). Names with ".." are skipped so nothing outside the sandbox is opened.
// Checked: Load succeeds for every regular file and fails for a missing one; after a successful
// Load GetCurFile gives back the path and the type the extension rule decides (the caller's type,
// deep-equal, or the default one for other extensions); the pin proposes that same type; every
// object, handle and pUnk reference is released.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZelSource.h"
#include "core/SourcePath.h"

namespace {

const char kVideoBytes[] = "\x00\x00\x01\xB3\x16\x00\x90\x13\xff\xff\x00\x00\x01\x00\x01\x02";

void PrepareSandbox() {
  const std::wstring& dir = FuzzSandbox();
  std::vector<BYTE> record(176, 0x5A);
  record[44] = 3;
  for (const wchar_t* name : {L"clip.ves", L"CLIP.VES", L"side.ves", L"bad.ves", L"clip.aes",
                              L"clip.dat", L"clip.ves.tmp", L"noext"}) {
    FUZZ_CHECK(FuzzWriteFile(dir + name, kVideoBytes, sizeof(kVideoBytes) - 1));
  }
  FUZZ_CHECK(FuzzWriteFile(dir + L"empty.aes", nullptr, 0));
  FUZZ_CHECK(FuzzWriteFile(dir + L"side.ves.sinfo", record.data(), record.size()));
  FUZZ_CHECK(FuzzWriteFile(dir + L"bad.ves.sinfo", record.data(), 100));
  FUZZ_CHECK(CreateDirectoryW((dir + L"dir.ves").c_str(), nullptr));
  FUZZ_CHECK(FuzzWriteFile(dir + L"dir.ves/inner", kVideoBytes, 4));
}

wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

// The kind the extension of the last path component names, written independently of the module.
ESourceKind KindOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  const std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind(L'.');
  if (dot == std::wstring::npos) return ESourceKind::Other;
  std::wstring ext = file.substr(dot);
  for (wchar_t& c : ext) c = AsciiLower(c);
  if (ext == L".ves") return ESourceKind::Video;
  if (ext == L".aes") return ESourceKind::Audio;
  return ESourceKind::Other;
}

AM_MEDIA_TYPE Expected(ESourceKind kind, const AM_MEDIA_TYPE* pCaller) {
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0, sizeof(mt));
  mt.majortype = MEDIATYPE_Stream;
  mt.formattype = GUID_NULL;
  switch (kind) {
    case ESourceKind::Video:
      mt.subtype = MEDIASUBTYPE_MPEG1Video;
      mt.bTemporalCompression = TRUE;
      break;
    case ESourceKind::Audio:
      mt.subtype = MEDIASUBTYPE_MPEG1Audio;
      mt.bFixedSizeSamples = TRUE;
      mt.lSampleSize = 9600;
      break;
    case ESourceKind::Other:
      if (pCaller) return *pCaller;
      mt.subtype = GUID_NULL;
      mt.bFixedSizeSamples = TRUE;
      mt.lSampleSize = 1;
      break;
  }
  return mt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzInitialize();
  PrepareSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const bool bWithType = fdp.ConsumeBool();
  CCountingUnknown unk;
  const CFuzzLeakCheck leaks;
  {
    CFuzzMediaType caller(fdp, &unk);
    const std::wstring name = ConsumeWideName(fdp, 300);
    if (name.find(L"..") != std::wstring::npos) return -1;  // keep out of the corpus
    const std::wstring path = FuzzSandbox() + name;
    const DWORD dwAttributes = GetFileAttributesW(path.c_str());

    CZelSourceControl* pFilter = CreateSourceFilter();
    FUZZ_CHECK(pFilter != nullptr);
    const AM_MEDIA_TYPE* pmt = bWithType ? &caller.Get() : nullptr;
    const HRESULT hr = pFilter->Load(path.c_str(), pmt);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
      FUZZ_CHECK(FAILED(hr));
    } else if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      FUZZ_CHECK(hr == S_OK);
    }

    LPOLESTR pszName = nullptr;
    AM_MEDIA_TYPE got;
    std::memset(&got, 0xA5, sizeof(got));
    FUZZ_CHECK(pFilter->GetCurFile(&pszName, &got) == S_OK);
    if (hr == S_OK) {
      FUZZ_CHECK(pszName != nullptr && path == pszName);
      const AM_MEDIA_TYPE expected = Expected(KindOf(path), pmt);
      FUZZ_CHECK(SameMediaType(got, expected));

      CVixMediaStream* pPin = pFilter->Stream();
      FUZZ_CHECK(pPin != nullptr);
      CMediaType proposed;
      FUZZ_CHECK(pPin->GetMediaType(0, &proposed) == S_OK);
      FUZZ_CHECK(SameMediaType(proposed, expected));
      const bool bAcceptable =
          proposed.majortype == MEDIATYPE_Stream && proposed.formattype == GUID_NULL;
      FUZZ_CHECK(pPin->CheckMediaType(&proposed) == (bAcceptable ? S_OK : E_FAIL));
      FUZZ_CHECK(pFilter->Load(path.c_str(), pmt) == E_UNEXPECTED);
    } else {
      FUZZ_CHECK(pszName == nullptr && pFilter->Stream() == nullptr);
    }
    CoTaskMemFree(pszName);
    FreeMediaType(got);
    FUZZ_CHECK(pFilter->SignalEndOfWriting() == S_OK);
    FUZZ_CHECK(pFilter->NonDelegatingRelease() == 0);
  }
  leaks.Check();
  FUZZ_CHECK(unk.Count() == 1);
  return 0;
}

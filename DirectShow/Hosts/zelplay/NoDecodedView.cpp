// The decoded view of a zelplay built without the decoder (no FFmpeg: the Windows build, or
// ZEL_WITH_FFMPEG=OFF).
#include "DecodedView.h"

bool DecodedViewAvailable() { return false; }

std::unique_ptr<IPlaybackView> CreateDecodedView(const DecodeOptions&, const std::wstring&,
                                                 std::string* pError) {
  *pError = "--decode is not available: this zelplay was built without FFmpeg";
  return nullptr;
}

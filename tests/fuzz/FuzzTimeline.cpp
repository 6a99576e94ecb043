// Fuzz target: the timeshift mode's timeline over arbitrary bytes of a video or audio stream. The
// input gives the kind, an index cap (thinning), the bytes the probe's index is adopted with, the
// rest fed in pieces of the input's sizes, and lookups at any times, frames and offsets. Checked
// against the reference of tests/support/TimelineReference (plain scans of the reference probe's
// lists under the same cap): every point of the grown index (audio walked on across damage as the
// reference walks), the duration and frame count, every entry point a time lands on, the
// entry point delivered bytes reach, and that conversions of frames and times that succeed go
// back where they came from (video) or never pass the time (audio); with UBSan, that no
// arithmetic overflows.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "TimelineReference.h"
#include "core/StreamTimeline.h"

namespace {

bool SameEntry(const TIMELINE_ENTRY& got, const REFERENCE_ENTRY& want) {
  return got.llOffset == want.llOffset && got.llTime == want.llTime &&
         got.llFrame == want.llFrame && got.llPrefixOffset == want.llPrefixOffset;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const ESourceKind kind = fdp.ConsumeBool() ? ESourceKind::Video : ESourceKind::Audio;
  const size_t cMax = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegralInRange<size_t>(1, 64);
  const size_t cbAdopted = fdp.ConsumeIntegralInRange<size_t>(0, 1 << 16);
  const std::vector<BYTE> bytes =
      fdp.ConsumeBytes<BYTE>(fdp.ConsumeIntegralInRange<size_t>(0, 1 << 16));
  const size_t cbHead = std::min(cbAdopted, bytes.size());

  CStreamIndex head;
  FUZZ_CHECK(head.Start(kind, EScanKernel::Best, cMax) == S_OK);
  FUZZ_CHECK(head.Consume(bytes.data(), cbHead) == S_OK);
  CStreamTimeline timeline;
  timeline.Adopt(std::move(head), kind);
  for (size_t i = cbHead; i < bytes.size();) {
    const size_t cb = std::min(bytes.size() - i, fdp.ConsumeIntegralInRange<size_t>(1, 4096));
    FUZZ_CHECK(timeline.Consume(bytes.data() + i, cb) == S_OK);
    i += cb;
  }
  FUZZ_CHECK(timeline.IndexedEnd() == static_cast<LONGLONG>(bytes.size()));

  const REFERENCE_PROBE probe = ReferenceProbe(bytes, kind, cMax);
  FUZZ_CHECK(CompareWithReference(timeline.Index(), probe).empty());
  FUZZ_CHECK(timeline.FrameCount() == probe.llCount);
  FUZZ_CHECK(timeline.Duration() == ReferenceDuration(probe, kind));

  while (fdp.remaining_bytes() > 0) {
    const LONGLONG llValue = ConsumeEdgyInt64(fdp, timeline.Duration());
    switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        FUZZ_CHECK(
            SameEntry(timeline.EntryAt(llValue), ReferenceEntryAt(bytes, probe, kind, llValue)));
        break;
      case 1: {
        const TIMELINE_ENTRY entry = timeline.EntryBefore(llValue);
        FUZZ_CHECK(entry.llOffset == 0 || entry.llOffset < llValue);
        FUZZ_CHECK(SameEntry(entry, ReferenceEntryAt(bytes, probe, kind, entry.llTime)));
        break;
      }
      default: {
        LONGLONG llTime = 0, llFrame = 0;
        if (timeline.FrameToTime(llValue, &llTime) && timeline.TimeToFrame(llTime, &llFrame)) {
          if (kind == ESourceKind::Video) FUZZ_CHECK(llFrame == llValue);
          LONGLONG llBack = 0;
          if (llValue >= 0 && timeline.FrameToTime(llFrame, &llBack)) FUZZ_CHECK(llBack <= llTime);
        }
        break;
      }
    }
  }
  return 0;
}

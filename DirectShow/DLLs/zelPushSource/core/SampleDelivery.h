// ISampleDelivery: how the pin's worker fills one sample and stamps it. The worker calls the
// delivery its connection uses (chosen when the worker starts) and keeps for itself what every
// way of delivering shares: the commands, the segment, the end of the stream and the events.
// CBlockDelivery delivers the file's bytes block by block; CPayloadDelivery (the payload output)
// whole pictures or audio frames with time stamps, in a media type of its own.
#pragma once

#include "ZelPlatform.h"
#include "StreamPositions.h"

class ISampleDelivery {
 public:
  // A pass starts where the positions say (the reader moves there), or (NULL) goes on from
  // where the reader is.
  virtual void StartPass(const PASS_START* pStart) = 0;
  // Fills pSample with what comes next; called holding no pin lock (it may wait for the
  // writer). S_OK when filled, with *pllFrom the file offset of its first byte read from the
  // file; else the reader's result (READ_END_OF_STREAM, READ_TIMED_OUT, a failure).
  virtual HRESULT Fill(IMediaSample* pSample, LONGLONG* pllFrom) = 0;
  // Stamps a filled sample; bDiscontinuity for the first of a segment.
  virtual void Stamp(IMediaSample* pSample, bool bDiscontinuity) = 0;
  // The sample filled last reached the downstream pin, or a running downstream refused it: it is
  // gone either way.
  virtual void Delivered() = 0;
  // Its delivery was cut short by a stop, a reposition or a flush: the next pass delivers it
  // again.
  virtual void CutShort() = 0;
  // The file offset of the first byte not yet delivered (read ahead is not delivered).
  virtual LONGLONG DeliveredOffset() const = 0;

 protected:
  ~ISampleDelivery() = default;
};

// ISampleDelivery: how the pin's worker fills one sample and stamps it. The worker calls the
// delivery its connection uses (chosen when the worker starts) and keeps for itself what every
// way of delivering shares: the commands, the segment, the end of the stream and the events.
// CBlockDelivery delivers the file's bytes block by block; an output of whole pictures or audio
// frames with time stamps, with a media type of its own, would be another delivery.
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

 protected:
  ~ISampleDelivery() = default;
};

// A real MPEG-1 decoder (FFmpeg's libavcodec) for the bytes the filter delivers: fed chunk by
// chunk at whatever boundaries the samples have, it splits the elementary stream into pictures or
// audio frames with libavcodec's parser, decodes them, counts what it decoded and what failed,
// and hands each decoded frame to a callback. The tests use it as the oracle of what was
// delivered, and the host tools to show it. Native build only; never part of the module.
//
// Errors of the decoder itself (no codec, out of memory) are returned as a message, empty on
// success; errors in the stream's bytes are counted in the statistics and do not fail a call.
// No exception leaves the class. One thread at a time feeds a decoder; its callback runs there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

enum class EStreamKind { Video, Audio };

// The kind the filter gives a file by its name: ".ves" video, ".aes" audio (either case);
// false for any other name.
bool StreamKindForPath(const std::string& path, EStreamKind* pKind);

// A 64-bit FNV-1a checksum of a decoded frame's content: for a picture the visible bytes of each
// plane, row by row (the linesize padding is left out, so equal pictures have equal checksums
// whatever their buffers' layout); for audio the bytes of the samples of every channel.
uint64_t FrameChecksum(const AVFrame& frame);
// The same checksum over cb bytes: a picture's planes one after the other, rows without padding,
// give the picture's FrameChecksum.
uint64_t BytesChecksum(const void* p, size_t cb);

// One decoded frame, valid during the callback only.
struct CDecodedFrame {
  const AVFrame* pFrame;
  EStreamKind kind;
  // Its place among the frames the decoder put out, from 0: display order for video.
  int64_t llIndex;
  // The index, in stream order from 0, of the packet that held it.
  int64_t llPacketIndex;
  // Where that packet begins in the fed bytes (0 is the first byte fed). The parser's packets
  // cover the stream without gap or overlap, so this is exact: for video the first start code
  // that belongs to the picture (its sequence header or GOP header when one precedes it, else its
  // picture start code), for audio the frame's header. Bytes the parser passes before the first
  // start code or frame header count towards the first packet (the audio parser drops only an
  // ID3v1 or APE tag at the very end).
  int64_t llOffset;
  // Where that packet ends (exclusive): the next packet's offset, so the frame could not come
  // out before this many bytes were fed. -1 with llOffset when unknown.
  int64_t llEnd;

  uint64_t Checksum() const { return FrameChecksum(*pFrame); }
};

struct CDecodeStats {
  int64_t llBytesFed = 0;
  int64_t llPackets = 0;  // pictures or audio frames the parser found
  int64_t llFrames = 0;   // pictures or audio frames decoded
  // Packets the decoder refused and frames it put out marked as damaged or concealed.
  int64_t llErrors = 0;
  std::string firstError;           // what the first error was, with its packet and offset
  int64_t llFirstErrorOffset = -1;  // where that packet begins; -1 when unknown or none
  // Video, from the first decoded picture on (0 before).
  int nWidth = 0;
  int nHeight = 0;
  int nFrameRateNum = 0;  // from the sequence header's frame_rate_code, e.g. 30000/1001
  int nFrameRateDen = 0;
  // Audio, from the first decoded frame on (0 before).
  int nSampleRate = 0;
  int nChannels = 0;
  int64_t llSamples = 0;  // per channel, over all decoded frames
  // Starts again after bytes were fed (StartAgain, EndOfStream), and the bytes the parser held
  // back that a start dropped.
  int64_t llRestarts = 0;
  int64_t llBytesDropped = 0;
};

class CStreamDecoder {
 public:
  typedef std::function<void(const CDecodedFrame&)> FrameCallback;

  explicit CStreamDecoder(EStreamKind kind);
  ~CStreamDecoder();
  CStreamDecoder(const CStreamDecoder&) = delete;
  CStreamDecoder& operator=(const CStreamDecoder&) = delete;

  // Called on the feeding thread for every decoded frame, in output order.
  void SetFrameCallback(FrameCallback callback) { m_callback = std::move(callback); }

  // Takes the next cb bytes of the stream (any number, 0 too); decodes every packet they
  // complete. The parser holds back the last, possibly partial, packet until more bytes or
  // Flush come. After a failure every later call returns the same message.
  std::string Feed(const void* pData, size_t cb);
  // The end of the stream: decodes the packet held back and drains the decoder's delayed
  // frames. Feed after Flush fails.
  std::string Flush();
  // An end of stream that more may follow (a seek after it): drains as Flush does, then takes
  // the bytes fed next as a new stream, as StartAgain does.
  std::string EndOfStream();
  // A flush or a discontinuity: what a decoder downstream of a flushing pin does. The packet the
  // parser holds back and the frames the decoder delays are dropped unseen, the decoder forgets
  // its reference pictures (audio: its filter bank's memory), and the bytes fed next are parsed
  // from a new state, as a new stream. Offsets go on counting the fed bytes, the dropped ones
  // too. Nothing happens while nothing was fed since the last start.
  std::string StartAgain();

  EStreamKind Kind() const { return m_kind; }
  const CDecodeStats& Stats() const { return m_stats; }

 private:
  std::string Fail(const std::string& message);
  std::string Drain();
  std::string OpenDecoder(const uint8_t* pPacket, int cbPacket);
  std::string DecodePacket(const uint8_t* pData, int cb);
  std::string ReceiveFrames();
  void CountError(const std::string& what, int64_t llOffset);

  EStreamKind m_kind;
  FrameCallback m_callback;
  CDecodeStats m_stats;
  std::string m_failure;
  bool m_bFlushed = false;
  bool m_bFedSinceStart = false;  // bytes fed since the decoder was made or started again
  AVCodecParserContext* m_pParser = nullptr;
  AVCodecContext* m_pParserContext = nullptr;  // the parser's own, so it cannot retune ours
  AVCodecContext* m_pDecoder = nullptr;        // opened at the first packet
  AVPacket* m_pPacket = nullptr;
  AVFrame* m_pFrame = nullptr;
  std::vector<uint8_t> m_input;  // the fed chunk with the padding the parser may read into
  int64_t m_llParsedBytes = 0;   // bytes of the packets the parser has put out
  // Offsets and ends of packets sent and not yet put out as a frame, by packet index (the
  // packet's pts).
  std::map<int64_t, std::pair<int64_t, int64_t>> m_pendingOffsets;
};

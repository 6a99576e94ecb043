// The DirectShow subset of the native platform layer: the streaming types, the filter, pin,
// allocator, graph, seeking, event and mapper interfaces, the registration records, and the
// published GUIDs, HRESULTs and event codes. Names, vtable order and values are the published
// ones, so filter code compiles unchanged against the Windows SDK headers. Included through
// ZelPlatform.h only, after NativeWin32.h and NativeCom.h.
#pragma once

#include "NativeWin32.h"
#include "NativeCom.h"

// --- basic types --------------------------------------------------------------------------------
typedef LONGLONG REFERENCE_TIME;
// Seconds as a double, where REFERENCE_TIME counts 100 ns units in 64 bits: 1.5 s is 1.5 here and
// 15,000,000 there. Mixing the two compiles without an error, as each converts to the other
// implicitly.
typedef double REFTIME;
// Carries FILTER_STATE values through IMediaControl::GetState as a plain LONG, so the numbers of
// that enum must stay 0, 1 and 2.
typedef LONG OAFilterState;
// A handle travelling as an integer of pointer width. A LONG would cut it in half on a 64-bit
// target, so cast to and from HANDLE only through this type.
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef DWORD_PTR HEVENT;
typedef DWORD_PTR HSEMAPHORE;

// One record can own two further things: the format block and the reference in pUnk. Plain
// assignment copies both pointers without a new block or reference, so two records would then free
// the same block. A copy that outlives its source needs its own CoTaskMemAlloc block and an
// AddRef.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Has a meaning only when bFixedSizeSamples is TRUE; for compressed data with samples of varying
  // length it says nothing about a buffer's size.
  ULONG lSampleSize;
  // Tells which structure pbFormat points at. Check it together with cbFormat before casting:
  // FORMAT_VideoInfo needs at least the 88 bytes of a VIDEOINFOHEADER (two RECTs 32, two DWORDs 8,
  // the frame time 8, the bitmap header 40).
  GUID formattype;
  IUnknown* pUnk;
  // Byte length of the block at pbFormat. A type without a format has 0 here and a null pbFormat,
  // which CMediaTypeTraits::Free accepts.
  ULONG cbFormat;
  BYTE* pbFormat;
};

// What a pin asks of an allocator and what it gets back. cbBuffer leaves out the cbPrefix bytes
// that precede each buffer; a cbAlign of 1 asks for no particular alignment.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Counts WCHARs including the terminating NUL, so 127 characters fit. A longer name must be cut
// and still terminated, as the array sits inside the record.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IBaseFilter;
struct IFilterGraph;

// Filled by IPin::QueryPinInfo. pFilter comes with a reference that the receiver must release,
// even when only the direction or the name was wanted; CInterfacePtr::Attach can take it over.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

// Filled by IBaseFilter::QueryFilterInfo. pGraph is null for a filter outside a graph, otherwise a
// counted reference the receiver releases. The name comes first here but last in PIN_INFO, so the
// two cannot share a positional initialiser.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

enum QualityMessageType { Famine = 0, Flood = 1 };

// Passed by value to IQualityControl::Notify. Proportion is in thousandths of the present rate:
// 1000 keeps it, 800 asks for 80 percent of the data. Late is how far behind the sample at
// TimeStamp arrived, negative when it was early.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

enum tagAM_SAMPLE_PROPERTY_FLAGS {
  AM_SAMPLE_SPLICEPOINT = 0x1,
  AM_SAMPLE_PREROLL = 0x2,
  AM_SAMPLE_DATADISCONTINUITY = 0x4,
  AM_SAMPLE_TYPECHANGED = 0x8,
  // Covers the start time only; AM_SAMPLE_STOPVALID covers the stop time. A sample with a start
  // but no stop carries 0x10 without 0x100, and its tStop must not be read.
  AM_SAMPLE_TIMEVALID = 0x10,
  AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
  AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
  AM_SAMPLE_STOPVALID = 0x100,
  AM_SAMPLE_ENDOFSTREAM = 0x200,
  // This and AM_STREAM_CONTROL are values for dwStreamId, not bits of dwSampleFlags, although they
  // share the enum: AM_STREAM_CONTROL has the same value 1 as AM_SAMPLE_SPLICEPOINT.
  AM_STREAM_MEDIA = 0,
  AM_STREAM_CONTROL = 1
};

// The attributes of a sample in one record, so that IMediaSample2 can move them in one call
// instead of one getter for each. Fields may be read only as far as the byte count passed with the
// call reaches: 16 bytes end after lActual and leave the times untouched.
struct AM_SAMPLE2_PROPERTIES {
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  // AM_SAMPLE_* bits. They decide which of the fields below mean anything: tStart, tStop and
  // pMediaType each depend on a bit here.
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  // Set when AM_SAMPLE_TYPECHANGED is. The record stays the sample's, unlike the one
  // IMediaSample::GetMediaType hands out, so it must not go into a CMediaTypePtr.
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};

// Bits for the dwFlags of IMemAllocator::GetBuffer, combined with OR. AM_GBF_NOWAIT makes the call
// fail rather than block when no buffer is free.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

enum _AM_FILTER_MISC_FLAGS {
  AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1,
  AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2
};

// --- seeking ------------------------------------------------------------------------------------
enum AM_SEEKING_SeekingFlags {
  // The positioning mode is a two-bit number, not two flags. Incremental (3) has the Absolute bit
  // (1) set too, so testing with "flags & AM_SEEKING_AbsolutePositioning" takes an incremental
  // seek for an absolute one.
  AM_SEEKING_NoPositioning = 0x0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  // Mask first, then compare. For flags 0x9 (absolute with ReturnTime) 0x9 & 0x3 gives 1,
  // absolute; the bits from 0x4 up are independent modifiers.
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  // Makes SetPositions write the position back through its pointer as a reference time, so the
  // caller's variable changes its unit when another time format is in use.
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20
};

enum AM_SEEKING_SeekingCapabilities {
  // These are true bit flags, unlike the modes above, so each may be tested by itself.
  // GetCapabilities returns a set of them and CheckCapabilities takes one to test.
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100
};
typedef AM_SEEKING_SeekingCapabilities AM_SEEKING_SEEKING_CAPABILITIES;

// --- media formats ------------------------------------------------------------------------------
// The format blocks of the video and audio types (FORMAT_VideoInfo, FORMAT_MPEGVideo,
// FORMAT_WaveFormatEx), in the published layouts: VIDEOINFOHEADER and MPEG1VIDEOINFO naturally
// aligned, the wave formats packed to bytes.
typedef struct tagVIDEOINFOHEADER {
  // An empty rectangle (all zero) stands for the whole image, here and in rcTarget, so a width of
  // 0 is not an error.
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // In 100 ns units: 25 frames a second give 400,000 and 30000/1001 give about 333,667. It may be
  // 0 when the rate is unknown, so test before dividing by it.
  REFERENCE_TIME AvgTimePerFrame;
  // Last on purpose: a palette or colour masks may follow it in the format block, which makes
  // cbFormat larger than sizeof(VIDEOINFOHEADER).
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

// hdr comes first, so a pointer to this structure can also be read as a VIDEOINFOHEADER by code
// that needs just the picture size and the rate.
typedef struct tagMPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;   // the first GOP header's 25-bit time code
  DWORD cbSequenceHeader;  // bytes in bSequenceHeader
  // The first byte of an array of cbSequenceHeader bytes. Size the block from this field's offset,
  // not from sizeof, which counts this byte and tail padding: the offset is 88 + 4 + 4 = 96, so a
  // 12-byte sequence header needs 108 bytes. A reader must check that 96 + cbSequenceHeader fits
  // in cbFormat.
  BYTE bSequenceHeader[1];
} MPEG1VIDEOINFO;

#pragma pack(push, 1)
// Packed, it takes 18 bytes (2+2+4+4+2+2+2); natural alignment would pad it to 20 and shift the
// fields of a format that extends it. Members may therefore be misaligned, so copy them rather
// than take their address.
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // Bytes, where MPEG1WAVEFORMAT::dwHeadBitrate counts bits: a 192 kbit/s stream has 24,000 here
  // and 192,000 there.
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of the format that follow this structure
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;

// Extends WAVEFORMATEX to 40 bytes, so wfx.cbSize must be 40 - 18 = 22. Check that value and
// cbFormat before reading past wfx, as the tag alone does not prove that the extra bytes are
// there.
typedef struct mpeg1waveformat_tag {
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;
  // One of the four ACM_MPEG_* channel mode values below, not the raw two-bit field of the audio
  // frame header.
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  // The frame header's emphasis field plus one: 1 means no emphasis, although the header codes
  // that as 0.
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  // Low 32 bits of the 33-bit presentation time; dwPTSHigh holds the top bit. Widen before
  // shifting: (static_cast<ULONGLONG>(dwPTSHigh) << 32) | dwPTSLow.
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
} MPEG1WAVEFORMAT;
#pragma pack(pop)

#define WAVE_FORMAT_MPEG 0x0050
// Layers are bits, 1 << (layer - 1), so layer III is 4 and not 3. They go into fwHeadLayer.
#define ACM_MPEG_LAYER1 0x0001
#define ACM_MPEG_LAYER2 0x0002
#define ACM_MPEG_LAYER3 0x0004
// Channel modes for fwHeadMode, each 1 << the two-bit mode of the frame header: stereo 0 gives 1,
// joint stereo 1 gives 2, dual channel 2 gives 4, single channel 3 gives 8.
#define ACM_MPEG_STEREO 0x0001
#define ACM_MPEG_JOINTSTEREO 0x0002
#define ACM_MPEG_DUALCHANNEL 0x0004
#define ACM_MPEG_SINGLECHANNEL 0x0008
// Bits for fwHeadFlags, combined with OR. Their values repeat those of the layers and modes above,
// so a constant put into the wrong field compiles and reads as something else.
#define ACM_MPEG_PRIVATEBIT 0x0001
#define ACM_MPEG_COPYRIGHT 0x0002
#define ACM_MPEG_ORIGINALHOME 0x0004
#define ACM_MPEG_PROTECTIONBIT 0x0008
#define ACM_MPEG_ID_MPEG1 0x0010

// --- registration records -----------------------------------------------------------------------
enum {
  // Larger merits are tried first when a graph looks for a filter. Values in between are allowed,
  // such as MERIT_NORMAL + 1 to come just before the normal filters.
  MERIT_PREFERRED = 0x800000,
  MERIT_NORMAL = 0x600000,
  MERIT_UNLIKELY = 0x400000,
  // The threshold for automatic graph building: a filter at or below it is left out, which takes
  // in both compressor merits beneath. Such a filter can still be created by its CLSID and added
  // by hand.
  MERIT_DO_NOT_USE = 0x200000,
  MERIT_SW_COMPRESSOR = 0x100000,
  MERIT_HW_COMPRESSOR = 0x100050
};

enum {
  // The four BOOLs of REGFILTERPINS as bits of REGFILTERPINS2::dwFlags. An output pin of which
  // there may be none or many has 0x1 | 0x4 | 0x8 = 0xD; an input pin is one without
  // REG_PINFLAG_B_OUTPUT.
  REG_PINFLAG_B_ZERO = 0x1,
  REG_PINFLAG_B_RENDERER = 0x2,
  REG_PINFLAG_B_MANY = 0x4,
  REG_PINFLAG_B_OUTPUT = 0x8
};

// Holds pointers to the two GUIDs, not copies, so both must stay alive for as long as the record
// is in use; the static GUIDs declared below serve for that.
struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

// One pin in a version 1 REGFILTER2. nMediaTypes must match the length of the array at
// lpMediaType, as nothing in the array marks its end.
struct REGFILTERPINS {
  // Not const, so standard C++ does not let a string literal go in directly; it needs a cast or a
  // writable array.
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

// One pin in a version 2 REGFILTER2. It has no name; the pin's nature is in dwFlags, and two
// separate count and array pairs give its media types and mediums.
struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};

// dwVersion 1 uses cPins/rgPins, version 2 cPins2/rgPins2. The published record overlays two
// anonymous structs; two anonymous unions give the same layout and member names in standard C++.
// Fill the record by member assignment, which reads the same on both targets.
struct REGFILTER2 {
  // Selects which member of the pointer union below is valid. The two pin records differ in size
  // and fields, so a wrong version makes a reader walk the array with the wrong stride.
  DWORD dwVersion;
  DWORD dwMerit;
  union {
    ULONG cPins;
    ULONG cPins2;
  };
  // The pointer lies where the published record has it: on a 64-bit target the count is at offset
  // 8 and this at 16, on a 32-bit one at 8 and 12.
  union {
    const REGFILTERPINS* rgPins;
    const REGFILTERPINS2* rgPins2;
  };
};

struct REGFILTER {
  CLSID Clsid;
  LPWSTR Name;
};

// --- interfaces ---------------------------------------------------------------------------------
struct IPin;
struct IEnumPins;
struct IEnumFilters;
struct IEnumMediaTypes;
struct IMediaSample;
struct IEnumRegFilters;

struct IReferenceClock : public IUnknown {
  // Times are in 100 ns units from an origin the clock chooses, so only differences between two
  // readings mean anything.
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) = 0;
  // Signals hEvent once, when the clock reaches baseTime + streamTime: a base of 50,000,000 and a
  // stream time of 4,000,000 make it due at 54,000,000. A filter passes the tStart of its Run as
  // the base and the sample's time stamp as the stream time.
  virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                               HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) = 0;
  // Releases the semaphore once per period until Unadvise is called with the cookie, so the cookie
  // must be kept. A semaphore counts the ticks a slow waiter has missed, which an event would
  // merge.
  virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime,
                                                   REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                                   DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) = 0;

 protected:
  ~IReferenceClock() = default;
};

// State control for a filter. The graph drives these calls; streaming runs on other threads, so an
// implementation has to guard what both sides touch.
struct IMediaFilter : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // tStart is the clock time at which stream time is 0. A sample stamped t is due at tStart + t,
  // so stream time is the clock's time minus tStart.
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
  // Has success codes other than S_OK: VFW_S_STATE_INTERMEDIATE while a change of state is still
  // under way, VFW_S_CANT_CUE for a paused filter that delivers no data. SUCCEEDED alone hides
  // both.
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  // A null clock is valid and means running without one: samples are then handled as they arrive.
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) = 0;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : public IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) = 0;
  // Id is the string IPin::QueryId gives, which need not equal the name in PIN_INFO.
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // Called by the graph, with a null pGraph when the filter leaves. The filter stores the pointer
  // without AddRef: the graph holds references on its filters, so a counted one back would form a
  // cycle that never ends.
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IEnumFilters : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) = 0;

 protected:
  ~IEnumFilters() = default;
};

struct IEnumPins : public IUnknown {
  // S_OK means that all cPins were delivered and S_FALSE fewer, so loop on S_OK and not on
  // SUCCEEDED, which would not end. Each pin returned carries a reference. If the filter's pins
  // change, the answer is VFW_E_ENUM_OUT_OF_SYNC until Reset is called.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) = 0;

 protected:
  ~IEnumPins() = default;
};

struct IPin : public IUnknown {
  // Called on the output pin, which settles a media type and calls ReceiveConnection on the input
  // pin. pmt may be null or partly specified, which leaves the choice to the pins.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector,
                                                      const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks one side only. Both pins must be disconnected, or the other still holds its partner as
  // connected.
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) = 0;
  // Fills a record the caller provides, commonly on the stack. The caller frees its format block
  // and releases pUnk but not the record, so CMediaTypePtr, which frees the record too, does not
  // fit.
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  // The string is in task memory and belongs to the caller; CTaskMem<WCHAR>::Receive() takes it.
  virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) = 0;
  // Says no with S_FALSE, which SUCCEEDED takes for yes; compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  // In order with the samples: it may come only after the last Receive has been made, on the
  // streaming thread, or data would arrive after the end.
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  // Comes from outside the streaming thread and must get through while a Receive is blocked, so it
  // cannot wait for the lock that Receive holds. Samples are refused until EndFlush.
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                               double dRate) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumMediaTypes : public IUnknown {
  // Each record is a separate task memory block with its own format block, owned by the caller;
  // CMediaTypePtr frees both.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IFilterGraph : public IUnknown {
  // The graph takes its own reference. A name already in use gives the success code
  // VFW_S_DUPLICATE_NAME and the filter goes in under a changed name.
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Joins just these two pins and adds no filter in between, unlike IGraphBuilder::Connect.
  // ppinOut must be the output pin.
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                                                  const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IGraphBuilder : public IFilterGraph {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) = 0;
  // May succeed in part: VFW_S_PARTIAL_RENDER is a success code, so a caller that needs each
  // stream must compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName,
                                                    LPCWSTR lpcwstrFilterName,
                                                    IBaseFilter** ppFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;

 protected:
  ~IGraphBuilder() = default;
};

struct IMemAllocator : public IUnknown {
  // Goes before Commit and fails while buffers are committed or outstanding. pActual may differ
  // from pRequest, so the caller has to check that the count and size it got are enough.
  virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                  ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
  // Makes waiting and later GetBuffer calls fail, which frees a blocked streaming thread when the
  // graph stops. Samples still held elsewhere stay valid; their memory goes when the last of them
  // comes back.
  virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
  // Blocks until a buffer is free unless AM_GBF_NOWAIT is given. The sample arrives with one
  // reference, and releasing the last one returns it to the allocator.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                              REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
  // Called by a sample on its own last Release, not by a filter; a filter just releases the
  // sample.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) = 0;

 protected:
  ~IMemAllocator() = default;
};

struct IMediaSample : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) = 0;
  // Returns the size itself, not an HRESULT: the capacity of the buffer, where GetActualDataLength
  // gives the bytes in use.
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  // VFW_S_NO_STOP_TIME is a success with only the start set, and VFW_E_SAMPLE_TIME_NOT_SET means
  // neither is.
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart,
                                            REFERENCE_TIME* pTimeEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart,
                                            REFERENCE_TIME* pTimeEnd) = 0;
  // Answers S_OK or S_FALSE, as do IsPreroll and IsDiscontinuity. Both pass SUCCEEDED, so compare
  // with S_OK.
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
  // S_FALSE with a null record means that the type has not changed since the last sample. A record
  // that is returned belongs to the caller.
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;

 protected:
  ~IMediaSample() = default;
};

struct IMediaSample2 : public IMediaSample {
  virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD cbProperties, BYTE* pbProperties) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperties(DWORD cbProperties, const BYTE* pbProperties) = 0;

 protected:
  ~IMediaSample2() = default;
};

struct IMemInputPin : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // Samples come one at a time. S_FALSE tells the sender to stop sending although SUCCEEDED holds,
  // so a loop must stop on whatever is not S_OK.
  virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                                    LONG* nSamplesProcessed) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

struct IQualityControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSelf, Quality q) = 0;
  // The sink is kept without AddRef, for the same reason as the graph in JoinFilterGraph: the sink
  // commonly holds the filter.
  virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* piqc) = 0;

 protected:
  ~IQualityControl() = default;
};

struct IMediaSeeking : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) = 0;
  // In and out: pass the bits wanted, get back those present. S_FALSE means that some are missing.
  virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) = 0;
  // A null format pointer stands for the current time format, on either side.
  virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                      LONGLONG Source,
                                                      const GUID* pSourceFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                                 LONGLONG* pStop, DWORD dwStopFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double dRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) = 0;

 protected:
  ~IMediaSeeking() = default;
};

struct IFileSourceFilter : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

 protected:
  ~IFileSourceFilter() = default;
};

// Derives from IDispatch, so seven slots (three of IUnknown, four of IDispatch) precede Run. Its
// Run takes no time, unlike IMediaFilter::Run, as the graph chooses the start.
struct IMediaControl : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR strFilename) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

struct IMediaEvent : public IDispatch {
  // The handle stays the graph's, so the caller must not close it nor put it into a CScopedHandle.
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* hEvent) = 0;
  // Each event fetched needs a FreeEventParams with the same code and parameters, as some
  // parameters are BSTRs or counted pointers.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                                             LONG msTimeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG lEvCode, LONG_PTR lParam1,
                                                    LONG_PTR lParam2) = 0;

 protected:
  ~IMediaEvent() = default;
};

struct IMediaEventEx : public IMediaEvent {
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd, LONG lMsg,
                                                    LONG_PTR lInstanceData) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;

 protected:
  ~IMediaEventEx() = default;
};

#define AM_MEDIAEVENT_NONOTIFY 0x01

// The side filters report to, where IMediaEvent is the side an application reads.
struct IMediaEventSink : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1,
                                           LONG_PTR EventParam2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IAMovieSetup : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Register() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;

 protected:
  ~IAMovieSetup() = default;
};

struct IAMFilterMiscFlags : public IUnknown {
  virtual ULONG STDMETHODCALLTYPE GetMiscFlags() = 0;

 protected:
  ~IAMFilterMiscFlags() = default;
};

struct IEnumRegFilters : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, REGFILTER** apRegFilter,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumRegFilters** ppEnum) = 0;

 protected:
  ~IEnumRegFilters() = default;
};

struct IFilterMapper : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID clsid, LPCWSTR Name,
                                                           CLSID* MRId) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered,
                                                BOOL bOutput, BOOL bZero, BOOL bMany,
                                                CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID clsFilter, LPCWSTR strName,
                                                    CLSID clsMajorType, CLSID clsSubType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID Filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID MRId) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID Filter, LPCWSTR Name) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwMerit,
                                                        BOOL bInputNeeded, CLSID clsInMaj,
                                                        CLSID clsInSub, BOOL bRender,
                                                        BOOL bOututNeeded, CLSID clsOutMaj,
                                                        CLSID clsOutSub) = 0;

 protected:
  ~IFilterMapper() = default;
};

struct IFilterMapper2 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                                   LPCWSTR Description) = 0;
  // pclsidCategory and szInstance must match those given to RegisterFilter, or another entry is
  // meant.
  virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory,
                                                     LPCOLESTR szInstance, REFCLSID Filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name,
                                                   IMoniker** ppMoniker,
                                                   const CLSID* pclsidCategory,
                                                   LPCOLESTR szInstance,
                                                   const REGFILTER2* prf2) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(
      IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
      DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
      const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
      const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;

 protected:
  ~IFilterMapper2() = default;
};

// --- interface identifiers ----------------------------------------------------------------------
extern "C" const IID IID_IReferenceClock;
extern "C" const IID IID_IMediaFilter;
extern "C" const IID IID_IBaseFilter;
extern "C" const IID IID_IEnumFilters;
extern "C" const IID IID_IEnumPins;
extern "C" const IID IID_IPin;
extern "C" const IID IID_IEnumMediaTypes;
extern "C" const IID IID_IFilterGraph;
extern "C" const IID IID_IGraphBuilder;
extern "C" const IID IID_IMemAllocator;
extern "C" const IID IID_IMediaSample;
extern "C" const IID IID_IMediaSample2;
extern "C" const IID IID_IMemInputPin;
extern "C" const IID IID_IQualityControl;
extern "C" const IID IID_IMediaSeeking;
extern "C" const IID IID_IFileSourceFilter;
extern "C" const IID IID_IMediaControl;
extern "C" const IID IID_IMediaEvent;
extern "C" const IID IID_IMediaEventEx;
extern "C" const IID IID_IMediaEventSink;
extern "C" const IID IID_IAMovieSetup;
extern "C" const IID IID_IAMFilterMiscFlags;
extern "C" const IID IID_IEnumRegFilters;
extern "C" const IID IID_IFilterMapper;
extern "C" const IID IID_IFilterMapper2;

// --- class identifiers, categories, media types, formats, time formats -------------------------
extern "C" const CLSID CLSID_FilterGraph;
extern "C" const CLSID CLSID_FilterGraphNoThread;
extern "C" const CLSID CLSID_MemoryAllocator;
extern "C" const CLSID CLSID_FilterMapper;
extern "C" const CLSID CLSID_FilterMapper2;
extern "C" const CLSID CLSID_SystemClock;
extern "C" const CLSID CLSID_AsyncReader;
extern "C" const CLSID CLSID_LegacyAmFilterCategory;

extern "C" const GUID MEDIATYPE_NULL;
extern "C" const GUID MEDIATYPE_Stream;
extern "C" const GUID MEDIATYPE_Video;
extern "C" const GUID MEDIATYPE_Audio;
extern "C" const GUID MEDIASUBTYPE_NULL;
extern "C" const GUID MEDIASUBTYPE_None;
extern "C" const GUID MEDIASUBTYPE_MPEG1Packet;
extern "C" const GUID MEDIASUBTYPE_MPEG1Payload;
extern "C" const GUID MEDIASUBTYPE_MPEG1System;
extern "C" const GUID MEDIASUBTYPE_MPEG1VideoCD;
extern "C" const GUID MEDIASUBTYPE_MPEG1Video;
extern "C" const GUID MEDIASUBTYPE_MPEG1Audio;
extern "C" const GUID MEDIASUBTYPE_MPEG1AudioPayload;

extern "C" const GUID FORMAT_None;
extern "C" const GUID FORMAT_VideoInfo;
extern "C" const GUID FORMAT_WaveFormatEx;
extern "C" const GUID FORMAT_MPEGVideo;
extern "C" const GUID FORMAT_MPEGStreams;

extern "C" const GUID TIME_FORMAT_NONE;
extern "C" const GUID TIME_FORMAT_FRAME;
extern "C" const GUID TIME_FORMAT_BYTE;
extern "C" const GUID TIME_FORMAT_SAMPLE;
extern "C" const GUID TIME_FORMAT_FIELD;
extern "C" const GUID TIME_FORMAT_MEDIA_TIME;

// --- event codes --------------------------------------------------------------------------------
#define EC_SYSTEMBASE 0x00
// Codes from here up are free for an application's own events; the system's codes lie below.
#define EC_USER 0x8000
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_PALETTE_CHANGED 0x09
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11
#define EC_FULLSCREEN_LOST 0x12
#define EC_ACTIVATE 0x13
#define EC_NEED_RESTART 0x14
#define EC_WINDOW_DESTROYED 0x15
#define EC_DISPLAY_CHANGED 0x16
#define EC_STARVATION 0x17
#define EC_OLE_EVENT 0x18
#define EC_NOTIFY_WINDOW 0x19
#define EC_STREAM_CONTROL_STOPPED 0x1A
#define EC_STREAM_CONTROL_STARTED 0x1B
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
#define EC_LENGTH_CHANGED 0x1E
#define EC_DEVICE_LOST 0x1F
#define EC_STEP_COMPLETE 0x24
#define EC_CLOCK_UNSET 0x51

// --- DirectShow HRESULTs ------------------------------------------------------------------------
#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103L)
#define VFW_E_BAD_KEY ((HRESULT)0x800403F2L)
// The same number as SELFREG_E_TYPELIB in NativeCom.h, and the next one equals SELFREG_E_CLASS:
// the value alone does not tell them apart, only the call that returned it.
// VFW_E_INVALID_MEDIA_TYPE (0x80040248) is a different code.
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200L)
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201L)
#define VFW_E_NEED_OWNER ((HRESULT)0x80040202L)
#define VFW_E_ENUM_OUT_OF_SYNC ((HRESULT)0x80040203L)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204L)
#define VFW_E_FILTER_ACTIVE ((HRESULT)0x80040205L)
#define VFW_E_NO_TYPES ((HRESULT)0x80040206L)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207L)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208L)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209L)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020AL)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020BL)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020CL)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020DL)
#define VFW_E_BADALIGN ((HRESULT)0x8004020EL)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020FL)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210L)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211L)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212L)
#define VFW_E_NO_CLOCK ((HRESULT)0x80040213L)
#define VFW_E_NO_SINK ((HRESULT)0x80040214L)
#define VFW_E_NO_INTERFACE ((HRESULT)0x80040215L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217L)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_CHANGING_FORMAT ((HRESULT)0x80040219L)
#define VFW_E_NO_COLOR_KEY_SET ((HRESULT)0x8004021AL)
#define VFW_E_NOT_OVERLAY_CONNECTION ((HRESULT)0x8004021BL)
#define VFW_E_NOT_SAMPLE_CONNECTION ((HRESULT)0x8004021CL)
#define VFW_E_PALETTE_SET ((HRESULT)0x8004021DL)
#define VFW_E_COLOR_KEY_SET ((HRESULT)0x8004021EL)
#define VFW_E_NO_COLOR_KEY_FOUND ((HRESULT)0x8004021FL)
#define VFW_E_NO_PALETTE_AVAILABLE ((HRESULT)0x80040220L)
#define VFW_E_NO_DISPLAY_PALETTE ((HRESULT)0x80040221L)
#define VFW_E_TOO_MANY_COLORS ((HRESULT)0x80040222L)
#define VFW_E_STATE_CHANGED ((HRESULT)0x80040223L)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224L)
#define VFW_E_NOT_PAUSED ((HRESULT)0x80040225L)
#define VFW_E_NOT_RUNNING ((HRESULT)0x80040226L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_START_TIME_AFTER_END ((HRESULT)0x80040228L)
#define VFW_E_INVALID_RECT ((HRESULT)0x80040229L)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022AL)
#define VFW_E_SAMPLE_REJECTED ((HRESULT)0x8004022BL)
#define VFW_E_SAMPLE_REJECTED_EOS ((HRESULT)0x8004022CL)
#define VFW_E_DUPLICATE_NAME ((HRESULT)0x8004022DL)
// Differs from the VFW_E_ code above only in the top bit, which marks failure: 0x0004022D passes
// SUCCEEDED, 0x8004022D does not.
#define VFW_S_DUPLICATE_NAME ((HRESULT)0x0004022DL)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022EL)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022FL)
#define VFW_E_ENUM_OUT_OF_RANGE ((HRESULT)0x80040230L)
#define VFW_E_CIRCULAR_GRAPH ((HRESULT)0x80040231L)
#define VFW_E_NOT_ALLOWED_TO_SAVE ((HRESULT)0x80040232L)
#define VFW_E_TIME_ALREADY_PASSED ((HRESULT)0x80040233L)
#define VFW_E_ALREADY_CANCELLED ((HRESULT)0x80040234L)
#define VFW_E_CORRUPT_GRAPH_FILE ((HRESULT)0x80040235L)
#define VFW_E_ADVISE_ALREADY_SET ((HRESULT)0x80040236L)
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)
#define VFW_E_NO_MODEX_AVAILABLE ((HRESULT)0x80040238L)
#define VFW_E_NO_ADVISE_SET ((HRESULT)0x80040239L)
#define VFW_E_NO_FULLSCREEN ((HRESULT)0x8004023AL)
#define VFW_E_IN_FULLSCREEN_MODE ((HRESULT)0x8004023BL)
#define VFW_E_UNKNOWN_FILE_TYPE ((HRESULT)0x80040240L)
#define VFW_E_CANNOT_LOAD_SOURCE_FILTER ((HRESULT)0x80040241L)
#define VFW_S_PARTIAL_RENDER ((HRESULT)0x00040242L)
#define VFW_E_FILE_TOO_SHORT ((HRESULT)0x80040243L)
#define VFW_E_INVALID_FILE_VERSION ((HRESULT)0x80040244L)
#define VFW_S_SOME_DATA_IGNORED ((HRESULT)0x00040245L)
#define VFW_S_CONNECTIONS_DEFERRED ((HRESULT)0x00040246L)
#define VFW_E_INVALID_CLSID ((HRESULT)0x80040247L)
#define VFW_E_INVALID_MEDIA_TYPE ((HRESULT)0x80040248L)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249L)
#define VFW_S_RESOURCE_NOT_NEEDED ((HRESULT)0x00040250L)
#define VFW_E_MEDIA_TIME_NOT_SET ((HRESULT)0x80040251L)
#define VFW_E_NO_TIME_FORMAT_SET ((HRESULT)0x80040252L)
#define VFW_E_MONO_AUDIO_HW ((HRESULT)0x80040253L)
#define VFW_S_MEDIA_TYPE_IGNORED ((HRESULT)0x00040254L)
#define VFW_E_NO_DECOMPRESSOR ((HRESULT)0x80040255L)
#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256L)
#define VFW_S_VIDEO_NOT_RENDERED ((HRESULT)0x00040257L)
#define VFW_S_AUDIO_NOT_RENDERED ((HRESULT)0x00040258L)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025FL)
#define VFW_S_ESTIMATED ((HRESULT)0x00040260L)
#define VFW_E_NO_TIME_FORMAT ((HRESULT)0x80040261L)
#define VFW_E_READ_ONLY ((HRESULT)0x80040262L)
#define VFW_E_BUFFER_UNDERFLOW ((HRESULT)0x80040264L)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265L)
#define VFW_E_NO_TRANSPORT ((HRESULT)0x80040266L)
#define VFW_S_STREAM_OFF ((HRESULT)0x00040267L)
#define VFW_S_CANT_CUE ((HRESULT)0x00040268L)
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270L)
#define VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD ((HRESULT)0x80040293L)
#define VFW_E_PIN_ALREADY_BLOCKED ((HRESULT)0x80040294L)

// --- monikers of registered filters (IFilterMapper2::EnumMatchingFilters) -----------------------
// The COM moniker interfaces in their published order, as far as a filter's moniker needs them:
// the native mapper's monikers answer GetDisplayName ("@device:sw:{category}\{instance}"),
// BindToObject (creates the filter), IsEqual, Hash and GetClassID; the rest return E_NOTIMPL.
struct IStream;

struct IPersistStream : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;

 protected:
  ~IPersistStream() = default;
};

// Eight slots precede BindToObject: three of IUnknown, GetClassID, and four of IPersistStream.
// Methods that return E_NOTIMPL must keep their places, as callers find a method by its slot.
struct IMoniker : public IPersistStream {
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                 REFIID riidResult, void** ppvResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                                  void** ppvObj) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar,
                                           IMoniker** ppmkToLeft, IMoniker** ppmkReduced) = 0;
  virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric,
                                                IMoniker** ppmkComposite) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft,
                                              IMoniker* pmkNewlyRunning) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                        FILETIME* pFileTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) = 0;
  virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) = 0;
  // The name is a task memory string the caller frees with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                   LPOLESTR* ppszDisplayName) = 0;
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                     LPOLESTR pszDisplayName, ULONG* pchEaten,
                                                     IMoniker** ppmkOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) = 0;

 protected:
  ~IMoniker() = default;
};

// The public header for hosts of the ZelPushSource filter, in C and C++: the filter's class
// identifier; IZelSourceControl, through which the writer's side declares the end of writing;
// IZelFollowControl, the opt-in live-follow mode, with its flags and event codes.
//
// It is self-contained. On Windows it includes <unknwn.h>; DirectShow hosts include <dshow.h>
// as well, before or after it. Natively it includes "ZelPlatform.h", the project's platform
// header (installed with it, in include/ZelPushSource/), which declares the COM core for C as
// well as C++; the DirectShow interfaces of the native platform exist for C++ only, so a native
// C host can create the filter and use these two interfaces but cannot build a graph.
//
// The interfaces are declared the usual way (DECLARE_INTERFACE_ / STDMETHOD): C++ sees abstract
// classes, C sees structs whose lpVtbl lists IUnknown's slots first. Define COBJMACROS before
// including for the C call macros (IZelSourceControl_SignalEndOfWriting(p), ...).
//
// One header for the 64-bit and the 32-bit x86 DLL: STDMETHOD makes every method __stdcall on
// x86, as COM requires, and nothing here depends on structure packing (the only records are
// GUIDs; the flags are DWORDs).
//
// The identifiers are defined in every unit that includes this header as selectany constants
// (COMDAT on Windows, weak symbols natively), so a program of several units links one copy of
// each, with or without INITGUID. With MinGW-w64 and the Microsoft compiler every interface is
// associated with its IID, so __uuidof(IZelSourceControl), IID_PPV_ARGS and smart pointers work.
#ifndef ZELPUSHSOURCE_H_
#define ZELPUSHSOURCE_H_

#if defined(_WIN32)
#include <unknwn.h>
#else
#include "ZelPlatform.h"
#endif

#ifdef __cplusplus
#define ZELPUSHSOURCE_EXTERN_C_ extern "C"
#else
#define ZELPUSHSOURCE_EXTERN_C_
#endif
#if defined(_WIN32)
#define ZELPUSHSOURCE_SELECTANY_ __declspec(selectany)
#else
#define ZELPUSHSOURCE_SELECTANY_ __attribute__((weak))
#endif
#define ZELPUSHSOURCE_GUID_(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  ZELPUSHSOURCE_EXTERN_C_ const GUID ZELPUSHSOURCE_SELECTANY_ name = {       \
      l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// An interface's IID, IID_<interface>, and its association with the interface for __uuidof:
// MinGW-w64 specialises its __mingw_uuidof template after the declaration; the Microsoft compiler
// reads __declspec(uuid) from a declaration before it (ZELPUSHSOURCE_UUID_BEFORE_, whose text
// repeats the IID).
#if defined(__cplusplus) && defined(__CRT_UUID_DECL)
#define ZELPUSHSOURCE_IID_(iface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)   \
  ZELPUSHSOURCE_GUID_(IID_##iface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8); \
  __CRT_UUID_DECL(iface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#else
#define ZELPUSHSOURCE_IID_(iface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  ZELPUSHSOURCE_GUID_(IID_##iface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);
#endif
#if defined(__cplusplus) && defined(_MSC_VER) && !defined(__MINGW32__)
#define ZELPUSHSOURCE_UUID_BEFORE_(iface, text) struct __declspec(uuid(text)) iface;
#else
#define ZELPUSHSOURCE_UUID_BEFORE_(iface, text)
#endif

// {F9EDBB5E-2186-473A-AD90-79E725320833}: the filter, an in-process server (ThreadingModel Both).
ZELPUSHSOURCE_GUID_(CLSID_ZelPushSource, 0xF9EDBB5E, 0x2186, 0x473A, 0xAD, 0x90, 0x79, 0xE7, 0x25,
                    0x32, 0x08, 0x33);

// Obtained from the filter by QueryInterface. Slots after IUnknown, in this order:
ZELPUSHSOURCE_UUID_BEFORE_(IZelSourceControl, "FAC6956C-358A-4972-B283-9BE6AA02C40C")
#undef INTERFACE
#define INTERFACE IZelSourceControl
DECLARE_INTERFACE_(IZelSourceControl, IUnknown) {
  BEGIN_INTERFACE
#ifndef __cplusplus
  STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
#endif
  // Stores a value; it has no effect on the filter's behaviour. Always S_OK.
  STDMETHOD(SetControlValue)(THIS_ int value) PURE;
  // The writer's side has finished the file: a reader that comes to the end of the data ends
  // the stream instead of waiting. Sets the most recently loaded filter's event, which every
  // filter of the process shares, and this filter's own event from its Load, which no later
  // filter can undo. May be called from any thread. Always S_OK.
  STDMETHOD(SignalEndOfWriting)(THIS) PURE;
  END_INTERFACE
};
#undef INTERFACE
// {FAC6956C-358A-4972-B283-9BE6AA02C40C}
ZELPUSHSOURCE_IID_(IZelSourceControl, 0xFAC6956C, 0x358A, 0x4972, 0xB2, 0x83, 0x9B, 0xE6, 0xAA,
                   0x02, 0xC4, 0x0C)

// Follow flags. 0, the default, keeps the reader's plain behaviour: a reader that has caught up
// with the writer waits up to 30 s (or for the end of writing) and delivers whole blocks only.
//
// A reader waiting for the writer also wakes when the file has grown far enough: by a whole
// block, or with ZEL_FOLLOW_PARTIAL_BLOCKS by one byte. The end-of-writing signal, a stop and a
// reposition still end the wait at once; 30 s stays the longest wait.
#define ZEL_FOLLOW_WAKE_ON_GROWTH ((DWORD)0x1)
// Bytes there when the reader reads, or once it is woken by growth, are delivered as a shorter
// sample instead of waiting for a whole block. Needs ZEL_FOLLOW_WAKE_ON_GROWTH.
#define ZEL_FOLLOW_PARTIAL_BLOCKS ((DWORD)0x2)
// Raise EC_ZEL_WAITING and EC_ZEL_DATA_RESUMED to the graph.
#define ZEL_FOLLOW_EVENTS ((DWORD)0x4)
#define ZEL_FOLLOW_ALL (ZEL_FOLLOW_WAKE_ON_GROWTH | ZEL_FOLLOW_PARTIAL_BLOCKS | ZEL_FOLLOW_EVENTS)
// Timeshift: the pin's IMediaSeeking answers on the stream's own timeline (video pictures at the
// sequence header's frame rate, audio frames at their real durations), from an index of entry
// points that grows with the file as the writer writes it. The duration is what is indexed and
// EC_LENGTH_CHANGED (params 0, 0; at most 4 a second, and once more when the end of writing makes
// it final) says it has grown; SetPositions moves the reader to the last entry point at or before
// the target (a sequence header, a GOP header with the stream's most recent sequence header
// delivered first, or an audio frame; beyond what is written, the last one), and requests closer
// together than 40 ms are coalesced instead of refused; the file stays open after the end of the
// stream, so a seek and a Run, or a Stop and a Run, play again. Alone or with the flags above
// (ZEL_FOLLOW_ALL does not include it).
#define ZEL_FOLLOW_TIMESHIFT ((DWORD)0x8)
// For a file that another process writes: once the reader has caught up and no handle of any
// process has the file open with write access, the end of writing is taken as given (what is
// left is delivered, then end of stream and EC_COMPLETE) without SignalEndOfWriting. While one
// writer still has the file open the reader waits on. Combines with the flags above (not part of
// ZEL_FOLLOW_ALL). A writer that opens and closes the file for every chunk ends the stream at its
// first close after the reader has caught up. On Windows every handle with write access counts
// (while it waits, the filter opens the file once more sharing reading only, every 20 ms right
// after growth and down to once a second while the file is quiet; a writer opening the file in
// that instant gets a sharing violation); on Linux every process whose descriptors the caller
// may inspect counts. Where writers cannot be seen (a network file system on Linux) the flag
// does nothing: the stream ends by the signal only.
#define ZEL_FOLLOW_END_ON_WRITER_CLOSE ((DWORD)0x10)
// Payload output: the pin proposes first the type the platform's decoders take, then its stream
// type, and the type the connection agrees on decides what it delivers (with the stream type,
// blocks as without the flag). Video: MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo
// with an MPEG1VIDEOINFO from the first sequence header (size, AvgTimePerFrame from its frame
// rate, bit rate, the header's bytes with its quantiser matrices), one picture per sample (the
// sequence and GOP headers before it with it), I-pictures the sync points. Audio:
// MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx with an MPEG1WAVEFORMAT
// from the first frame header, whole frames per sample (those already in the file, up to 100 ms
// and the buffer's size; never waiting for one to be written), every sample a sync point. The
// payload type is proposed once the file holds that header. Samples carry start and stop times
// relative to the segment's start (a picture: (its GOP's first display number +
// temporal_reference) x the frame duration; audio: the durations of the frames before it, the
// stop time adding those of its own frames) and the first after a start or a
// reposition is a discontinuity. A picture or frame goes out only once it is complete in the file
// (a picture when the start code after it is there); at the end of writing the last picture runs
// to the end of the file and an audio frame cut short is dropped. Buffers grow to the largest
// unit met, by renegotiating the allocator's buffer size. Set or cleared only while the pin is
// not connected; combines with every other flag (not part of ZEL_FOLLOW_ALL).
#define ZEL_FOLLOW_PAYLOAD_OUTPUT ((DWORD)0x20)

// The reader has caught up with the writer and starts waiting for more data. Param1: the byte
// offset the reader waits at; param2: 0. Raised once per wait, however long it lasts.
// The value is EC_USER + 0x7A1 (<evcode.h>).
#define EC_ZEL_WAITING 0x87A1L
// Data flows again after EC_ZEL_WAITING: raised before the first sample that follows the wait.
// Param1: the byte offset of that sample; param2: 0. A wait that ends with the end of the stream
// or a stop raises none; after a stop, the next wait raises EC_ZEL_WAITING again.
// The value is EC_USER + 0x7A2.
#define EC_ZEL_DATA_RESUMED 0x87A2L

// Obtained from the filter by QueryInterface. Slots after IUnknown, in this order:
ZELPUSHSOURCE_UUID_BEFORE_(IZelFollowControl, "0EB82F55-AAF8-4038-91FE-E57ADB06FE36")
#define INTERFACE IZelFollowControl
DECLARE_INTERFACE_(IZelFollowControl, IUnknown) {
  BEGIN_INTERFACE
#ifndef __cplusplus
  STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
#endif
  // Sets the follow flags; the pin applies them when its worker starts (the next pause or run).
  // S_OK; E_INVALIDARG for unknown bits, or ZEL_FOLLOW_PARTIAL_BLOCKS without
  // ZEL_FOLLOW_WAKE_ON_GROWTH; VFW_E_NOT_STOPPED unless the filter is stopped;
  // VFW_E_ALREADY_CONNECTED when ZEL_FOLLOW_PAYLOAD_OUTPUT would change while the output pin is
  // connected. The flags are kept on failure. Allowed before Load.
  STDMETHOD(SetFollowMode)(THIS_ DWORD flags) PURE;
  // The flags last set (0 by default). E_POINTER for a null pointer.
  STDMETHOD(GetFollowMode)(THIS_ DWORD * flags) PURE;
  END_INTERFACE
};
#undef INTERFACE
// {0EB82F55-AAF8-4038-91FE-E57ADB06FE36}
ZELPUSHSOURCE_IID_(IZelFollowControl, 0x0EB82F55, 0xAAF8, 0x4038, 0x91, 0xFE, 0xE5, 0x7A, 0xDB,
                   0x06, 0xFE, 0x36)

#if defined(COBJMACROS) && !defined(__cplusplus)
#define IZelSourceControl_QueryInterface(p, riid, ppv) (p)->lpVtbl->QueryInterface(p, riid, ppv)
#define IZelSourceControl_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IZelSourceControl_Release(p) (p)->lpVtbl->Release(p)
#define IZelSourceControl_SetControlValue(p, value) (p)->lpVtbl->SetControlValue(p, value)
#define IZelSourceControl_SignalEndOfWriting(p) (p)->lpVtbl->SignalEndOfWriting(p)

#define IZelFollowControl_QueryInterface(p, riid, ppv) (p)->lpVtbl->QueryInterface(p, riid, ppv)
#define IZelFollowControl_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IZelFollowControl_Release(p) (p)->lpVtbl->Release(p)
#define IZelFollowControl_SetFollowMode(p, flags) (p)->lpVtbl->SetFollowMode(p, flags)
#define IZelFollowControl_GetFollowMode(p, pflags) (p)->lpVtbl->GetFollowMode(p, pflags)
#endif

#undef ZELPUSHSOURCE_GUID_
#undef ZELPUSHSOURCE_SELECTANY_
#undef ZELPUSHSOURCE_EXTERN_C_
#undef ZELPUSHSOURCE_UUID_BEFORE_
#undef ZELPUSHSOURCE_IID_

#endif  // ZELPUSHSOURCE_H_

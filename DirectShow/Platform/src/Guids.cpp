// Definitions of every GUID the native platform layer declares: interface and class identifiers,
// categories, media types, formats and time formats, with their published values. On Windows the
// same names come from the SDK's import libraries.
#include "ZelPlatform.h"

// Defines one GUID as a symbol other files can link to. A plain const at namespace scope is local
// to its own file in C++, while the one-line extern "C" form gives it external linkage and an
// unmangled name. The arguments fill the GUID struct in field order: one 32-bit value, two 16-bit
// values, then eight single bytes. The semicolon is left to the place of use.
#define ZEL_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    extern "C" const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// The families below share their trailing bytes.
#define ZEL_COM_TAIL 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46
// Ends the identifiers whose first field begins 0x56a868, from IID_IPin to IID_IMediaEventEx, so a
// change here alters all of them at once.
#define ZEL_B03A_TAIL 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70
// Common to the 0xe436eb.. identifiers, which are spread over two sections below: the clock,
// mapper, graph and reader classes, and the stream type with its subtypes.
#define ZEL_9F53_TAIL 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70
// Fixed end of the major types whose first field is a four-character code.
#define ZEL_FOURCC_TAIL 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71
// Belongs to the time formats that start with 0x7b78557; TIME_FORMAT_NONE is all zero and does not
// use it.
#define ZEL_TIMEFMT_TAIL 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6
// Used by IID_IMediaSeeking and IID_IMediaSample2. IID_IAMovieSetup also has 00 80 5f 6c ef near
// its end, but its last byte is 0x20 instead of 0x60, so it is written out in full.
#define ZEL_8B46_TAIL 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60
// Used by the 0x05589f8. format types. IID_IEnumMediaTypes has the same last six bytes but begins
// them with 97 d3, so it cannot share this tail.
#define ZEL_BF01_TAIL 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a

// The all-zero identifiers in this file are separate objects with equal contents. Comparing two of
// them by value gives a match, while comparing their addresses does not.
ZEL_DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);
ZEL_DEFINE_GUID(CLSID_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);
ZEL_DEFINE_GUID(IID_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);

// --- COM --------------------------------------------------------------------------------------
ZEL_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, ZEL_COM_TAIL);
ZEL_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, ZEL_COM_TAIL);
ZEL_DEFINE_GUID(IID_IMoniker, 0x0000000f, 0x0000, 0x0000, ZEL_COM_TAIL);
ZEL_DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, ZEL_COM_TAIL);
ZEL_DEFINE_GUID(IID_IPersist, 0x0000010c, 0x0000, 0x0000, ZEL_COM_TAIL);
ZEL_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, ZEL_COM_TAIL);

// --- DirectShow interfaces ----------------------------------------------------------------------
ZEL_DEFINE_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
// The first fields rise but leave gaps (0x56a86893 is followed by 0x56a86895), so a new entry
// needs its published value and not simply the next number.
ZEL_DEFINE_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IFilterMapper, 0x56a868a3, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IEnumRegFilters, 0x56a868a4, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IQualityControl, 0x56a868a5, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IFileSourceFilter, 0x56a868a6, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IGraphBuilder, 0x56a868a9, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IMediaControl, 0x56a868b1, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IMediaEventEx, 0x56a868c0, 0x0ad4, 0x11ce, ZEL_B03A_TAIL);
ZEL_DEFINE_GUID(IID_IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce,
                0x97, 0xd3, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
ZEL_DEFINE_GUID(IID_IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, ZEL_8B46_TAIL);
ZEL_DEFINE_GUID(IID_IMediaSample2, 0x36b73884, 0xc2c8, 0x11cf, ZEL_8B46_TAIL);
ZEL_DEFINE_GUID(IID_IAMovieSetup, 0xa3d8cec0, 0x7e5a, 0x11cf,
                0xbb, 0xc5, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x20);
ZEL_DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2dd74950, 0xa890, 0x11d1,
                0xab, 0xe8, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
// Close to IID_IAMFilterMiscFlags above: the second of the eight trailing bytes is 0xe1 here and
// 0xe8 there, which is easy to mix up when copying.
ZEL_DEFINE_GUID(IID_IFilterMapper2, 0xb79bb0b0, 0x33c1, 0x11d1,
                0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);

// --- classes and categories ---------------------------------------------------------------------
ZEL_DEFINE_GUID(CLSID_SystemClock, 0xe436ebb1, 0x524f, 0x11ce, ZEL_9F53_TAIL);
// Not interchangeable with CLSID_FilterMapper2 below, which is an unrelated value and the one the
// native mapper is created under.
ZEL_DEFINE_GUID(CLSID_FilterMapper, 0xe436ebb2, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(CLSID_FilterGraph, 0xe436ebb3, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(CLSID_AsyncReader, 0xe436ebb5, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(CLSID_FilterGraphNoThread, 0xe436ebb8, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(CLSID_MemoryAllocator, 0x1e651cc0, 0xb199, 0x11d0,
                0x82, 0x12, 0x00, 0xc0, 0x4f, 0xc3, 0x2c, 0x45);
ZEL_DEFINE_GUID(CLSID_FilterMapper2, 0xcda42200, 0xbd88, 0x11d0,
                0xbd, 0x4e, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
ZEL_DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863f1, 0x70de, 0x11d0,
                0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);

// --- media types and subtypes -------------------------------------------------------------------
ZEL_DEFINE_GUID(MEDIATYPE_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);
ZEL_DEFINE_GUID(MEDIATYPE_Stream, 0xe436eb83, 0x524f, 0x11ce, ZEL_9F53_TAIL);
// The first field is the code as a little-endian number: 0x73646976 is stored as the bytes 76 69
// 64 73, the text "vids".
ZEL_DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, ZEL_FOURCC_TAIL);
ZEL_DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, ZEL_FOURCC_TAIL);
ZEL_DEFINE_GUID(MEDIASUBTYPE_NULL, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);
// MEDIASUBTYPE_None has a value of its own and differs from the all-zero MEDIASUBTYPE_NULL, so a
// test for one does not catch the other.
ZEL_DEFINE_GUID(MEDIASUBTYPE_None, 0xe436eb8e, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(MEDIASUBTYPE_MPEG1Packet, 0xe436eb80, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(MEDIASUBTYPE_MPEG1Payload, 0xe436eb81, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(MEDIASUBTYPE_MPEG1System, 0xe436eb84, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(MEDIASUBTYPE_MPEG1VideoCD, 0xe436eb85, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(MEDIASUBTYPE_MPEG1Video, 0xe436eb86, 0x524f, 0x11ce, ZEL_9F53_TAIL);
ZEL_DEFINE_GUID(MEDIASUBTYPE_MPEG1Audio, 0xe436eb87, 0x524f, 0x11ce, ZEL_9F53_TAIL);

// --- format types -------------------------------------------------------------------------------
ZEL_DEFINE_GUID(FORMAT_None, 0x0f6417d6, 0xc318, 0x11d0,
                0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96);
// FORMAT_None above is likewise a non-zero identifier, so a zeroed format type does not compare
// equal to it.
ZEL_DEFINE_GUID(FORMAT_VideoInfo, 0x05589f80, 0xc356, 0x11ce, ZEL_BF01_TAIL);
ZEL_DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, ZEL_BF01_TAIL);
ZEL_DEFINE_GUID(FORMAT_MPEGVideo, 0x05589f82, 0xc356, 0x11ce, ZEL_BF01_TAIL);
ZEL_DEFINE_GUID(FORMAT_MPEGStreams, 0x05589f83, 0xc356, 0x11ce, ZEL_BF01_TAIL);

// --- time formats -------------------------------------------------------------------------------
ZEL_DEFINE_GUID(TIME_FORMAT_NONE, 0x00000000, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 0);
// The formats count up in the first field, from 0x7b785570 for frames to 0x7b785574 for media
// time.
ZEL_DEFINE_GUID(TIME_FORMAT_FRAME, 0x7b785570, 0x8c82, 0x11cf, ZEL_TIMEFMT_TAIL);
ZEL_DEFINE_GUID(TIME_FORMAT_BYTE, 0x7b785571, 0x8c82, 0x11cf, ZEL_TIMEFMT_TAIL);
ZEL_DEFINE_GUID(TIME_FORMAT_SAMPLE, 0x7b785572, 0x8c82, 0x11cf, ZEL_TIMEFMT_TAIL);
ZEL_DEFINE_GUID(TIME_FORMAT_FIELD, 0x7b785573, 0x8c82, 0x11cf, ZEL_TIMEFMT_TAIL);
ZEL_DEFINE_GUID(TIME_FORMAT_MEDIA_TIME, 0x7b785574, 0x8c82, 0x11cf, ZEL_TIMEFMT_TAIL);

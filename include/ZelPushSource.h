// Public header for host applications: the filter's class identifier, the private control
// interface through which the writer's side declares the end of writing, the opt-in follow
// interface for players that follow a recording live, their identifiers, flags and event codes.
//
// Include it after the platform headers (on Windows: <windows.h> and <dshow.h>; on Linux:
// "ZelPlatform.h", which this header includes for convenience).
#pragma once

#include "ZelPlatform.h"

// {F9EDBB5E-2186-473A-AD90-79E725320833}
inline const CLSID CLSID_ZelPushSource = {
    0xF9EDBB5E, 0x2186, 0x473A, {0xAD, 0x90, 0x79, 0xE7, 0x25, 0x32, 0x08, 0x33}};

// {FAC6956C-358A-4972-B283-9BE6AA02C40C}
inline const IID IID_IZelSourceControl = {
    0xFAC6956C, 0x358A, 0x4972, {0xB2, 0x83, 0x9B, 0xE6, 0xAA, 0x02, 0xC4, 0x0C}};

// Obtained from the filter by QueryInterface. Slots after IUnknown, in this order:
struct IZelSourceControl : public IUnknown {
  // Stores a value; it has no effect on the filter's behaviour. Always S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetControlValue(int value) = 0;
  // The writer's side has finished the file: a reader that comes to the end of the data ends
  // the stream instead of waiting. Affects the most recently loaded filter's event, which every
  // filter of the process shares. May be called from any thread. Always S_OK.
  virtual HRESULT STDMETHODCALLTYPE SignalEndOfWriting() = 0;
};

// {0EB82F55-AAF8-4038-91FE-E57ADB06FE36}
inline const IID IID_IZelFollowControl = {
    0x0EB82F55, 0xAAF8, 0x4038, {0x91, 0xFE, 0xE5, 0x7A, 0xDB, 0x06, 0xFE, 0x36}};

// Follow flags. 0, the default, keeps the reader's plain behaviour: a reader that has caught up
// with the writer waits up to 30 s (or for the end of writing) and delivers whole blocks only.
//
// A reader waiting for the writer also wakes when the file has grown far enough: by a whole
// block, or with ZEL_FOLLOW_PARTIAL_BLOCKS by one byte. The end-of-writing signal, a stop and a
// reposition still end the wait at once; 30 s stays the longest wait.
constexpr DWORD ZEL_FOLLOW_WAKE_ON_GROWTH = 0x1;
// Bytes there when the reader reads, or once it is woken by growth, are delivered as a shorter
// sample instead of waiting for a whole block. Needs ZEL_FOLLOW_WAKE_ON_GROWTH.
constexpr DWORD ZEL_FOLLOW_PARTIAL_BLOCKS = 0x2;
// Raise EC_ZEL_WAITING and EC_ZEL_DATA_RESUMED to the graph.
constexpr DWORD ZEL_FOLLOW_EVENTS = 0x4;
constexpr DWORD ZEL_FOLLOW_ALL =
    ZEL_FOLLOW_WAKE_ON_GROWTH | ZEL_FOLLOW_PARTIAL_BLOCKS | ZEL_FOLLOW_EVENTS;

// The reader has caught up with the writer and starts waiting for more data. Param1: the byte
// offset the reader waits at; param2: 0. Raised once per wait, however long it lasts.
constexpr long EC_ZEL_WAITING = EC_USER + 0x7A1;
// Data flows again after EC_ZEL_WAITING: raised before the first sample that follows the wait.
// Param1: the byte offset of that sample; param2: 0. A wait that ends with the end of the stream
// or a stop raises none; after a stop, the next wait raises EC_ZEL_WAITING again.
constexpr long EC_ZEL_DATA_RESUMED = EC_USER + 0x7A2;

// Obtained from the filter by QueryInterface. Slots after IUnknown, in this order:
struct IZelFollowControl : public IUnknown {
  // Sets the follow flags; the pin applies them when its worker starts (the next pause or run).
  // S_OK; E_INVALIDARG for unknown bits, or ZEL_FOLLOW_PARTIAL_BLOCKS without
  // ZEL_FOLLOW_WAKE_ON_GROWTH; VFW_E_NOT_STOPPED unless the filter is stopped. The flags are
  // kept on failure. Allowed before Load.
  virtual HRESULT STDMETHODCALLTYPE SetFollowMode(DWORD flags) = 0;
  // The flags last set (0 by default). E_POINTER for a null pointer.
  virtual HRESULT STDMETHODCALLTYPE GetFollowMode(DWORD* flags) = 0;
};

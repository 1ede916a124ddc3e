// The windowed preprocessor's window and its test message.
#pragma once
#include <windows.h>

extern HWND preorva_mainhWnd;  // the text window; null until WinMain stores it

LRESULT CALLBACK preorva_mainwndproc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);

// Test aid, as for the engine's text window: sent to the window, it writes the
// ring's text and the rows it paints into the file named by the environment
// variable ORVA_TEXT_DUMP and returns 1 (0 when the variable is not set or the
// file cannot be made). Format: every entry of the ring, oldest first, one per
// line; "----- rows"; every painted row; "----- caret X Y"; "----- waiting N",
// N being 1 while a typed answer is awaited.
constexpr UINT PREP_WM_DUMPTEXT = WM_APP + 0x4F;

// The windowed engine's shared window state: the two windows, their
// procedures, and the text window's test message.
#pragma once
#include <windows.h>

#include "frontend/text/typed_line.h"

extern HWND ORVAmainhWnd;  // the text window; null until WinMain stores it
extern HWND ORVAdrawhWnd;  // the drawing window; null when it could not be made

// The text window's typed line, which the keyboard reader waits on.
typed_line& keyboard_line();

LRESULT CALLBACK ORVA_mainwndproc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ORVAdrawwndproc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam);

// Carries out the text window's menu command wParam (lParam is not used);
// returns 0.
int main_menu_handler(HWND hWnd, unsigned wParam, long lParam);

// Test aid: sent to the text window, it writes the ring's text and the rows
// it paints into the file named by the environment variable ORVA_TEXT_DUMP
// and returns 1 (0 when the variable is not set or the file cannot be made).
// Format: every entry of the ring, oldest first, one per line; a line
// "----- rows"; every painted row; a line "----- caret X Y" (pixels); a line
// "----- waiting N", N being 1 while the keyboard reader waits for a line.
constexpr UINT ORVA_WM_DUMPTEXT = WM_APP + 0x4F;

// The end of the run: the text window goes, open files are flushed, status 0.
[[noreturn]] void orva_end_run();

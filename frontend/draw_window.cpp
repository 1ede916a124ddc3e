// The drawing window. It is created hidden at start-up and never destroyed;
// until its view, painting and commands exist it takes the default handling.
#include "frontend/text_window.h"

HWND ORVAdrawhWnd = nullptr;

LRESULT CALLBACK ORVAdrawwndproc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hWnd, wMessage, wParam, lParam);
}

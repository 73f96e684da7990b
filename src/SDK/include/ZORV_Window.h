/* Windows for C applications: the display layer's windows, which the players
 * show in (ZORV_Play_InitPlayer, ZORV_Play_ChangeDisplayWnd,
 * ZORV_Play_SetPartDisplay, ZORV_Play_InitImage), where an application on
 * Windows would make its own with the system's calls. A window has a frame
 * with its title; sizes and places are those of its client area, which is
 * what a player paints. Windows do not hide one another: each draws where it
 * lies. The exports are in the player library (pkg-config zorv-window). */
#ifndef ZORV_WINDOW_H
#define ZORV_WINDOW_H

#include <stdint.h>

#include "ZORV_ViewKit.h"

ZORV_EXTERN_C_BEGIN

/* A window whose client area is width x height pixels, with the frame's top
 * left corner at the desktop's (0, 0); hidden until ZORV_Window_Show. 0 with
 * *window set; -980 for a null out-parameter or a negative size (*window is
 * then left as it was). A null title is an empty one. */
ZORV_VIEWKIT_API int ZORV_Window_Create(const char* title, int32_t width, int32_t height, ZORV_HWND* window);
/* Puts the client area's top left corner at (x, y) of the desktop and makes it
 * width x height pixels, the frame around it. 0; -980 for a negative size; -1
 * for a handle that is not a window. */
ZORV_VIEWKIT_API int ZORV_Window_Move(ZORV_HWND window, int32_t x, int32_t y, int32_t width, int32_t height);
/* Shows the window (show not 0) or hides it. 0; -1 for a handle that is not a
 * window. */
ZORV_VIEWKIT_API int ZORV_Window_Show(ZORV_HWND window, int32_t show);
/* 1 once the user has closed the window (its close button), else 0; -1 for a
 * handle that is not a window. The window stays, and a player goes on showing
 * in it, until ZORV_Window_Destroy. */
ZORV_VIEWKIT_API int ZORV_Window_IsClosed(ZORV_HWND window);
/* What the desktop shows where the client area lies (the picture a player
 * painted there, or whatever else was drawn over it): width x height pixels
 * as 0x00RRGGBB words, rows top first, into pixels, which holds count words.
 * 0; -980 for null pixels or a count below width x height; -1 for a handle
 * that is not a window. */
ZORV_VIEWKIT_API int ZORV_Window_ReadClient(ZORV_HWND window, uint32_t* pixels, uint32_t count);
/* Destroys the window; release or move (ZORV_Play_ChangeDisplayWnd) every
 * player that shows in it first. 0; -1 for a handle that is not a window. */
ZORV_VIEWKIT_API int ZORV_Window_Destroy(ZORV_HWND window);

ZORV_EXTERN_C_END

#endif

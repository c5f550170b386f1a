#pragma once
// Set-up that every X connection of the capture code gets before libwebrtc's capturers use it.
struct _XDisplay;

namespace hvx11 {

// Creates the atoms the capturers read properties with, and keeps Xlib from ending the
// process on a protocol error (a shared window that closed) unless a handler is set already.
void prepareConnection(_XDisplay* display);

}  // namespace hvx11

/*
 * Allocates the pixels with make_unique, whose value-initialisation zeroes the whole array.
 */
#include "camera/CameraFrame.h"

CameraFrame::CameraFrame() : bytes_(std::make_unique<std::array<unsigned char, byteCount>>()) {}

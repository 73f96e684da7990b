// The media codec library's version export: the library carries no version
// number of its own.
#include "ZORV_MediaKit.h"

extern "C" int ZORV_Dec_GetSdkVersion(void) { return ZORV_OK; }

// READ_PICTURE and WRITE_PICTURE: the picture transfers between chip memory
// and the client's buffer are not built yet.
#include "driver/control/control_handlers.h"

namespace capdrv {

NTSTATUS ReadPicture(DEVICE_EXTENSION*, IRP*, ULONG_PTR*) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS WritePicture(DEVICE_EXTENSION*, IRP*, ULONG_PTR*) { return STATUS_NOT_IMPLEMENTED; }

}  // namespace capdrv

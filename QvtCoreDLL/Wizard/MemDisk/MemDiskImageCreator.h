// The memory-disk wizard's creator: writes the control file of a memory
// disk, which is all such an image has on disk: its main header (no
// cipher, one data file, the size) and its mount info (size, pageable
// memory, format when mounted, file system). It runs on the user-interface
// thread, as the progress page shows it, and reports directly.
#pragma once

namespace Qvt {

struct WizardContext;

// The wizard's processCallback. The control file is claimed first, so an
// existing file is replaced only with the user's consent; the result,
// also reported to the progress page, is left in `context.error`.
void CreateMemDiskImage(WizardContext& context, void* param);

} // namespace Qvt

// What the driver host and a drive view (qvtview) say to each other, one line
// at a time over the socket pair the host gives the view as descriptor 3.
//
// host -> view: "flush"   write everything pending to the unit, answer "flushed <errno>"
//                         (one answer for each "flush", in order)
//               "detach"  flush, let go of the volume, answer "detached"; later
//                         calls get EIO, and the host takes the mounts away
//                         (lazily) once it has the answer
//               "mounted <errno>"  the answer to a mount request; with 0 the
//                         mount's /dev/fuse descriptor comes with the line
//                         (SCM_RIGHTS)
// view -> host: "mount-volume <ro>"  the volume file, read only with 1
//               "mount-folder <ro>"  the drive folder; each at most once
//               "ready <folder>"  the mounts serve; folder 1 when the unit's
//                                 file system has a folder, 0 without one
//               "files <0|1>"     whether any file of the view is open now
//               "failed <errno>"  the view could not start; it ends
// The view takes the socket's end (the host gone) as "detach". What the view
// says is the unit's owner's word: the host takes nothing from it that
// reaches past the view's own letter.
#pragma once

namespace Qvt::DriveView {

inline constexpr int kControlDescriptor = 3;

inline constexpr const char* kSayFlush = "flush";
inline constexpr const char* kSayDetach = "detach";
inline constexpr const char* kSayMounted = "mounted";
inline constexpr const char* kSayFlushed = "flushed";
inline constexpr const char* kSayDetached = "detached";
inline constexpr const char* kSayMountVolume = "mount-volume";
inline constexpr const char* kSayMountFolder = "mount-folder";
inline constexpr const char* kSayReady = "ready";
inline constexpr const char* kSayFiles = "files";
inline constexpr const char* kSayFailed = "failed";

// The read-ahead of a view's mounts: the view asks for it when its mount
// starts, and a host run by root widens the mount's own to it (the kernel
// grants the smaller of the two), so that a sequential read comes in
// requests of up to 1 MiB, each one command to the unit, where the
// kernel's default 128 KiB would take eight.
inline constexpr unsigned kViewReadAhead = 1u << 20;

// Where a lettered unit's views lie under the state root: the folder
// "drives/<letter>" and the volume file "drives/<letter>.volume".
inline constexpr const char* kDrivesFolder = "drives";
inline constexpr const char* kVolumeFileSuffix = ".volume";

} // namespace Qvt::DriveView

// The ISO 9660 builder's call interface: plain functions over one
// process-wide build, used by the image builder window in this order:
//   IsoBuilderReset, IsoSetOption, IsoSetProgressCallback, IsoAddPath (once
//   per file), IsoBuildLayout, IsoGetTotalSectors (as often as needed),
//   IsoWriteImage (on the creator thread), IsoBuilderFree (always, also
//   after a failure).
// One build runs at a time. A call while another thread is inside the
// builder, or a call out of that order, is a programming error (assertion).
// Failures are raised as IsoBuilder.h and IsoLayout.h describe; after one, only
// IsoBuilderReset and IsoBuilderFree are left.
#pragma once

#include <string>

#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoLayout.h"

namespace Qvt {

// Frees what an earlier build left and starts a new one over `seams` (the
// host's file system, clock and zone unless given): default settings, an
// empty root, the build time read from the clock.
void IsoBuilderReset(IsoBuilderSeams seams = IsoHostSeams());

// Option 0 sets the volume identifier (UTF-8); other options are ignored.
void IsoSetOption(int option, const std::string& value);

// Stores the progress callback (null: reports are dropped).
void IsoSetProgressCallback(IsoProgressCallback callback);

// Adds one file, or the contents of one folder (IsoBuilder::AddPath).
void IsoAddPath(std::string imagePath, const std::string& sourcePath);

// Finishes the tree (both finishing passes) and lays out the image.
void IsoBuildLayout();

// The image size in 2048-byte sectors, once laid out.
uint32_t IsoGetTotalSectors();

// Writes the whole image into `stream` (IsoLayout::Write): once per layout.
void IsoWriteImage(CStream* stream);

// Frees the whole build. Harmless when none is left.
void IsoBuilderFree();

// Hands a report to the callback and returns its answer; the answer 1 raises
// the silent abort (Qvt::Ui::EAbort) instead. Without a callback: 0. Called
// from inside the builder while it writes.
char IsoReportProgress(char kind, int value, const std::string& text);

// The build in progress and its layout, for tests; null before the first
// IsoBuilderReset (IsoBuildLayout) and after IsoBuilderFree.
IsoBuilder* IsoCurrentBuilder();
IsoLayout* IsoCurrentLayout();

} // namespace Qvt

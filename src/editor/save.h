// The editor's save: every file of the loaded track that the editor changes.
#pragma once

// Writes the billboards, timing gates, ground and statues of the loaded track and
// then the gradients ("edinfo"). The new files replace the old ones together
// once all of the track's are whole; when one of those fails (reported, naming
// the file) every old file stays as it was. A failed "edinfo" alone does not
// hold the track back (it is reported on its own). True when the track's files
// were written.
bool editor_save();

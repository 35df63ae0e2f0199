// Saving a track from the editor. Each file goes to a new file beside the old
// one (the file layer's replacing write), and all of them are held back until
// the track's are whole on disk, since a new "terrain.hf" with an old
// "terrain.png" (or new gates over old ground) would be a track nobody made.

#include "editor/save.h"

#include <string>

#include "core/files.h"
#include "core/messages.h"
#include "editor/gradient.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

bool editor_save() {
  const std::string& name = track().name;
  if (name.empty()) return false;
  std::string folder = "@" + name;

  files_hold_replacements();
  bool written = billboards_save() && gates_save(folder.c_str()) &&
                 terrain_save(&terrain(), folder.c_str()) && statues_save();
  if (!written) {
    files_discard_replacements();
    post_message("Track not saved; its old files are kept");
    return false;
  }
  // The gradients are the editor's own: a failure is reported and the track goes in.
  edinfo_write(folder.c_str());
  if (!files_commit_replacements()) {
    post_message("Track saved only in part");
    return false;
  }
  return true;
}
